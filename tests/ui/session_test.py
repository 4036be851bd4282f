#!/usr/bin/python3
# A whole session of the real program leaves no file behind. bytefold runs on a virtual X server
# under strace, with HOME and the XDG folders set to new empty folders of its own; through AT-SPI
# (as atspi_test.py drives it) the session runs the file dialog answered, cancelled and answered
# with a missing file (an error box, closed), runs again at another width, and closes the window
# as a window manager does. Then those folders must still be empty, and strace must show no call
# that created, wrote, renamed, removed or changed a file anywhere.
#
# Then the program runs once more, started and closed, as another user (nobody, through setpriv)
# without XDG_RUNTIME_DIR, where Qt would make its runtime folder TMPDIR/runtime-USER: with a home
# folder of the user's own, mode 0700 as Debian 12 makes them, and a TMPDIR of its own, all of
# them empty and /tmp/runtime-nobody as it was afterwards, and again no call that changed a file.
# That run needs root (it is skipped, with a line saying so, otherwise).
#
#   session_test.py BYTEFOLD
#
# Exit status 0 when every check passed, 1 when one failed, 77 when this machine lacks what the
# test needs (those of atspi_test.py, and strace allowed to trace).
import ctypes
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "a11y"))
import atspi_test as a11y  # noqa: E402  (its display, bus and waiting helpers)

STRACE = "/usr/bin/strace"
SETPRIV = "/usr/bin/setpriv"
OTHER_USER = "nobody"
FOLDERS = ("HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME")
WRITING_OPEN = re.compile(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND|O_TMPFILE")
# Calls that change the file system whatever their flags.
CHANGING = ("mkdir", "mkdirat", "rmdir", "unlink", "unlinkat", "rename", "renameat", "renameat2", "link", "linkat",
            "symlink", "symlinkat", "truncate", "chmod", "fchmodat", "chown", "lchown", "fchownat", "utime", "utimes",
            "utimensat", "futimesat", "mknod", "mknodat", "creat", "setxattr", "lsetxattr", "removexattr", "lremovexattr")
# Writing to these changes no file.
HARMLESS = ("/dev/null", "/dev/tty", "/dev/dri/", "/dev/shm/")


def missing_prerequisite():
    lacking = a11y.missing_prerequisite()
    if lacking:
        return lacking
    if not os.access(STRACE, os.X_OK):
        return "strace (the Debian package)"
    if subprocess.run([STRACE, "-o", "/dev/null", "true"], capture_output=True).returncode != 0:
        return "permission to trace a process (ptrace)"
    return None


def writes_in(trace_files):
    """The traced calls that succeeded in changing a file, as strace printed them."""
    found = []
    for trace in trace_files:
        with open(trace, errors="replace") as f:
            for line in f:
                call = line.split("(", 1)[0].strip()
                result = line.rsplit("=", 1)[-1].strip() if "=" in line else ""
                if result.startswith("-1") or result.startswith("?"):
                    continue
                opening = call in ("open", "openat", "openat2") and WRITING_OPEN.search(line)
                if not (opening or call in CHANGING):
                    continue
                paths = re.findall(r'"([^"]*)"', line)
                if paths and all(p.startswith(HARMLESS) for p in paths):
                    continue
                found.append(line.strip())
    return found


def close_window(display, title):
    """Sends WM_DELETE_WINDOW to the top-level windows called `title`, as a window manager's close does."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)), ctypes.POINTER(ctypes.c_uint)]
    x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display " + display)
    try:
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        x11.XQueryTree(dpy, x11.XDefaultRootWindow(dpy), ctypes.byref(root), ctypes.byref(parent),
                       ctypes.byref(children), ctypes.byref(count))
        sent = 0
        for i in range(count.value):
            name = ctypes.c_char_p()
            if x11.XFetchName(dpy, children[i], ctypes.byref(name)) and name.value is not None:
                matches = name.value.decode(errors="replace") == title
                x11.XFree(name)
                if matches:
                    event = Event()
                    event.xclient.type = 33  # ClientMessage
                    event.xclient.window = children[i]
                    event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
                    event.xclient.format = 32
                    event.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
                    x11.XSendEvent(dpy, children[i], 0, 0, ctypes.byref(event))
                    sent += 1
        if children:
            x11.XFree(children)
        x11.XFlush(dpy)
        return sent
    finally:
        x11.XCloseDisplay(dpy)


def outer(bytefold):
    return a11y.outer(bytefold, __file__, missing_prerequisite)


def inner(bytefold):
    a11y.alarm_before_the_end("the session hung")
    top = tempfile.mkdtemp(prefix="bytefold-session-")
    workdir = os.path.join(top, "work")
    os.mkdir(workdir)
    path = os.path.join(workdir, "seven.txt")
    with open(path, "wb") as f:
        f.write(a11y.FILE_TEXT)
    # The program's own folders, not those of the bus and AT-SPI's helpers, which keep theirs.
    folders = {name: os.path.join(top, name.lower()) for name in FOLDERS}
    for folder in folders.values():
        os.mkdir(folder)
    runtime = os.path.join(top, "runtime")  # a session's XDG_RUNTIME_DIR exists, the user's alone
    os.mkdir(runtime, 0o700)
    traces = os.path.join(top, "traces")
    os.mkdir(traces)
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", XDG_RUNTIME_DIR=runtime, **folders)
    program = traced(traces, [bytefold], env, workdir)
    try:
        import pyatspi
        run_session(pyatspi, path, program, os.environ["DISPLAY"])
        status = program.wait(timeout=a11y.PATIENCE)
        a11y.expect(status == 0, "the program ended with status 0 after its window was closed (got %d)" % status)
        for name, folder in folders.items():
            left = sorted(os.listdir(folder))
            a11y.expect(not left, "%s is still empty (holds %r)" % (name, left))
        written = writes_in(os.path.join(traces, t) for t in os.listdir(traces))
        a11y.expect(not written, "strace shows no file changed anywhere (%d calls: %s)" % (len(written), written[:10]))
        run_as_another_user(bytefold, top, workdir, os.environ["DISPLAY"])
    except Exception as e:
        a11y.expect(False, "the session ran to the end (%s: %s)" % (type(e).__name__, e))
    finally:
        signal.alarm(0)
        if program.poll() is None:
            a11y.stop(program)
        shutil.rmtree(top, ignore_errors=True)
    print("%d failed" % len(a11y.failures))
    return 1 if a11y.failures else 0


def traced(trace_dir, command, env, cwd):
    """Starts `command` under strace, each process's calls on files into a file of trace_dir."""
    return subprocess.Popen([STRACE, "-f", "-ff", "-qq", "-e", "trace=%file", "-o", os.path.join(trace_dir, "trace")] + command,
                            env=env, cwd=cwd, stdin=subprocess.DEVNULL)


def run_as_another_user(bytefold, top, workdir, display):
    """Starts and closes the program as OTHER_USER without XDG_RUNTIME_DIR (see the top)."""
    if os.geteuid() != 0 or not os.access(SETPRIV, os.X_OK):
        print("skipped: the run as another user without XDG_RUNTIME_DIR needs root and setpriv")
        return
    user = pwd.getpwnam(OTHER_USER)
    other = os.path.join(top, "other")
    os.mkdir(other)
    folders = {name: os.path.join(other, name.lower()) for name in FOLDERS + ("TMPDIR",)}
    for folder in folders.values():
        os.mkdir(folder, 0o700)
        os.chown(folder, user.pw_uid, user.pw_gid)
    os.chmod(top, 0o755)  # the other user reaches its folders and the file through it
    traces = os.path.join(other, "traces")
    os.mkdir(traces)
    in_tmp = "/tmp/runtime-" + OTHER_USER
    before = os.path.lexists(in_tmp)
    # This session's bus is root's, which the other user may not use: it goes without, as the
    # program does where no bus is set.
    env = {name: value for name, value in os.environ.items()
           if name not in ("XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS")}
    env.update(DISPLAY=display, QT_QPA_PLATFORM="xcb", **folders)
    program = traced(traces, [SETPRIV, "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid, "--clear-groups", "--", bytefold],
                     env, workdir)
    try:
        a11y.wait_for(lambda: close_window(display, "Form1") > 0, "Form1's window as " + OTHER_USER)
        status = program.wait(timeout=a11y.PATIENCE)
        a11y.expect(status == 0, "as %s, the program ended with status 0 after its window was closed (got %d)" % (OTHER_USER, status))
        for name, folder in folders.items():
            left = sorted(os.listdir(folder))
            a11y.expect(not left, "as %s without XDG_RUNTIME_DIR, %s is still empty (holds %r)" % (OTHER_USER, name, left))
        a11y.expect(os.path.lexists(in_tmp) == before, "as %s, %s is as it was (%s)" % (OTHER_USER, in_tmp, "there" if before else "none"))
        written = writes_in(os.path.join(traces, t) for t in os.listdir(traces))
        a11y.expect(not written, "as %s, strace shows no file changed anywhere (%d calls: %s)" % (OTHER_USER, len(written), written[:10]))
    finally:
        if program.poll() is None:
            a11y.stop(program)


def run_session(pyatspi, path, program, display):
    expect, wait_for = a11y.expect, a11y.wait_for
    children, find = a11y.children, a11y.find

    app = a11y.wait_for_application(pyatspi, program)
    form = wait_for(lambda: find(app, lambda a: a.name == "Form1"), "Form1")
    controls = children(form)
    button = next(c for c in controls if c.getRole() == pyatspi.ROLE_PUSH_BUTTON)
    texts = [c for c in controls if c.getRole() == pyatspi.ROLE_TEXT]
    edit = next(t for t in texts if t.queryText().getText(0, -1) == "2")
    view = next(t for t in texts if t is not edit)

    def shown(role):
        # The file dialog stays, hidden, between runs: only a showing one is up.
        return find(app, lambda a: a.getRole() == role and pyatspi.STATE_SHOWING in a.getState().getStates())

    def open_dialog():
        button.queryAction().doAction(0)
        dialog = wait_for(lambda: shown(pyatspi.ROLE_DIALOG), "the file dialog")
        name = wait_for(lambda: find(dialog, lambda a: a.getRole() == pyatspi.ROLE_TEXT and a.name.startswith("File name")),
                        "the dialog's file name field")
        return dialog, name

    def press(dialog, label):
        pressed = wait_for(lambda: find(dialog, lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON and a.name == label), label)
        wait_for(lambda: pyatspi.STATE_SENSITIVE in pressed.getState().getStates(), label + " to be enabled")
        pressed.queryAction().doAction(0)

    def answer(file_path):
        dialog, name = open_dialog()
        name.queryEditableText().setTextContents(file_path)
        press(dialog, "Open")

    def view_text():
        return view.queryText().getText(0, -1)

    answer(path)
    wait_for(lambda: view_text() == a11y.EXPECTED, "the first run's text")

    # Cancelled: the dialog still offers the file of the last run, remembered within the session.
    dialog, name = open_dialog()
    offered = name.queryText().getText(0, -1)
    expect(offered == os.path.basename(path), "the dialog offers the last file again (got %r)" % offered)
    press(dialog, "Cancel")
    wait_for(lambda: view_text() == "" and shown(pyatspi.ROLE_DIALOG) is None, "the cancelled run")

    # A missing file: the error box, closed with its button.
    missing = os.path.join(os.path.dirname(path), "missing.txt")
    answer(missing)
    box = wait_for(lambda: shown(pyatspi.ROLE_ALERT), "the error box")
    expect(find(box, lambda a: "Cannot open file" in (a.name or "")) is not None, "the box tells that the file cannot be opened")
    press(box, "OK")
    wait_for(lambda: shown(pyatspi.ROLE_ALERT) is None, "the error box to close")

    # Another width, another run.
    edit.queryEditableText().setTextContents("3")
    answer(path)
    wait_for(lambda: view_text() == "ABC\r\nDEF\r\nG\r\n", "the run at width 3")

    expect(close_window(display, "Form1") > 0, "Form1's window was found and asked to close")


if __name__ == "__main__":
    sys.exit(a11y.main_of(__file__, inner, outer))
