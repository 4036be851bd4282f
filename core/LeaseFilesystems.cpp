// Which filesystems a read lease holds every writer of. Alone in its file: a test program may put
// its own answer in its place at link time.
#include <linux/magic.h>
#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/MappedFile.h"

namespace bytefold {

bool MappedFile::LeaseHoldsEveryWriter(int fd) {
    // Filesystems whose files only this kernel writes, through the very inode the lease is on: a
    // local disk's, memory's, images that never change, and overlayfs (a writer through it opens
    // the overlay's inode and is held; writing its layers behind its back is outside its rules).
    // Not FUSE (sshfs, gvfs's SMB, virtiofs), NFS, SMB, 9p, Ceph, GFS2, OCFS2 and the like: their
    // writers are on other machines or in a server process, and the lease never hears of them,
    // so their pages can change or go under a mapping. Anything not named here is taken to be such.
    constexpr std::array<std::uint32_t, 19> kLocalFilesystems = {
        EXT4_SUPER_MAGIC,      // ext2, ext3, ext4
        XFS_SUPER_MAGIC,       BTRFS_SUPER_MAGIC, F2FS_SUPER_MAGIC, REISERFS_SUPER_MAGIC, NILFS_SUPER_MAGIC,
        0x3153464a,            // jfs
        0xca451a4e,            // bcachefs
        TMPFS_MAGIC,           RAMFS_MAGIC,       OVERLAYFS_SUPER_MAGIC,
        MSDOS_SUPER_MAGIC,     // vfat
        EXFAT_SUPER_MAGIC,
        0x7366746e,            // ntfs3
        0x482b,                // hfsplus
        SQUASHFS_MAGIC,        EROFS_SUPER_MAGIC_V1, ISOFS_SUPER_MAGIC, CRAMFS_MAGIC,
    };
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0) return false;
    const auto type = static_cast<std::uint32_t>(info.f_type);
    return std::find(kLocalFilesystems.begin(), kLocalFilesystems.end(), type) != kLocalFilesystems.end();
}

}  // namespace bytefold
