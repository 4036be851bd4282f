#!/usr/bin/python3
# Pages of a shown file that go from under the real program never end it with a signal. bytefold
# runs on a virtual X server with its own session bus and is driven through AT-SPI (as
# atspi_test.py does it):
# - a file on a FUSE mount (tests/ui/passthrough_fs.py, as sshfs or a desktop's SMB share shows
#   another machine's files) is shown, then cut short in the folder behind the mount (to nothing,
#   to half), stat'ed through the mount and the view scrolled to its end: the program lives, the
#   view keeps the bytes of the click (such a file is read into memory, not mapped) and no box
#   comes;
# - a file on a local filesystem (mapped, under the program's lease) is shown, the program is
#   stopped (SIGSTOP), the kernel's lease-break time lowered to 1 s, the file truncated, or
#   rewritten in place (the writer waits out that second, the kernel takes the lease back and the
#   writer goes on under the mapping), the lease-break time put back and the program continued:
#   it lives, the view is empty and the box says "Stream read error".
#
#   fault_test.py BYTEFOLD
#
# Exit status 0 when every check passed, 1 when one failed, 77 when this machine lacks what the
# test needs (those of atspi_test.py). A case this machine cannot set up (no FUSE mount, no
# writable lease-break time, a folder whose files are not mapped) is skipped, saying why.
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "a11y"))
import atspi_test as a11y  # noqa: E402  (its display, bus and waiting helpers)
from atspi_test import expect, wait_for, eventually, find, children  # noqa: E402

PASSTHROUGH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "passthrough_fs.py")
LEASE_BREAK_TIME = "/proc/sys/fs/lease-break-time"
WIDTH = 100
# More than a few pages, no zero byte, no line break: the view shows WIDTH-byte chunks.
DATA = bytes(ord("a") + (i * 7 + i // 4096) % 26 for i in range(70000))
CONTROL_MASK = 1 << 2
KEYSYM_END = 0xFF57


def chunks(data, width):
    return "".join(data[k * width:(k + 1) * width].decode() + "\r\n" for k in range(len(data) // width + 1))


def inner(bytefold):
    return a11y.with_program(bytefold, {"local.txt": DATA}, run_checks)


class FuseMount:
    """The folder `back` shown at `mount` by the passthrough filesystem, for as long as it is held."""

    def __init__(self, back, mount):
        self.mount = mount
        os.makedirs(back)
        os.makedirs(mount)
        self.process = subprocess.Popen([sys.executable, PASSTHROUGH, back, mount], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.mounted = eventually(lambda: os.path.ismount(mount) or self.process.poll() is not None) and os.path.ismount(mount)

    def why_not(self):
        if not os.path.exists("/dev/fuse"):
            return "no /dev/fuse here"
        if self.process.poll() is not None:
            return "the FUSE mount failed: " + self.process.stderr.read().decode(errors="replace").strip()[-300:]
        return None

    def close(self):
        if os.path.ismount(self.mount):
            subprocess.run(["fusermount", "-u", self.mount], capture_output=True)
        if os.path.ismount(self.mount):
            subprocess.run(["umount", "-l", self.mount], capture_output=True)
        a11y.stop(self.process)


def leased_by(pid, path):
    """Whether process `pid` holds a lease on the file at `path` (/proc/locks names it by inode)."""
    inode = os.stat(path).st_ino
    with open("/proc/locks") as locks:
        for line in locks:
            fields = line.split()
            if "LEASE" in fields and str(pid) in fields and any(f.endswith(":%d" % inode) for f in fields):
                return True
    return False


def stopped(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "T"


def run_checks(pyatspi, program, workdir):
    try:
        run_cases(pyatspi, program, workdir)
    except Exception:
        # A step that could not be taken: say whether a signal ended the program under it.
        if eventually(lambda: program.poll() is not None, 5):
            expect(False, "the program lives (it ended with %d, -N being signal N)" % program.returncode)
        raise


def run_cases(pyatspi, program, workdir):
    app = a11y.wait_for_application(pyatspi, program)
    form = wait_for(lambda: find(app, lambda a: a.name == "Form1"), "Form1")
    controls = children(form)
    button = next(c for c in controls if c.getRole() == pyatspi.ROLE_PUSH_BUTTON)
    texts = [c for c in controls if c.getRole() == pyatspi.ROLE_TEXT]
    edit = next(t for t in texts if pyatspi.STATE_MULTI_LINE not in t.getState().getStates())
    view = next(t for t in texts if t is not edit)
    view_text = view.queryText

    def showing(role):
        return find(app, lambda a: a.getRole() == role and pyatspi.STATE_SHOWING in a.getState().getStates())

    def show(path):
        """The file shown at WIDTH, through Button1 and the file dialog, as a person does it."""
        edit.queryEditableText().setTextContents(str(WIDTH))
        button.queryAction().doAction(0)
        dialog = wait_for(lambda: showing(pyatspi.ROLE_DIALOG), "the file dialog")
        name = wait_for(lambda: find(dialog, lambda a: a.getRole() == pyatspi.ROLE_TEXT and a.name.startswith("File name")), "its name field")
        name.queryEditableText().setTextContents(path)
        opener = wait_for(lambda: find(dialog, lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON and a.name == "Open"), "Open")
        wait_for(lambda: pyatspi.STATE_SENSITIVE in opener.getState().getStates(), "Open to be enabled")
        opener.queryAction().doAction(0)
        wait_for(lambda: view_text().getText(0, -1) == chunks(DATA, WIDTH), "the view to show %s" % os.path.basename(path))

    def gone():
        """Whether the program has ended: it answers a question about the view, or it is gone."""
        try:
            view_text().characterCount
        except Exception:  # the bus lost it: it is ending
            wait_for(lambda: program.poll() is not None, "the program to end after it left the bus")
        return program.poll() is not None

    def to_the_end():
        """Ctrl+End in the view, as a person presses it; False when the program is gone."""
        if gone():
            return False
        view.queryComponent().grabFocus()
        wait_for(lambda: program.poll() is not None or pyatspi.STATE_FOCUSED in view.getState().getStates(), "the view to have the focus")
        pyatspi.Registry.generateKeyboardEvent(CONTROL_MASK, None, pyatspi.KEY_LOCKMODIFIERS)
        pyatspi.Registry.generateKeyboardEvent(KEYSYM_END, None, pyatspi.KEY_SYM)
        pyatspi.Registry.generateKeyboardEvent(CONTROL_MASK, None, pyatspi.KEY_UNLOCKMODIFIERS)
        text = view_text()
        wait_for(lambda: program.poll() is not None or text.caretOffset == text.characterCount, "Ctrl+End to reach the end")
        return not gone()

    # On FUSE: the backing file cut short, to nothing and to half.
    fuse = FuseMount(os.path.join(workdir, "back"), os.path.join(workdir, "mnt"))
    try:
        if not fuse.mounted:
            print("skipped: the FUSE cases (%s)" % fuse.why_not())
        for cut_to in (0, len(DATA) // 2):
            what = "a file on FUSE cut to %d bytes behind the mount" % cut_to
            backing = os.path.join(workdir, "back", "shared-%d.txt" % cut_to)
            shown = os.path.join(fuse.mount, os.path.basename(backing))
            if not fuse.mounted:
                break
            with open(backing, "wb") as f:
                f.write(DATA)
            show(shown)
            os.truncate(backing, cut_to)
            expect(os.stat(shown).st_size == cut_to, "%s: the mount sees it cut short" % what)
            if not expect(to_the_end(), "%s: the program lives through Ctrl+End (ended with %r)" % (what, program.poll())):
                return
            expect(view_text().getText(0, -1) == chunks(DATA, WIDTH), "%s: the view keeps the bytes of the click" % what)
            expect(showing(pyatspi.ROLE_ALERT) is None, "%s: no box comes" % what)
    finally:
        fuse.close()

    # Stopped past the lease-break time: the kernel takes the lease back and the writer goes on,
    # cutting the file short under the mapping, or writing into pages the view shows.
    if not os.access(LEASE_BREAK_TIME, os.W_OK):
        print("skipped: the stopped program's cases (%s cannot be written here: not root?)" % LEASE_BREAK_TIME)
        return
    for change, write in STOPPED_CASES:
        what = "a mapped file %s while the program was stopped" % change
        local = os.path.join(workdir, "local.txt")
        with open(local, "wb") as f:
            f.write(DATA)
        show(local)
        if not leased_by(program.pid, local):
            print("skipped: %s (the folder's filesystem is not one whose files the program maps)" % what)
            return
        while_stopped(program.pid, lambda: write(local))
        box = wait_for(lambda: program.poll() is not None or showing(pyatspi.ROLE_ALERT), "the error box")
        if not expect(not gone(), "%s: the program lives (ended with %r)" % (what, program.poll())):
            return
        # Every box ends its message with a full stop.
        said = [a.name for a in children(box)]
        expect("Stream read error." in said, "%s: the box says \"Stream read error\" (it holds %r)" % (what, said))
        expect(view_text().getText(0, -1) == "", "%s: the view is empty" % what)
        find(box, lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON and a.name == "OK").queryAction().doAction(0)
        wait_for(lambda: showing(pyatspi.ROLE_ALERT) is None, "the box to close")


def rewrite_in_place(path):
    fd = os.open(path, os.O_WRONLY)  # waits out the lease-break time: nobody lets go
    try:
        os.pwrite(fd, b"written while the program was stopped", 5000)
    finally:
        os.close(fd)


# What the writer does once the kernel let it in. Each blocks until then (no O_NONBLOCK).
STOPPED_CASES = [
    ("truncated", lambda path: os.truncate(path, 0)),
    # The pages the view maps now hold the writer's bytes: copied, they would be shown as the click's.
    ("rewritten in place", rewrite_in_place),
]


def while_stopped(pid, write):
    """Runs write() while `pid` is stopped and the kernel's lease-break time is 1 s, so that the
    writer gets in after that second; the time is put back and the program continued after it."""
    with open(LEASE_BREAK_TIME) as f:
        break_time = f.read().strip()
    os.kill(pid, signal.SIGSTOP)
    try:
        wait_for(lambda: stopped(pid), "the program to stop")
        try:
            with open(LEASE_BREAK_TIME, "w") as f:
                f.write("1")
            write()
        finally:
            with open(LEASE_BREAK_TIME, "w") as f:
                f.write(break_time)
    finally:
        os.kill(pid, signal.SIGCONT)


if __name__ == "__main__":
    sys.exit(a11y.main_of(__file__, inner, lambda bytefold: a11y.outer(bytefold, __file__)))
