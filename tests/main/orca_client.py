#!/usr/bin/env python3
"""Drives the real program while Orca listens, and checks what Orca says from its debug
record: the Connect page's title when the window appears, each control as Tab reaches it, the
error a wrong code brings, the next page's title when it appears, and the lists chooser's
title when it opens; the Accounts list is then chosen in the chooser through AT-SPI alone.

    orca_client.py ADDRESS CODE ORCA_RECORD   (exit 77: pyatspi is missing, the test is skipped)
"""
import os
import re
import subprocess
import sys
import time

try:
    import pyatspi
except ImportError:
    print("orca test: pyatspi is missing (python3-pyatspi)")
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_client as atspi  # noqa: E402

LIMIT = 60.0  # seconds any one utterance is waited for
# "SPEECH OUTPUT: 'words'" and the voice, a dict, on the same line.
SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*)'(?: voice=\w+)?\{")


class Record:
    """Orca's debug record, read as it grows; `mark` and `wait_for` look only at what came
    after the last mark."""

    def __init__(self, path):
        self.path = path
        self.start = 0

    def spoken(self):
        with open(self.path, "rb") as f:
            f.seek(self.start)
            text = f.read().decode("utf-8", "replace")
        return [m.group(1) for m in SPOKEN.finditer(text)]

    def mark(self):
        self.start = os.path.getsize(self.path)

    def wait_for(self, what, words):
        """Waits until Orca said something holding `words`; fails with what it said instead."""
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            said = [s for s in self.spoken() if words in s]
            if said:
                print("orca test: %s: %r" % (what, said[0]))
                return said[0]
            time.sleep(0.1)
        atspi.fail("Orca never said %r (%s); it said %r" % (words, what, self.spoken()))


CHOOSER = "Add the lists TaxDome sent"


def window_named(name):
    """The window called `name` once it is shown: a window not yet mapped cannot take the focus."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % name],
                           capture_output=True, text=True).stdout.split()
    return found[0] if found else None


def focus(window):
    """Gives `window` the keyboard as a window manager would; a window that is still being
    mapped refuses it, so it is asked again."""
    atspi.until("the window %s has the keyboard" % window,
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


def key(name):
    window = subprocess.run(["xdotool", "search", "--name", "^Tallowick Shiftover$"],
                            capture_output=True, text=True).stdout.split()
    if window:
        subprocess.run(["xdotool", "windowfocus", "--sync", window[0]], check=False)
    subprocess.run(["xdotool", "key", name], check=True)


def main():
    address, code, record_path = sys.argv[1], sys.argv[2], sys.argv[3]
    record = Record(record_path)
    app = atspi.until("the program is on the accessibility bus", atspi.application)
    # The window appears: its page is told by its title.
    record.wait_for("the Connect page appeared", "Connect to your ZARVO")

    # Tab from the page's title goes through the controls in order; the first Tab moves.
    for words in ["Paste from ZARVO", "ZARVO address", "Connection code"]:
        record.mark()
        key("Tab")
        record.wait_for("Tab", words)

    # A code ZARVO never issued: the error is spoken without the user going to it.
    address_field = atspi.until("the address field", lambda: atspi.find(app, pyatspi.ROLE_ENTRY, "ZARVO address"))
    code_field = atspi.until("the code field", lambda: atspi.find(app, pyatspi.ROLE_ENTRY, "Connection code"))
    connect = atspi.until("the button \"Connect\"", lambda: atspi.find(app, pyatspi.ROLE_PUSH_BUTTON, "Connect"))
    address_field.queryEditableText().setTextContents(address)
    code_field.queryEditableText().setTextContents("AAAA-BBBB-CCCC-DDDD")
    atspi.until("\"Connect\" can be pressed", lambda: atspi.enabled(connect))
    record.mark()
    atspi.press(connect)
    record.wait_for("a wrong code", "ZARVO does not know this connection code")

    # The right code: the next page is told by its title when it appears.
    code_field.queryEditableText().setTextContents(code)
    atspi.until("the code read back", lambda: atspi.text_of(code_field).replace("-", "") == code.replace("-", ""))
    record.mark()
    atspi.press(connect)
    record.wait_for("the lists page appeared", "Your TaxDome lists")

    # The lists chooser: a window of GTK's inside the program, found under the application and
    # told by its title once it has the keyboard (given by the window manager on a desktop,
    # here as one would).
    add = atspi.until("the button \"Add files\u2026\"",
                      lambda: atspi.find(app, pyatspi.ROLE_PUSH_BUTTON, "Add files\u2026"))
    record.mark()
    atspi.press(add)
    chooser = atspi.until("the chooser's window", lambda: window_named(CHOOSER))
    focus(chooser)
    record.wait_for("the lists chooser opened", CHOOSER)
    atspi.until("the chooser under the application", lambda: child_named(app, CHOOSER))
    # Cancelled: the program's window is in front again, and says so.
    record.mark()
    subprocess.run(["xdotool", "key", "Escape"], check=True)
    record.wait_for("the chooser was cancelled", "Tallowick Shiftover")
    atspi.until("the chooser gone from the application", lambda: not child_named(app, CHOOSER))

    # Chosen through AT-SPI alone: the Accounts list's row of the chooser's table selected, and
    # "Open" pressed; the lists page then names its table and each list's "Remove".
    atspi.press(add)
    chooser = atspi.until("the chooser's window again", lambda: window_named(CHOOSER))
    focus(chooser)
    dialog = atspi.until("the chooser under the application", lambda: child_named(app, CHOOSER))
    files = atspi.until("the chooser's table of files", lambda: atspi.find(dialog, pyatspi.ROLE_TABLE, "Files"))
    (row,) = atspi.until("the Accounts list in the chooser", lambda: row_holding(files, "Accounts.xlsx"))
    files.queryTable().addRowSelection(row)
    atspi.until("the Accounts list selected", lambda: files.queryTable().isRowSelected(row))
    atspi.press(atspi.find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Open"))
    atspi.until("the lists table named", lambda: atspi.find(app, pyatspi.ROLE_TABLE, "Lists added"))
    atspi.until("the list's own \"Remove\"", lambda: atspi.find(app, pyatspi.ROLE_PUSH_BUTTON, "Remove Accounts.xlsx"))
    print("orca test: Orca said what the window showed")


if __name__ == "__main__":
    main()
