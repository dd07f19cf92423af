#!/usr/bin/env python3
"""Reads and drives the real program through AT-SPI alone, as a screen reader would: the
Connect page's buttons and fields found by role and name, the keyboard moved through Component,
a code typed through EditableText and the error it brings announced, "Paste from ZARVO" pressed
through its action, both fields read back through the Text interface, and "Connect" pressed
through its action; then a whole move: two lists chosen in GTK's file chooser and the drive in
its folder chooser (their tables, rows and buttons through AT-SPI; a folder chooser cancelled
first), every client and folder decided, "Import now?" answered, the Move page read while its
run goes on, the check, "Finish" and the report saved. ZARVO then holds every file the report
says was brought over, once.

    atspi_client.py ADDRESS CODE SERVER DATA DRIVE GATE
                                     (exit 77: pyatspi is missing, the test is skipped)
    atspi_client.py --walk STOP_FILE (a second client walking the tree until STOP_FILE exists)

SERVER is the substitute server's program and DATA its folder; DRIVE the folder to choose as
TaxDome Drive; GATE the file whose making lets the server take the run's uploads.
"""
import csv
import json
import os
import subprocess
import sys
import time

try:
    import pyatspi
except ImportError:
    print("atspi test: pyatspi is missing (python3-pyatspi)")
    sys.exit(77)

APP = "Tallowick Shiftover"
LIMIT = 60.0  # seconds any one state is waited for


def fail(message):
    print("atspi test: " + message, file=sys.stderr)
    sys.exit(1)


def until(what, check, limit=LIMIT):
    """Polls `check` until it returns something true; fails after `limit` seconds."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            found = check()
        except Exception:  # an object that went away while it was read: read again
            found = None
        if found:
            return found
        time.sleep(0.1)
    fail("never: " + what)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        # The client's cache is left as it is, as a screen reader's: the program's events
        # must keep it right.
        if app is not None and app.name == APP:
            return app
    return None


def find(root, role, name):
    """The first object below `root` of the role and name, walking the tree breadth first."""
    queue = [root]
    seen = 0
    while queue and seen < 5000:
        node = queue.pop(0)
        seen += 1
        if node is None:
            continue
        if node.getRole() == role and node.name == name:
            return node
        for i in range(node.childCount):
            queue.append(node.getChildAtIndex(i))
    return None


def find_label_within(root, said):
    """A label below `root` whose whole text is part of what was said."""
    queue = [root]
    while queue:
        node = queue.pop(0)
        if node is None:
            continue
        if node.getRole() == pyatspi.ROLE_LABEL and node.name and node.name in said:
            return node
        for i in range(node.childCount):
            queue.append(node.getChildAtIndex(i))
    return None


def press(node, wanted="click"):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if wanted not in names:
        fail("%s has no action %r (it has %r)" % (node.name, wanted, names))
    if not action.doAction(names.index(wanted)):
        fail("the action of %s was refused" % node.name)


def text_of(node):
    text = node.queryText()
    return text.getText(0, -1)


def announced(app):
    """What the program last announced: the text of its polite live region for announcements."""
    for i in range(app.childCount):
        child = app.getChildAtIndex(i)
        if child is not None and child.getRole() == pyatspi.ROLE_NOTIFICATION and child.name:
            if "container-live:polite" not in child.getAttributes():
                fail("the announcements are no polite live region")
            # Screen readers drop the events of an object without states, and speak a
            # notification as it comes to be shown.
            if not child.getState().contains(pyatspi.STATE_SHOWING):
                fail("the announcement is not shown")
            return child.name
    return None


def enabled(node):
    return node.getState().contains(pyatspi.STATE_ENABLED)


def find_all(root, role, starts):
    """Every object below `root` of the role whose name starts with `starts`, in tree order."""
    found, queue = [], [root]
    while queue:
        node = queue.pop(0)
        if node is None:
            continue
        try:
            if node.getRole() == role and node.name and node.name.startswith(starts):
                found.append(node)
            for i in range(node.childCount):
                queue.append(node.getChildAtIndex(i))
        except Exception:  # an object that went away while it was read, with what was under it
            continue
    return found


def gone(node):
    """Whether an object the client held has gone, as it says without failing."""
    try:
        return node.getState().contains(pyatspi.STATE_DEFUNCT)
    except Exception:
        return True


# --- choosers -------------------------------------------------------------------------
# GTK's choosers are windows of their own inside the program: found under the application once
# shown and given the keyboard (by the window manager on a desktop, here as one would), and
# then driven through AT-SPI alone.

def window_named(name):
    """The window called `name` once it is shown: a window not yet mapped cannot take the focus."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % name],
                           capture_output=True, text=True).stdout.split()
    return found[0] if found else None


def focus(window):
    """Gives `window` the keyboard as a window manager would; a window that is still being
    mapped refuses it, so it is asked again."""
    until("the window %s has the keyboard" % window,
          lambda: subprocess.run(["xdotool", "windowfocus", "--sync", window],
                                 capture_output=True).returncode == 0)


def child_named(app, name):
    """The child of the application called `name`, if it has one."""
    for i in range(app.childCount):
        child = app.getChildAtIndex(i)
        if child is not None and child.name == name:
            return child
    return None


def row_holding(table, name):
    """The row of the table with a cell (or a part of one) called `name`."""
    grid = table.queryTable()
    for row in range(grid.nRows):
        for column in range(grid.nColumns):
            cell = grid.getAccessibleAt(row, column)
            parts = [cell] + [cell.getChildAtIndex(i) for i in range(cell.childCount)] if cell else []
            if any(p is not None and p.name == name for p in parts):
                return (row,)  # a row of 0 is an answer too
    return None


def open_chooser(app, button, title):
    """Presses `button` and waits for the chooser called `title` under the application."""
    press(button)
    focus(until("the chooser %r shown" % title, lambda: window_named(title)))
    return until("the chooser %r under the application" % title, lambda: child_named(app, title))


def cell_named(table, name):
    """The cell of the table called `name` (or holding a part called so)."""
    (row,) = row_holding(table, name) or (None,)
    if row is None:
        return None
    grid = table.queryTable()
    for column in range(grid.nColumns):
        cell = grid.getAccessibleAt(row, column)
        if cell is not None and (cell.name == name or any(
                cell.getChildAtIndex(i) is not None and cell.getChildAtIndex(i).name == name
                for i in range(cell.childCount))):
            return cell
    return None


def read_row(grid, row):
    """Reads a row of a toolkit's table as a screen reader does: each cell, and the headers of
    its column and row."""
    for column in range(grid.nColumns):
        cell = grid.getAccessibleAt(row, column)
        table_cell = cell.get_table_cell() if cell is not None else None
        if table_cell is None:
            continue
        table_cell.get_column_header_cells()
        table_cell.get_row_header_cells()


def go_home(chooser):
    """Takes the chooser to the home folder as a user without the mouse would: into a folder
    it shows (GTK's chooser opens on the recent files, here the lists' folder in the home),
    and then up through the path bar's button of the home folder."""
    files = until("the chooser's table of files", lambda: find(chooser, pyatspi.ROLE_TABLE, "Files"))
    press(until("the folder Downloads in the chooser", lambda: cell_named(files, "Downloads")), "activate")
    # The path bar's button of the home folder is called by its name where GTK does not see
    # it as the user's home.
    home = until("the path bar's button of the home folder",
                 lambda: find(chooser, pyatspi.ROLE_TOGGLE_BUTTON, "Home")
                 or find(chooser, pyatspi.ROLE_TOGGLE_BUTTON, os.path.basename(os.environ["HOME"])))
    press(home)
    until("the home folder shown", lambda: home.getState().contains(pyatspi.STATE_CHECKED)
          and row_holding(files, "Downloads") and not row_holding(files, "Accounts.xlsx"))


def choose_rows(app, chooser, title, names, answer):
    """Selects the rows called `names` in the chooser's table of files, and only them, and
    presses `answer`: the chooser then leaves the application."""
    files = until("the chooser's table of files", lambda: find(chooser, pyatspi.ROLE_TABLE, "Files"))
    rows = [until("%s in the chooser" % name, lambda: row_holding(files, name))[0] for name in names]
    grid = files.queryTable()
    # The chooser may open with a row already selected (where its cursor is).
    for row in range(grid.nRows):
        if row not in rows and grid.isRowSelected(row):
            grid.removeRowSelection(row)
    for row in rows:
        grid.addRowSelection(row)
        read_row(grid, row)
    until("only %r selected" % names,
          lambda: all(grid.isRowSelected(r) == (r in rows) for r in range(grid.nRows)))
    press(until("the chooser's %r" % answer, lambda: find(chooser, pyatspi.ROLE_PUSH_BUTTON, answer)))
    until("the chooser %r gone from the application" % title, lambda: not child_named(app, title))


# --- the whole move -------------------------------------------------------------------

LISTS_CHOOSER = "Add the lists TaxDome sent"
DRIVE_CHOOSER = "Choose TaxDome Drive"


def heading(app, title):
    return until("the page %r" % title, lambda: find(app, pyatspi.ROLE_HEADING, title))


def enabled_button(app, name):
    return until("%r can be pressed" % name,
                 lambda: next((b for b in find_all(app, pyatspi.ROLE_PUSH_BUTTON, name)
                               if b.name == name and enabled(b)), None))


def lists_through_the_chooser(app):
    add = until("the button \"Add files\u2026\"", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "Add files\u2026"))
    # One list, then two at once; each opening is a chooser of its own.
    for names in (["Accounts.xlsx"], ["Contacts.csv", "Jobs.zip"]):
        until("\"Add files\u2026\" can be pressed", lambda: enabled(add))
        chooser = open_chooser(app, add, LISTS_CHOOSER)
        if enabled(add):
            fail("\"Add files\u2026\" can be pressed while its chooser is open")
        choose_rows(app, chooser, LISTS_CHOOSER, names, "Open")
        for name in names:
            until("the list %s added" % name, lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "Remove " + name))
    table = until("the lists table", lambda: find(app, pyatspi.ROLE_TABLE, "Lists added"))
    rows = [table.getChildAtIndex(i) for i in range(table.childCount)]
    rows = [row for row in rows if row is not None and row.getRole() == pyatspi.ROLE_TABLE_ROW]
    if len(rows) != 3:
        fail("the lists table has %d rows, not the 3 lists chosen" % len(rows))
    print("atspi test: three lists added through the file chooser")


def drive_through_the_chooser(app, drive):
    heading(app, "TaxDome Drive")
    field = until("the drive's field", lambda: find(app, pyatspi.ROLE_ENTRY, "Where is TaxDome Drive?"))
    choose = until("the button \"Choose\u2026\"", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "Choose\u2026"))
    before = text_of(field)
    # Cancelled: nothing changes, and the chooser can be opened again.
    chooser = open_chooser(app, choose, DRIVE_CHOOSER)
    press(until("the chooser's \"Cancel\"", lambda: find(chooser, pyatspi.ROLE_PUSH_BUTTON, "Cancel")))
    until("the cancelled chooser gone", lambda: not child_named(app, DRIVE_CHOOSER))
    until("\"Choose\u2026\" can be pressed again", lambda: enabled(choose))
    if text_of(field) != before:
        fail("a cancelled chooser changed the drive's folder to %r" % text_of(field))
    # The drive's folder is a row of the folder the chooser opens in.
    chooser = open_chooser(app, choose, DRIVE_CHOOSER)
    go_home(chooser)
    choose_rows(app, chooser, DRIVE_CHOOSER, [os.path.basename(drive)], "Select")
    until("the chosen folder in the drive's field", lambda: text_of(field) == drive)
    press(enabled_button(app, "List the files"))
    press(enabled_button(app, "Next"))
    print("atspi test: the drive chosen through the folder chooser and listed")


def decide_all(app):
    """Settles every doubtful client and open folder of the Check and import page; returns
    the page's "Import"."""
    heading(app, "Check and import")
    decided = 0
    for _ in range(100):
        page_import = until("the page's \"Import\"", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "Import"))
        doubts = find_all(app, pyatspi.ROLE_PUSH_BUTTON, "A different client: add as new")
        doubts += find_all(app, pyatspi.ROLE_PUSH_BUTTON, "Leave out")
        if not doubts:
            break
        # Each decision takes its client or folder off the page; the next one's buttons may
        # take the place of its own.
        button, name = doubts[0], doubts[0].name
        press(button)
        decided += 1
        until("the decision on %r taken" % name, lambda: gone(button) or button.name != name)
    if decided == 0:
        fail("nothing was left to decide")
    print("atspi test: %d decisions taken" % decided)
    until("the page's \"Import\" can be pressed", lambda: enabled(page_import))
    return page_import


def ask_to_import(app, page_import):
    """Presses the page's "Import"; returns the window "Import now?" it opens."""
    press(page_import)
    dialog = until("the window \"Import now?\"", lambda: find(app, pyatspi.ROLE_DIALOG, "Import now?"))
    # Behind it nothing of the page can be pressed.
    if enabled(page_import):
        fail("the page's \"Import\" can be pressed behind \"Import now?\"")
    return dialog


def confirm_import(dialog):
    press(until("the window's \"Import\"", lambda: find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Import")))


def read_the_run(app, gate):
    heading(app, "Moving the documents")
    bar = until("the progress bar", lambda: find_all(app, pyatspi.ROLE_PROGRESS_BAR, "")[0])
    # The server holds the uploads until the gate is made: the page is read while the run
    # surely goes on.
    for _ in range(20):
        # A figure's label is made anew when its number changes: read again until one is read
        # whole.
        figures = until("a figure of files brought over on the Move page",
                        lambda: [label.name for label in find_all(app, pyatspi.ROLE_LABEL, "")
                                 if " brought over (" in label.name])
        words = bar.name + " " + text_of_value(bar)
        if " files" not in words:
            fail("the progress bar says no count of files: %r" % words)
        until("the Pause button", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "Pause"))
    print("atspi test: the Move page read 20 times while its run went on: %s; %s" % (words.strip(), figures[0]))
    open(gate, "w").close()


def text_of_value(node):
    try:
        return str(node.queryValue().currentValue)
    except Exception:
        return ""


def finish_and_save(app):
    heading(app, "Check that everything is there")
    leave = find(app, pyatspi.ROLE_CHECK_BOX, "Leave these files in TaxDome and finish")
    if leave is not None:
        press(leave, leave.queryAction().getName(0))
    press(enabled_button(app, "Finish"))
    heading(app, "Your shiftover is finished")
    press(enabled_button(app, "Save a report"))
    saved = until("\"Saved to \u2026\"", lambda: (find_all(app, pyatspi.ROLE_LABEL, "Saved to ") or [None])[0])
    return saved.name[len("Saved to "):]


def holdings_match_report(server, data, report):
    """ZARVO holds every file the report says was brought over, once, and nothing else."""
    with open(report, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    brought = sorted(row[0] for row in rows[1:] if len(row) > 1 and row[1] == "Brought over")
    if not brought:
        fail("the report says nothing was brought over: %r" % rows[:3])
    held = json.loads(subprocess.run([server, "documents", "--data", data], check=True,
                                     capture_output=True, text=True).stdout)
    paths = sorted(document["path"] for document in held["documents"])
    if paths != brought:
        fail("ZARVO holds %d documents, the report brought over %d; held twice: %r, not held: %r" % (
            len(paths), len(brought), sorted({p for p in paths if paths.count(p) > 1}),
            sorted(set(brought) - set(paths))))
    if any(document["sha256"] is None for document in held["documents"]):
        fail("ZARVO holds a document whose content is not what was sent")
    print("atspi test: ZARVO holds each of the %d files brought over once" % len(brought))


def whole_move(app, server, data, drive, gate):
    lists_through_the_chooser(app)
    press(enabled_button(app, "Next"))
    drive_through_the_chooser(app, drive)
    confirm_import(ask_to_import(app, decide_all(app)))
    read_the_run(app, gate)
    report = finish_and_save(app)
    print("atspi test: the report saved to " + report)
    holdings_match_report(server, data, report)


def walk(stop_file):
    """A second client beside the first: walks the whole tree again and again, reading each
    object's role, name and states, while the other drives the window through its pages; it
    holds on to the first button it found all along. Ends when `stop_file` exists."""
    import os
    app = until("the program is on the accessibility bus", application)
    held = until("a button to hold", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "Paste from ZARVO"))
    walks = 0
    deadline = time.monotonic() + 8 * LIMIT
    while not os.path.exists(stop_file) and time.monotonic() < deadline:
        queue = [app]
        try:
            while queue:
                node = queue.pop(0)
                if node is None:
                    continue
                node.getRole()
                node.name
                node.getState()
                for i in range(node.childCount):
                    queue.append(node.getChildAtIndex(i))
            walks += 1
        except Exception:
            pass  # an object that went away while it was walked
    try:
        gone = held.getState().contains(pyatspi.STATE_DEFUNCT)
    except Exception:
        gone = True
    if walks == 0:
        fail("the second client never walked the whole tree")
    if not gone:
        fail("the button the second client held still answers as if it were there")
    print("atspi test: a second client walked the tree %d times meanwhile" % walks)


def main():
    if sys.argv[1] == "--walk":
        walk(sys.argv[2])
        return
    address, code, server, data, drive, gate = sys.argv[1:7]
    app = until("the program is on the accessibility bus", application)
    heading = until("the Connect page's heading",
                    lambda: find(app, pyatspi.ROLE_HEADING, "Connect to your ZARVO"))
    attributes = heading.getAttributes()
    if "level:1" not in attributes:
        fail("the page's title is no heading of level 1: %r" % attributes)

    paste = until("the button \"Paste from ZARVO\"",
                  lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "Paste from ZARVO"))
    address_field = until("the field \"ZARVO address\"", lambda: find(app, pyatspi.ROLE_ENTRY, "ZARVO address"))
    code_field = until("the field \"Connection code\"", lambda: find(app, pyatspi.ROLE_ENTRY, "Connection code"))
    connect = until("the button \"Connect\"", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "Connect"))
    if enabled(connect):
        fail("\"Connect\" can be pressed before anything was entered")
    if text_of(address_field) or text_of(code_field):
        fail("the fields are not empty at first")

    # The keyboard moved to a field through Component: its focus is told back.
    address_field.queryComponent().grabFocus()
    until("the address field has the keyboard",
          lambda: address_field.getState().contains(pyatspi.STATE_FOCUSED))
    code_field.queryComponent().grabFocus()
    until("the keyboard went on to the code field",
          lambda: code_field.getState().contains(pyatspi.STATE_FOCUSED)
          and not address_field.getState().contains(pyatspi.STATE_FOCUSED))

    # Typed through EditableText: a code ZARVO never issued. The error that appears is told
    # without the user going to it.
    address_field.queryEditableText().setTextContents(address)
    code_field.queryEditableText().setTextContents("AAAA-BBBB-CCCC-DDDD")
    until("the typed address read back", lambda: text_of(address_field) == address)
    until("\"Connect\" can be pressed with the typed code", lambda: enabled(connect))
    press(connect)
    said = until("an announcement", lambda: announced(app))
    print("atspi test: announced: " + said)
    until("the error callout that was announced", lambda: find_label_within(app, said))

    press(paste)
    until("the address read back through the Text interface", lambda: text_of(address_field) == address)
    bare = code.replace("-", "")
    until("the code read back through the Text interface",
          lambda: text_of(code_field).replace("-", "") == bare)

    until("\"Connect\" can be pressed", lambda: enabled(connect))
    press(connect)
    until("the lists page's heading", lambda: find(app, pyatspi.ROLE_HEADING, "Your TaxDome lists"))
    # The Connect page's objects are gone now, and say so without failing.
    if not gone(paste):
        fail("a button of the page that was left still answers as if it were there")
    print("atspi test: the Connect page was read and driven through AT-SPI alone")
    whole_move(app, server, data, drive, gate)


if __name__ == "__main__":
    main()
