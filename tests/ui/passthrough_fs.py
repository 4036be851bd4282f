#!/usr/bin/python3
# A FUSE filesystem that shows the files of a folder, read-only, as a network share or sshfs
# shows another machine's: their writers are not this mount's, and no lease on it hears of them.
# Every attribute is asked for anew (no cache), so a file cut short in the folder is seen cut
# short at the next stat through the mount, as a share that polls its server sees it.
#
#   passthrough_fs.py FOLDER MOUNTPOINT      stays in the foreground until unmounted
#
# Needs python3-fusepy (Debian's module is `fusepy`) and /dev/fuse.
import os
import sys

from fusepy import FUSE, Operations

STAT_FIELDS = ("st_atime", "st_ctime", "st_gid", "st_mode", "st_mtime", "st_nlink", "st_size", "st_uid")


class Passthrough(Operations):
    def __init__(self, root):
        self.root = root

    def _real(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def getattr(self, path, fh=None):
        st = os.lstat(self._real(path))  # an OSError becomes its errno for the kernel
        return {field: getattr(st, field) for field in STAT_FIELDS}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._real(path))

    def open(self, path, flags):
        return os.open(self._real(path), os.O_RDONLY)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def release(self, path, fh):
        os.close(fh)
        return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print("usage: passthrough_fs.py FOLDER MOUNTPOINT", file=sys.stderr)
        sys.exit(2)
    FUSE(Passthrough(sys.argv[1]), sys.argv[2], foreground=True, ro=True, attr_timeout=0, entry_timeout=0)
