#!/usr/bin/python3
# The form as a screen reader meets it, through AT-SPI, on its own X server and session bus (as
# atspi_test.py sets them up): the window is a frame named by its title, the controls have names
# and descriptions; each dialog, answered by typing into its name box while the completion list
# is open, cancelled, or ending in an error box, leaves the form active with Button1 focused; and
# after each run a notification says what the view shows, which its description then says too,
# while the selection the run leaves is not announced.
#
#   atspi_form_test.py BYTEFOLD
#
# Exit status 0 when every check passed, 1 when one failed, 77 when this machine lacks what the
# test needs (those of atspi_test.py).
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_test as a11y  # noqa: E402  (its display, bus, waiting and checking helpers)
from atspi_test import expect, eventually, wait_for, children, find  # noqa: E402

RETURN, ESCAPE = 0xff0d, 0xff1b
PURPOSE = "Opens a file and shows its text in lines of the chunk width"
# Two names with a common start, so that the completion list has something to show for it.
FILES = {"seven.txt": b"ABCDEFG", "seventy.txt": b"HIJ", "big.txt": b"x" * 5000}
# A name made on a Big5 system, 中文.txt in code page 950: not UTF-8, so listed as its Big5 reading
# with the mark. (fsdecode keeps its bytes: open() writes them back as they are.)
BIG5_NAME, BIG5_SHOWN = os.fsdecode(b"\xa4\xa4\xa4\xe5.txt"), "\u4e2d\u6587.txt (Big5)"
FILES[BIG5_NAME] = b"B5ABC"

# Each dialog in turn: the width typed first (None keeps it), what is typed into the name box
# (the first part, then the rest once the completion list shows; the rest None cancels with
# Escape), and what the view's description then says.
DIALOGS = [
    ("2", ("sev", "en.txt"), "seven.txt: 4 lines at width 2"),
    (None, ("sev", "enty.txt"), "seventy.txt: 2 lines at width 2"),
    # The same outcome twice is still told.
    (None, ("sev", "enty.txt"), "seventy.txt: 2 lines at width 2"),
    (None, ("sev", None), "Empty"),
    # A missing file whose name starts another's, so the list still shows: the error box, closed
    # with Enter, and the view empty.
    (None, ("sev", "en.tx"), "Empty"),
    ("100000", ("bi", "g.txt"), "big.txt: whole, 5000 bytes in red"),
]


def inner(bytefold):
    return a11y.with_program(bytefold, FILES, run_checks)


def run_checks(pyatspi, program, workdir):
    def states(acc):
        return a11y.state_names(pyatspi, acc)

    def press(keysym):
        pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)

    def type_keys(text):
        for key in text:
            press(ord(key))

    def type_width(width):
        """Edit1 emptied, focused and the width typed into it; then the focus back on Button1."""
        edit.queryEditableText().deleteText(0, edit.queryText().characterCount)
        edit.queryComponent().grabFocus()
        wait_for(lambda: "active" in states(form) and "focused" in states(edit), "Edit1 to have the focus")
        type_keys(width)
        wait_for(lambda: edit.queryText().getText(0, -1) == width, "Edit1 to show the typed width")
        button.queryComponent().grabFocus()
        wait_for(lambda: "focused" in states(button), "Button1 to have the focus")

    def open_dialog():
        """Space on the focused Button1, as a user presses it; the dialog's name box once it has the focus."""
        press(ord(" "))
        dialog = wait_for(lambda: find(app, lambda x: x.getRole() == pyatspi.ROLE_DIALOG and "showing" in states(x)), "the file dialog")
        name = wait_for(lambda: find(dialog, lambda x: x.getRole() == pyatspi.ROLE_TEXT and x.name.startswith("File name")),
                        "the dialog's file name field")
        wait_for(lambda: "active" in states(dialog) and "focused" in states(name), "the name box to have the focus")
        return name

    app = a11y.wait_for_application(pyatspi, program)
    form = wait_for(lambda: find(app, lambda x: x.name == "Form1"), "Form1")

    # The window and its controls as a reader names them.
    expect(form.getRole() == pyatspi.ROLE_FRAME, "the window is a frame (got %s)" % form.getRoleName())
    controls = children(form)
    button = next((c for c in controls if c.getRole() == pyatspi.ROLE_PUSH_BUTTON), None)
    texts = [c for c in controls if c.getRole() == pyatspi.ROLE_TEXT]
    edit = next((t for t in texts if "multi line" not in states(t)), None)
    view = next((t for t in texts if "multi line" in states(t)), None)
    if not expect(button is not None and edit is not None and view is not None, "the form holds a button, a field and a view"):
        return
    got = [(c.name, c.description) for c in (button, edit, view)]
    expect(got == [("Button1", PURPOSE),
                   ("Chunk width in bytes", "How many bytes of the file each line shows: a number, or hexadecimal after $, x or 0x"),
                   ("File", "Empty")],
           "the controls' names and descriptions say what they are for (got %r)" % got)
    wait_for(lambda: "active" in states(form) and "focused" in states(button), "Form1 active with Button1 focused at the start")

    view_path = view.path
    heard = []  # (what, text): notifications shown, changes of the view's description, its selections
    popups = []  # lists that showed (the completion list is a popup, outside the application's tree)

    def listen(event):
        source = event.source
        if source is None:
            return
        if event.type.startswith("object:property-change:accessible-description") and source.path == view_path:
            heard.append(("view description", None))  # Qt 6.4 sends the object, not the text
        elif event.type.startswith("object:text-selection-changed") and source.path == view_path:
            heard.append(("view selection", None))
        elif event.type == "object:state-changed:showing" and event.detail1:
            if source.getRole() == pyatspi.ROLE_NOTIFICATION:
                heard.append(("notification", source.name))
            elif source.getRole() == pyatspi.ROLE_LIST:
                popups.append(source)

    pyatspi.Registry.registerEventListener(
        listen, "object:property-change:accessible-description", "object:text-selection-changed", "object:state-changed:showing")

    for width, (typed, rest), outcome in DIALOGS:
        what = "%s then %s" % (typed, rest if rest else "Escape")
        if width is not None:
            type_width(width)
        a11y.settle(view.queryText())
        heard.clear()
        popups.clear()

        name = open_dialog()
        popups.clear()  # the dialog's own lists have shown by now
        type_keys(typed)
        listed = wait_for(lambda: next((p for p in popups if "showing" in states(p)), None), "the completion list for %r" % typed)
        if rest is None:
            press(ESCAPE)  # closes the list
            wait_for(lambda: "showing" not in states(listed), "the completion list to close")
            press(ESCAPE)  # closes the dialog
        else:
            type_keys(rest)
            wait_for(lambda: name.queryText().getText(0, -1) == typed + rest, "the name box to hold %r" % (typed + rest))
            expect("showing" in states(listed), "%s: the completion list is open when Enter is pressed" % what)
            press(RETURN)
        if outcome == "Empty" and rest is not None:
            box = wait_for(lambda: find(app, lambda x: x.getRole() == pyatspi.ROLE_ALERT and "showing" in states(x)), "the error box")
            wait_for(lambda: "active" in states(box), "the error box to be active")
            press(RETURN)

        back = eventually(lambda: "active" in states(form) and "focused" in states(button))
        expect(back, "%s: Form1 is active with Button1 focused after the dialog (got %r, %r)" % (what, states(form), states(button)))
        told = outcome if outcome != "Empty" else "The view is empty"
        expect(eventually(lambda: ("notification", told) in heard), "%s: a notification tells %r (heard %r)" % (what, told, heard))
        a11y.settle(view.queryText())
        expect(("view description", None) in heard and view.description == outcome,
               "%s: the view's description changes to %r (got %r)" % (what, outcome, view.description))
        expect(button.description == PURPOSE, "%s: Button1's description stays (got %r)" % (what, button.description))
        expect(("view selection", None) not in heard, "%s: the selection the run moved through and left is not announced" % what)

    # The list read as a reader reads it: the Big5 name as it shows; that row chosen with the keys
    # (Tab to the list, Home, Down to it, Enter) opens the file, and the notification names it as
    # it showed.
    what = "the Big5 name from the list"
    heard.clear()
    open_dialog()
    dialog = find(app, lambda x: x.getRole() == pyatspi.ROLE_DIALOG and "showing" in states(x))
    table = wait_for(lambda: find(dialog, lambda x: x.getRole() in (pyatspi.ROLE_TREE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TABLE)), "the dialog's list")
    cells = table.queryTable()
    names = [cells.getAccessibleAt(r, 0).name for r in range(cells.nRows)]
    expect(BIG5_SHOWN in names and "seven.txt" in names, "%s: the list reads every name as it shows (got %r)" % (what, names))
    if BIG5_SHOWN in names:
        def focused():
            return find(dialog, lambda x: "focused" in states(x))

        for _ in range(12):  # Tab from the name box round the dialog's controls to the list
            before = focused()
            press(0xff09)
            wait_for(lambda: focused() is not None and focused() != before, "the focus to move on Tab")
            if "focused" in states(table):
                break
        expect("focused" in states(table), "%s: Tab reaches the list" % what)
        press(0xff50)  # Home
        for _ in range(names.index(BIG5_SHOWN)):
            press(0xff54)  # Down
        press(RETURN)
        told = "%s: whole, 5 bytes in red" % BIG5_SHOWN
        expect(eventually(lambda: ("notification", told) in heard), "%s: the file opened (heard %r)" % (what, heard))
        back = eventually(lambda: "active" in states(form) and "focused" in states(button))
        expect(back, "%s: Form1 is active with Button1 focused after the dialog" % what)

    # A whole path typed and Enter open that file every time, under load (a busy loop on all cores
    # but one): Enter at once, while the lists of completions come and go, and after a pause with the
    # list open. The list must never keep Enter from the dialog, nor the focus from the form after.
    type_width("2")
    burners = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(max(1, (os.cpu_count() or 2) - 1))]
    try:
        for attempt in range(8):
            for pause in (0, 0.6):
                name_typed = "seven.txt" if attempt % 2 else "seventy.txt"
                what = "under load, run %d, %s typed, Enter after %.1f s" % (attempt + 1, name_typed, pause)
                told = "%s: %d lines at width 2" % (name_typed, (len(FILES[name_typed]) + 1) // 2)
                a11y.settle(view.queryText())
                heard.clear()
                name = open_dialog()
                popups.clear()
                path = os.path.join(workdir, name_typed)
                type_keys(path)
                if pause:
                    wait_for(lambda: name.queryText().getText(0, -1) == path, "the name box to hold the path")
                    time.sleep(pause)
                    expect(any("showing" in states(p) for p in popups), "%s: the completion list is open when Enter is pressed" % what)
                press(RETURN)
                expect(eventually(lambda: ("notification", told) in heard), "%s: the file opened (heard %r)" % (what, heard))
                back = eventually(lambda: "active" in states(form) and "focused" in states(button))
                expect(back, "%s: Form1 is active with Button1 focused after the dialog" % what)
                if not back:
                    return
    finally:
        for burner in burners:
            burner.kill()
            burner.wait()

    # A selection made after a run (here through the reader's own interface) is told again.
    view.queryComponent().grabFocus()
    wait_for(lambda: "focused" in states(view), "the view to have the focus")
    a11y.settle(view.queryText())
    heard.clear()
    view.queryText().setSelection(0, 0, 1)
    expect(eventually(lambda: ("view selection", None) in heard), "a selection the user makes after a run is announced")


if __name__ == "__main__":
    sys.exit(a11y.main_of(__file__, inner, lambda bytefold: a11y.outer(bytefold, script=__file__)))
