#!/usr/bin/python3
# What the Orca screen reader says of the program, end to end: bytefold, openbox and Orca run on a
# virtual X server in a session of their own (as atspi_test.py sets them up), Orca writing its
# debug log, where every utterance is a "SPEECH OUTPUT" line. A user's walk: the window's first
# focus, Space on Button1, a file name typed into the dialog and Enter, Tab to the width, Tab to
# the view and flat review there. Orca must name the window as a frame and the button with what it
# is for, say after the run what the view shows, speak no selection the run made, and find the
# shown lines of a text taller than the view by their places on the screen.
#
#   orca_test.py BYTEFOLD
#
# Exit status 0 when every check passed, 1 when one failed, 77 when this machine lacks what the
# test needs (those of atspi_test.py, Orca and openbox).
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_test as a11y  # noqa: E402  (its display, bus, waiting and checking helpers)
from atspi_test import expect, wait_for  # noqa: E402

ORCA = "/usr/bin/orca"
OPENBOX = "/usr/bin/openbox"
RETURN, TAB = 0xff0d, 0xff09
# 150 chunks "00" to "49" (three times over), then "Q": taller than the view, which the run leaves
# scrolled to its last blue position, the "Q" of the last chunk, selected.
FILE_NAME, FILE_TEXT, WIDTH = "lines.txt", b"".join(b"%02d" % (i % 50) for i in range(150)) + b"Q", "2"
LINES = 151
# Then a Big5 poem, a character to each line at that width, and a last chunk of a lone lead byte,
# A4, which does not decode: the run leaves it under the caret, and flat review's current line
# says it in words; before it come 霜 and 上.
POEM_NAME, POEM_TEXT = "poem.txt", "床前明月光疑是地上霜".encode("cp950") + b"\xa4"
POEM_LINES = 11
KP_HOME, KP_UP = 0xff95, 0xff97  # flat review (Num Lock off): the line before, the line under review
PURPOSE = "Opens a file and shows its text in lines of the chunk width."
# An utterance may span lines (a line of the view, with its CR LF): it runs to the first quote
# that ends a line or is followed only by the voice.
# Flat review reads the lines of the view it finds inside the window: the 14 or so shown, never
# all of a text's (151 here), which at each key took seconds in a long text and let a line's words
# come after the next key.
REVIEWED = re.compile(r"FLAT REVIEW: (\d+) lines found for \[text \| File\]")
SHOWN_LINES_AT_MOST = 30
SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*?)'[ \t]*(?:\[?\{[^\n]*)?$", re.S | re.M)


# Orca runs as it is, but with its debug log written a line at a time: Python buffers the file,
# and the last words spoken could wait in the buffer for as long as Orca has nothing more to log.
RUN_ORCA = """
import builtins, runpy, sys
log = sys.argv[1]
opened = builtins.open
def line_buffered(file, mode="r", *args, **kwargs):
    if file == log:
        kwargs["buffering"] = 1
    return opened(file, mode, *args, **kwargs)
builtins.open = line_buffered
sys.argv = ["orca", "--debug-file=" + log]
runpy.run_path("%s", run_name="__main__")
""" % ORCA


def other_orcas():
    """Orca runs once per user: it refuses to start beside another (and --replace would end it)."""
    found = subprocess.run(["pgrep", "-u", str(os.getuid()), "-x", "orca"], capture_output=True, text=True)
    return found.stdout.split()


def missing_prerequisite():
    lacking = a11y.missing_prerequisite()
    if lacking:
        return lacking
    for path in (ORCA, OPENBOX):
        if not os.access(path, os.X_OK):
            return path + " (Debian's orca and openbox)"
    if other_orcas():
        return "a user without an Orca running already (Orca runs once per user)"
    return None


def spoken(log):
    """Everything Orca has said so far, in order."""
    try:
        with open(log, errors="replace", newline="") as f:
            return SPOKEN.findall(f.read())
    except FileNotFoundError:
        return []


def reviewed(log):
    """How many lines of the view each flat review so far read."""
    with open(log, errors="replace", newline="") as f:
        return [int(n) for n in REVIEWED.findall(f.read())]


def inner(bytefold):
    a11y.alarm_before_the_end("the checks hung")
    workdir = tempfile.mkdtemp(prefix="bytefold-orca-")
    # Orca's settings and its speech server's state go to a home of this run's own.
    home = os.path.join(workdir, "home")
    os.makedirs(home)
    env = dict(os.environ, HOME=home)
    for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        env.pop(name, None)
    for name, data in ((FILE_NAME, FILE_TEXT), (POEM_NAME, POEM_TEXT)):
        with open(os.path.join(workdir, name), "wb") as f:
            f.write(data)
    log = os.path.join(workdir, "orca.log")
    started = []
    try:
        started.append(subprocess.Popen([OPENBOX], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        started.append(subprocess.Popen([sys.executable, "-c", RUN_ORCA, log], env=env, cwd=workdir,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for(lambda: "Screen reader on." in spoken(log), "Orca to start")
        program = subprocess.Popen([bytefold], env=dict(env, QT_QPA_PLATFORM="xcb"), cwd=workdir, stdin=subprocess.DEVNULL)
        started.append(program)
        import pyatspi
        run_checks(pyatspi, log, program)
    except Exception as e:  # a step that could not be taken fails the test with its reason
        expect(False, "the steps ran to the end (%s: %s)" % (type(e).__name__, e))
    finally:
        signal.alarm(0)
        for process in reversed(started):
            a11y.stop(process)
        if a11y.failures and os.path.exists(log):
            print("Orca said:\n  " + "\n  ".join(spoken(log)))
        shutil.rmtree(workdir, ignore_errors=True)
    print("%d failed" % len(a11y.failures))
    return 1 if a11y.failures else 0


def run_checks(pyatspi, log, program):
    def press(keysym):
        pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)

    def said_after(mark, phrases, what):
        """Waits until Orca has said each phrase, in order, after utterance number `mark`; returns
        the utterances from the mark to the last phrase."""
        def found():
            if program.poll() is not None:
                raise RuntimeError("bytefold ended with %d" % program.returncode)
            lines = spoken(log)[mark:]
            at = 0
            for phrase in phrases:
                at = next((i for i in range(at, len(lines)) if phrase in lines[i]), None)
                if at is None:
                    return None
                at += 1
            return lines[:at]
        got = a11y.eventually(found)
        expect(got is not None, "%s: Orca says %r (said %r)" % (what, phrases, spoken(log)[mark:]))
        return got or []

    # The window's first focus: the frame by its title, then the focused button and what it is for.
    said_after(0, ["Form1 frame", "Button1 push button", PURPOSE], "first focus")

    def open_file(name, outcome):
        """Space presses Button1; the dialog's name box gets the focus; a typed name and Enter open
        it. Returns the utterance number from which Orca speaks of the run."""
        mark = len(spoken(log))
        press(ord(" "))
        said_after(mark, ["File name"], "the file dialog")
        for key in name:
            press(ord(key))
        answered = len(spoken(log))
        press(RETURN)
        said_after(answered, ["Form1 frame", "Button1 push button", outcome], "after the run of " + name)
        return answered

    def review(lines):
        """Flat review: the line under review (KP_8), then the lines before it (KP_7), each read
        at once, with the first thing Orca says."""
        for number, line in enumerate(lines):
            mark = len(spoken(log))
            press(KP_HOME if number else KP_UP)
            talk = a11y.eventually(lambda: spoken(log)[mark:])
            what = "flat review's current line" if number == 0 else "flat review's line %d before it" % number
            expect(bool(talk) and talk[0].strip(" .\r\n") == line, "%s: Orca says %r (said %r)" % (what, line, talk))

    outcome = "%s: %d lines at width %s" % (FILE_NAME, LINES, WIDTH)
    answered = open_file(FILE_NAME, outcome)

    # Tab to the width field: whatever Orca says of the run comes before what it says of the field.
    press(TAB)
    run_talk = said_after(answered, ["tab", "Chunk width in bytes"], "Tab to the width field")
    # The field's own "2 selected" is the field's; the run's selection, the Q, must not be spoken.
    expect(not any(line.strip(" .") == "Q" or "Q selected" in line for line in run_talk),
           "no selection of the run's is spoken (said %r)" % run_talk)

    def tab_to(phrases, what):
        mark = len(spoken(log))
        press(TAB)
        return said_after(mark, phrases, what)

    def tab_to_view(outcome, what):
        """Orca says the view's name and role, "File text", its current line and what it shows:
        not the role twice ("File text text"), nor that the width field's text was unselected as
        the focus left it, nor "selected" of the run's selection."""
        arrival = tab_to(["File text", outcome], what)
        expect(not any("text text" in line or "selected" in line for line in arrival),
               "%s: Orca says the view in plain words (said %r)" % (what, arrival))

    # Tab to the view, then flat review: the line under review is the caret's, the last chunk's
    # "Q"; the line before it is "49", then "48". Without places on the screen for the lines out
    # of view, Orca found only white space there.
    tab_to_view(outcome, "Tab to the view")
    review(["Q", "49", "48"])
    counts = reviewed(log)
    expect(counts and max(counts) <= SHOWN_LINES_AT_MOST,
           "flat review reads only the shown lines of the view's %d (read %r)" % (LINES, counts))

    # The poem, from the view: Tab to Button1, its run, Tab to the width and to the view, whose
    # lines flat review reads, each a Big5 character.
    tab_to(["Button1 push button"], "Tab back to Button1")
    outcome = "%s: %d lines at width %s" % (POEM_NAME, POEM_LINES, WIDTH)
    open_file(POEM_NAME, outcome)
    tab_to(["Chunk width in bytes"], "Tab to the width field")
    tab_to_view(outcome, "Tab to the poem")
    review(["undecodable byte A4", "霜", "上"])
    placeholders = [line for line in spoken(log) if "\ufffd" in line]
    expect(not placeholders, "no placeholder is handed to speech (said %r)" % placeholders)

if __name__ == "__main__":
    sys.exit(a11y.main_of(__file__, inner, lambda bytefold: a11y.outer(bytefold, script=__file__, lacking=missing_prerequisite)))
