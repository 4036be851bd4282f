#!/usr/bin/python3
# The real program as a screen reader meets it: bytefold runs on a virtual X server (Xvfb) with
# Qt's accessibility on, on a private session bus (dbus-run-session) that starts the AT-SPI bus
# and registry, and this script reads and drives it through AT-SPI (pyatspi) as Orca would. It
# types the width into Edit1, presses Button1, answers the file dialog, and reads the painted view:
# its text, role, caret, colour runs, the events it sent, a selection made in it with the mouse,
# and typing; then a second run, of a larger text all in red.
#
#   atspi_test.py BYTEFOLD            sets up the display and the bus, then runs the checks
#
# Exit status 0 when every check passed, 1 when one failed or something hung, 77 when this machine
# lacks what the test needs (Xvfb, dbus-run-session, the AT-SPI bus, pyatspi).
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
# Only bounds against hanging forever: nothing here judges how fast the program is. A wait gives up
# after as long as the window tests wait (tests/ui/TestWindow.h), as the README says.
PATIENCE = 60
WHOLE_RUN = 240

# The file and the width; the view must show what reflowrun --dump shows for them: the chunks of
# two bytes, each with its CR LF, the last one short.
FILE_TEXT = b"ABCDEFG"
WIDTH = "2"
EXPECTED = "AB\r\nCD\r\nEF\r\nG\r\n"
# Then a text the width does not cut, shown as it is, all red, long enough to be read in parts.
LARGE_SIZE = 45843
LARGE_WIDTH = "100000"
# Then a paragraph of 2 MiB, twice the window a reader is shown of it (1 MiB), also shown as it is.
WINDOW = 1024 * 1024
BIG_SIZE = 2 * WINDOW
LARGE_WIDTH_BIG = "3000000"
TYPED_KEYS = 10
CONTROL_MASK = 1 << 2  # X11's ControlMask
KEYSYM_END = 0xFF57


def missing_prerequisite():
    for path in ("/usr/bin/Xvfb", "/usr/bin/dbus-run-session", "/usr/libexec/at-spi-bus-launcher"):
        if not os.access(path, os.X_OK):
            return path
    probe = subprocess.run([sys.executable, "-c", "import pyatspi"], capture_output=True, timeout=PATIENCE)
    if probe.returncode != 0:
        return "pyatspi for " + sys.executable
    return None


def stop(process):
    """Asks a child to end, and makes it end if it does not in time."""
    process.terminate()
    try:
        process.wait(timeout=PATIENCE)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def start_xvfb():
    """Starts Xvfb on a free display; returns (process, ':N')."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        # -noreset: AT-SPI's bus launcher connects, sets a property and leaves; a server that reset
        # then would refuse the program's own connection if it came in during the reset.
        ["/usr/bin/Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
        pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + PATIENCE
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        ready, _, _ = select.select([read_end], [], [], 1)
        if ready:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
    os.close(read_end)
    if not number.strip():
        xvfb.kill()
        xvfb.wait()
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + number.decode().strip()


def outer(bytefold, script=None, lacking=None):
    """Runs `script --inner BYTEFOLD` (this file by default) in a session of its own on a new X server."""
    lacking = (lacking or missing_prerequisite)()
    if lacking:
        print("skipped: this machine lacks " + lacking)
        return SKIP
    xvfb, display = start_xvfb()
    try:
        env = dict(os.environ, DISPLAY=display)
        # Everything on the buses this session starts, none that the caller may have.
        for name in ("AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS", "NO_AT_BRIDGE"):
            env.pop(name, None)
        # Its own session, so that whatever the bus starts (AT-SPI's bus and registry) ends with it.
        inner = subprocess.Popen(["/usr/bin/dbus-run-session", "--", sys.executable, os.path.abspath(script or __file__), "--inner", bytefold],
                                 env=env, stdin=subprocess.DEVNULL, start_new_session=True)
        try:
            return inner.wait(timeout=WHOLE_RUN)
        except subprocess.TimeoutExpired:
            print("FAILED: the run did not end within %d s" % WHOLE_RUN)
            return 1
        finally:
            if inner.poll() is None:
                os.killpg(inner.pid, signal.SIGKILL)
                inner.wait()
    finally:
        stop(xvfb)


def main_of(script, inner_checks, outer_run):
    """The command line of a test script: BYTEFOLD, or --inner BYTEFOLD inside its session."""
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        return inner_checks(sys.argv[2])
    if len(sys.argv) != 2:
        print("usage: %s BYTEFOLD" % os.path.basename(script), file=sys.stderr)
        return 2
    return outer_run(os.path.abspath(sys.argv[1]))


# ---- inside the session: the checks ----

failures = []


def expect(condition, what):
    print(("ok     " if condition else "FAILED ") + what)
    if not condition:
        failures.append(what)
    return condition


def eventually(find, seconds=PATIENCE):
    """Polls find() (pumping AT-SPI's events) until it returns something true, or gives up."""
    deadline = time.monotonic() + seconds
    while True:
        found = find()
        if found or time.monotonic() > deadline:
            return found
        pump(0.1)


def wait_for(find, what):
    """As eventually, for a step the rest depends on."""
    found = eventually(find)
    if not found:
        raise RuntimeError("gave up waiting for " + what)
    return found


def pump(seconds):
    from gi.repository import GLib
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while True:
        while context.iteration(False):
            pass
        if time.monotonic() >= deadline:
            break
        time.sleep(0.02)


def settle(text):
    """Hears every event the program sent before now, however late: they come in ahead of the
    answer to a call made now (one connection, in order), and are handed out before the loop
    goes idle. Counting events after it leaves none out that the program sent before it."""
    from gi.repository import GLib
    text.getText(0, -1)
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def alarm_before_the_end(what):
    """The last resort against a hang inside a call: an alarm that raises `what` in this process
    well before the outer run's deadline. signal.alarm(0) disarms it."""
    signal.signal(signal.SIGALRM, lambda *_: (_ for _ in ()).throw(RuntimeError(what)))
    signal.alarm(WHOLE_RUN - 30)


def with_program(bytefold, files, checks):
    """Writes `files` (name: bytes) into a fresh folder, starts the program there with AT-SPI on,
    runs checks(pyatspi, program, workdir) and stops the program; returns the exit status."""
    alarm_before_the_end("the checks hung")
    workdir = tempfile.mkdtemp(prefix="bytefold-atspi-")
    for name, data in files.items():
        with open(os.path.join(workdir, name), "wb") as f:
            f.write(data)
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    program = subprocess.Popen([bytefold], env=env, cwd=workdir, stdin=subprocess.DEVNULL)
    try:
        import pyatspi
        checks(pyatspi, program, workdir)
    except Exception as e:  # a step that could not be taken fails the test with its reason
        expect(False, "the steps ran to the end (%s: %s)" % (type(e).__name__, e))
    finally:
        signal.alarm(0)
        stop(program)
        shutil.rmtree(workdir, ignore_errors=True)
    print("%d failed" % len(failures))
    return 1 if failures else 0


def inner(bytefold):
    return with_program(bytefold, {"seven.txt": FILE_TEXT},
                        lambda pyatspi, program, workdir: run_checks(pyatspi, os.path.join(workdir, "seven.txt"), program))


def children(acc):
    return [acc.getChildAtIndex(i) for i in range(acc.childCount)]


def find(acc, pred):
    """The first object at or below acc for which pred holds, or None."""
    try:
        if acc is None:
            return None
        if pred(acc):
            return acc
        for child in children(acc):
            found = find(child, pred)
            if found:
                return found
    except Exception as e:  # an object that went while it was read (a closed box) holds nothing
        if "No such object" not in str(e):
            raise
    return None


def state_names(pyatspi, acc):
    return {pyatspi.stateToString(s) for s in acc.getState().getStates()}


def wait_for_application(pyatspi, program):
    """The program's application object on the accessibility bus, once it is there."""
    def application():
        # A program that never started would otherwise cost the whole wait.
        if program.poll() is not None:
            raise RuntimeError("bytefold ended with %d before it reached the accessibility bus" % program.returncode)
        desktop = pyatspi.Registry.getDesktop(0)
        return next((a for a in children(desktop) if a is not None and a.name == "bytefold"), None)
    return wait_for(application, "bytefold on the accessibility bus")


def run_checks(pyatspi, path, program):
    def states(acc):
        return state_names(pyatspi, acc)

    app = wait_for_application(pyatspi, program)
    form = wait_for(lambda: find(app, lambda a: a.name == "Form1"), "Form1")
    controls = children(form)
    button = next((c for c in controls if c.getRole() == pyatspi.ROLE_PUSH_BUTTON), None)
    texts = [c for c in controls if c.getRole() == pyatspi.ROLE_TEXT]
    edit = next((t for t in texts if "multi line" not in states(t)), None)
    view = next((t for t in texts if "multi line" in states(t)), None)

    # The form's controls keep what Qt gives them; the view is now a text like any editor's.
    expect(button is not None and button.name == "Button1", "Button1 is a push button named Button1")
    expect(edit is not None and edit.queryText().getText(0, -1) == "2", "Edit1 is a text holding its default width")
    if not expect(view is not None, "the view is a multi-line text"):
        return
    expect({"editable", "focusable", "multi line"} <= states(view), "the view is editable and focusable")
    expect(view.queryText().characterCount == 0, "the view starts empty")

    view_path = view.path

    events = []

    def heard(event):
        if event.source is not None and event.source.path == view_path:
            events.append((event.type, event.detail1, event.detail2, event.any_data))

    pyatspi.Registry.registerEventListener(
        heard, "object:text-changed", "object:text-caret-moved", "object:text-selection-changed")

    def run(width, file_path):
        # Type the width as a person would: Edit1 emptied, focused, then its keys from the keyboard.
        edit.queryEditableText().deleteText(0, edit.queryText().characterCount)
        expect(edit.queryComponent().grabFocus(), "Edit1 takes the focus")
        # Keys go to the active window's focused control: not before the X server made it so.
        wait_for(lambda: "active" in states(form) and "focused" in states(edit), "Edit1 to have the focus")
        for key in width:
            pyatspi.Registry.generateKeyboardEvent(ord(key), None, pyatspi.KEY_SYM)
        wait_for(lambda: edit.queryText().getText(0, -1) == width, "Edit1 to show the typed width")

        # Press Button1 and answer Qt's own file dialog through its fields.
        button.queryAction().doAction(0)
        # The dialog of an earlier run stays in the tree, hidden: answer only the one on screen.
        dialog = wait_for(lambda: find(app, lambda a: a.getRole() == pyatspi.ROLE_DIALOG and "showing" in states(a)), "the file dialog")
        name = wait_for(lambda: find(dialog, lambda a: a.getRole() == pyatspi.ROLE_TEXT and a.name.startswith("File name")),
                        "the dialog's file name field")
        name.queryEditableText().setTextContents(file_path)
        wait_for(lambda: name.queryText().getText(0, -1) == file_path, "the dialog's file name field to hold the path")
        open_button = find(dialog, lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON and a.name == "Open")
        wait_for(lambda: "sensitive" in states(open_button), "Open to be enabled")
        open_button.queryAction().doAction(0)

    def colour_runs(offsets):
        """The colour and the run a reader is told at each offset, as (colour, start, end)."""
        found = []
        for offset in offsets:
            attributes, start, end = text.getAttributeRun(offset, False)
            colour = next((a.split(":", 1)[1] for a in attributes if a.startswith("fg-color:")), None)
            found.append((colour, start, end))
        return found

    run(WIDTH, path)

    text = view.queryText()
    wait_for(lambda: text.characterCount == len(EXPECTED), "the view's text")
    expect(text.getText(0, -1) == EXPECTED, "the view reads %r (got %r)" % (EXPECTED, text.getText(0, -1)))
    lines = [text.getTextAtOffset(o, pyatspi.TEXT_BOUNDARY_LINE_START)[0] for o in (0, 4, 8, 12)]
    expect(lines == ["AB\r\n", "CD\r\n", "EF\r\n", "G\r\n"], "each chunk is a line of its own (got %r)" % lines)
    # The run leaves its last blue position, the chunk "G"'s first byte, selected, caret after it:
    # the procedure's selection, not the user's, which a reader is not shown (it would say it).
    expect(text.caretOffset == 13, "the caret is where the run left it (got %d)" % text.caretOffset)
    expect(text.getNSelections() == 0, "the run's selection is not shown to a reader (got %d)" % text.getNSelections())
    # Each chunk's first character is a blue run of one; the default runs between them are told
    # whole, asked at their start, inside or at their end.
    blue, plain = "0,0,255", text.getAttributeRun(1, False)[0]
    plain = next((a.split(":", 1)[1] for a in plain if a.startswith("fg-color:")), None)
    got = colour_runs([0, 1, 2, 3, 4, 12, 13, 14])
    expect(got == [(blue, 0, 1), (plain, 1, 4), (plain, 1, 4), (plain, 1, 4), (blue, 4, 5), (blue, 12, 13), (plain, 13, 15), (plain, 13, 15)]
           and plain not in (None, blue), "blue points are runs of one between default runs (got %r)" % got)

    # However much the document told the view during the run, a reader hears it once: what must
    # come is waited for, then whatever else the program sent.
    eventually(lambda: any(e[0] == "object:text-changed:insert" for e in events) and any(e[0] == "object:text-caret-moved" for e in events))
    settle(text)
    inserts = [e for e in events if e[0] == "object:text-changed:insert"]
    expect(len(inserts) == 1 and inserts[0][1:] == (0, len(EXPECTED), EXPECTED),
           "one insert event carries the whole text (got %r)" % inserts)
    expect(not any(e[0] == "object:text-changed:delete" for e in events), "no delete event: the view was empty")
    carets = [e for e in events if e[0] == "object:text-caret-moved"]
    expect(len(carets) == 1 and carets[0][1] == 13, "one caret event, at 13 (got %r)" % carets)

    # A selection made in the view with the mouse: press on "C" and drag to the left edge of the
    # CR after "D".
    events.clear()
    x4, y4, w4, h4 = text.getCharacterExtents(4, pyatspi.DESKTOP_COORDS)
    x6, y6, w6, h6 = text.getCharacterExtents(6, pyatspi.DESKTOP_COORDS)
    expect(w4 > 0 and h4 > 0 and y6 == y4 and x6 > x4, "characters have places on the screen")
    expect(text.getOffsetAtPoint(x4 + w4 // 2, y4 + h4 // 2, pyatspi.DESKTOP_COORDS) == 4, "the point on C is offset 4")
    # Each step waits for what the one before did, not for a time.
    pyatspi.Registry.generateMouseEvent(x4 + 1, y4 + h4 // 2, "b1p")
    wait_for(lambda: text.caretOffset == 4, "the press to put the caret at 4")
    pyatspi.Registry.generateMouseEvent(x6 + 1, y6 + h6 // 2, "abs")
    wait_for(lambda: text.getNSelections() == 1 and tuple(text.getSelection(0)) == (4, 6), "the drag to select 4 to 6")
    pyatspi.Registry.generateMouseEvent(x6 + 1, y6 + h6 // 2, "b1r")
    settle(text)
    dragged = eventually(lambda: text.getNSelections() == 1 and tuple(text.getSelection(0)) == (4, 6))
    expect(dragged, "the dragged selection is 4 to 6 (got %r)" % ([tuple(text.getSelection(i)) for i in range(text.getNSelections())],))
    expect(text.caretOffset == 6, "the caret is at the drag's end (got %d)" % text.caretOffset)
    expect(eventually(lambda: any(e[0] == "object:text-selection-changed" for e in events)), "the view told of the selection")

    # Typing over it: a reader hears what went and what came, and the caret one character on.
    events.clear()
    pyatspi.Registry.generateKeyboardEvent(ord("x"), None, pyatspi.KEY_SYM)
    expect(eventually(lambda: text.getText(0, -1) == "AB\r\nx\r\nEF\r\nG\r\n"), "the typed x replaced CD")
    eventually(lambda: any(e[0] == "object:text-caret-moved" for e in events)
               and any(e[0] == "object:text-changed:insert" for e in events))
    settle(text)
    changes = [e for e in events if e[0].startswith("object:text-changed")]
    expect(changes == [("object:text-changed:delete", 4, 2, "CD"), ("object:text-changed:insert", 4, 1, "x")],
           "the change is told as CD deleted and x inserted (got %r)" % changes)
    carets = [e[1] for e in events if e[0] == "object:text-caret-moved"]
    expect(carets == [5], "one caret event, at 5 (got %r)" % carets)
    # The x took the colour of the break before it, so the blue point it replaced is gone and
    # the default runs on either side are one.
    got = colour_runs([1, 4, 6, 7])
    expect(got == [(plain, 1, 7)] * 3 + [(blue, 7, 8)], "the runs joined over the typed x (got %r)" % got)

    # A text shown as it is, all red: one run, wherever a reader asks.
    large_path = os.path.join(os.path.dirname(path), "large.txt")
    with open(large_path, "wb") as f:
        f.write(b"x" * LARGE_SIZE)
    run(LARGE_WIDTH, large_path)
    wait_for(lambda: text.characterCount == LARGE_SIZE, "the large text in the view")
    got = colour_runs([0, 4096, 10000, LARGE_SIZE - 1])
    expect(got == [("255,0,0", 0, LARGE_SIZE)] * 4, "all red is one run of %d (got %r)" % (LARGE_SIZE, got))

    # It is taller than the view: every character has an extent, in the order of the offsets, those
    # of the lines above the view over it, those below under it, so that a reader that looks for
    # the shown text by extents (Orca's flat review) finds it. Every 7th character, and each of
    # the first and last thousand.
    view_x, view_y, view_w, view_h = view.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    sample = sorted(set(range(0, 1000)) | set(range(0, LARGE_SIZE, 7)) | set(range(LARGE_SIZE - 1000, LARGE_SIZE)))
    extents = [tuple(text.getCharacterExtents(o, pyatspi.DESKTOP_COORDS)) for o in sample]
    empty = [o for o, (x, y, w, h) in zip(sample, extents) if w <= 0 or h <= 0]
    expect(not empty, "every character has an extent (none at %r)" % empty[:5])
    back = [o for o, (x0, y0, _, _), (x1, y1, _, _) in zip(sample[1:], extents, extents[1:]) if y1 < y0 or (y1 == y0 and x1 < x0)]
    expect(not back, "the extents grow with the offset (not at %r)" % back[:5])
    # Starting above the view, wholly in it, reaching below it.
    places = [0 if y < view_y else 2 if y + h > view_y + view_h else 1 for x, y, w, h in extents]
    expect(1 in places and places != [1] * len(places) and places == sorted(places),
           "the characters out of view are above or below it, the shown ones in it (%d, %d, %d)" % tuple(places.count(k) for k in range(3)))

    # A paragraph twice the 1 MiB window a reader is shown: the run is told as at most the window
    # around the caret, and each key at its end, the first too, by what it changed, one character,
    # not by the window around it. Every text event from the run on is counted.
    big_path = os.path.join(os.path.dirname(path), "big.txt")
    with open(big_path, "wb") as f:
        f.write((b"words " * (BIG_SIZE // 6 + 1))[:BIG_SIZE])
    settle(text)
    events.clear()
    run(LARGE_WIDTH_BIG, big_path)
    wait_for(lambda: text.characterCount > LARGE_SIZE, "the big text in the view")
    settle(text)
    told = [e for e in events if e[0].startswith("object:text-changed")]
    expect(text.characterCount <= WINDOW and told and max(e[2] for e in told) <= WINDOW,
           "the run tells at most the window: %d characters shown, events of %r" % (text.characterCount, [e[:3] for e in told]))
    expect(view.queryComponent().grabFocus(), "the view takes the focus")
    wait_for(lambda: "focused" in states(view), "the view to have the focus")
    pyatspi.Registry.generateKeyboardEvent(CONTROL_MASK, None, pyatspi.KEY_LOCKMODIFIERS)
    pyatspi.Registry.generateKeyboardEvent(KEYSYM_END, None, pyatspi.KEY_SYM)
    pyatspi.Registry.generateKeyboardEvent(CONTROL_MASK, None, pyatspi.KEY_UNLOCKMODIFIERS)
    wait_for(lambda: text.characterCount > 0 and text.caretOffset == text.characterCount, "Ctrl+End to put the caret at the text's end")
    settle(text)
    expect(len([e for e in events if e[0].startswith("object:text-changed")]) == len(told), "Ctrl+End changed no text")
    events.clear()
    count = text.characterCount
    for key in range(TYPED_KEYS):
        pyatspi.Registry.generateKeyboardEvent(ord("a"), None, pyatspi.KEY_SYM)
        wait_for(lambda: text.characterCount == count + key + 1, "typed key %d" % (key + 1))
    settle(text)
    changes = [e for e in events if e[0].startswith("object:text-changed")]
    expect(changes == [("object:text-changed:insert", count + k, 1, "a") for k in range(TYPED_KEYS)],
           "each key at the end is told as the one letter it inserted (got %r)" % ([c[:3] + (c[3][:20],) for c in changes][:8],))
    expect(text.getText(count, -1) == "a" * TYPED_KEYS, "the reader reads what was typed")


if __name__ == "__main__":
    sys.exit(main_of(__file__, inner, outer))
