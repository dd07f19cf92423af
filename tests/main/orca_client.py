#!/usr/bin/env python3
"""Drives the real program while Orca listens, and checks what Orca says from its debug
record: the Connect page's title when Orca, started after the window, reads it; each control as
Tab reaches it, the error a wrong code brings, the next page's title when it appears, and the
lists chooser's title when it opens; the Accounts list is then chosen in the chooser through
AT-SPI alone. On through a whole move: the titles of the Drive, Check and import, Move and
Finish pages as each appears, the Move page left while Orca reads the long text of "Import
now?", and the error of a key ZARVO stops accepting during the run, spoken after the run's
figures; a new code continues the move to its end.

    orca_client.py ADDRESS CODE ORCA_RECORD SERVER DATA DRIVE
                                              (exit 77: pyatspi is missing, the test is skipped)

SERVER is the substitute server's program and DATA its folder, DRIVE the TaxDome Drive to list.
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


CHOOSER = atspi.LISTS_CHOOSER


def key(name):
    window = subprocess.run(["xdotool", "search", "--name", "^Tallowick Shiftover$"],
                            capture_output=True, text=True).stdout.split()
    if window:
        subprocess.run(["xdotool", "windowfocus", "--sync", window[0]], check=False)
    subprocess.run(["xdotool", "key", name], check=True)


def main():
    address, code, record_path, server, data, drive = sys.argv[1:7]
    record = Record(record_path)
    app = atspi.until("the program is on the accessibility bus", atspi.application)
    # Orca, started after the window, reads it whole: its page is told by its title.
    record.wait_for("Orca came to the open window", "Connect to your ZARVO")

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
    chooser = atspi.until("the chooser's window", lambda: atspi.window_named(CHOOSER))
    atspi.focus(chooser)
    record.wait_for("the lists chooser opened", CHOOSER)
    atspi.until("the chooser under the application", lambda: atspi.child_named(app, CHOOSER))
    # Cancelled: the program's window is in front again, and says so.
    record.mark()
    subprocess.run(["xdotool", "key", "Escape"], check=True)
    record.wait_for("the chooser was cancelled", "Tallowick Shiftover")
    atspi.until("the chooser gone from the application", lambda: not atspi.child_named(app, CHOOSER))

    # Chosen through AT-SPI alone: the Accounts list's row of the chooser's table selected, and
    # "Open" pressed; the lists page then names its table and each list's "Remove".
    dialog = atspi.open_chooser(app, add, CHOOSER)
    atspi.choose_rows(app, dialog, CHOOSER, ["Accounts.xlsx"], "Open")
    atspi.until("the lists table named", lambda: atspi.find(app, pyatspi.ROLE_TABLE, "Lists added"))
    atspi.until("the list's own \"Remove\"", lambda: atspi.find(app, pyatspi.ROLE_PUSH_BUTTON, "Remove Accounts.xlsx"))
    whole_move(app, record, server, data, drive)
    print("orca test: Orca said what the window showed")


def whole_move(app, record, server, data, drive):
    record.mark()
    atspi.press(atspi.enabled_button(app, "Next"))
    record.wait_for("the Drive page appeared", "TaxDome Drive heading")
    field = atspi.until("the drive's field", lambda: atspi.find(app, pyatspi.ROLE_ENTRY, "Where is TaxDome Drive?"))
    field.queryEditableText().setTextContents(drive)
    atspi.until("the drive's folder read back", lambda: atspi.text_of(field) == drive)
    atspi.press(atspi.enabled_button(app, "List the files"))
    next_step = atspi.enabled_button(app, "Next")
    record.mark()
    atspi.press(next_step)
    record.wait_for("the Check and import page appeared", "Check and import heading")
    page_import = atspi.decide_all(app)

    # "Import now?" is read, a long text; "Import" is pressed as soon as Orca begins it, and
    # the Move page's title is spoken all the same.
    record.mark()
    dialog = atspi.ask_to_import(app, page_import)
    record.wait_for("\"Import now?\" opened", "Import now?")
    record.mark()
    atspi.confirm_import(dialog)
    record.wait_for("the Move page appeared", "Moving the documents")

    # The run's figures are told as they change; the key refused in the middle of the run
    # (the server stops accepting it as an upload arrives) is told all the same, and after them.
    figures = record.wait_for("the run's figures", " brought over (")
    error = record.wait_for("the key refused during the run", "ZARVO does not accept this app's key any more")
    said = record.spoken()
    if said.index(next(s for s in said if figures in s)) > said.index(next(s for s in said if error in s)):
        atspi.fail("the error was spoken before any figure of the run")

    # A new code: the move goes on from where it stopped, to the check and the end.
    record.mark()
    atspi.press(atspi.enabled_button(app, "Connect again"))
    record.wait_for("the Connect page again", "Connect to your ZARVO")
    code = subprocess.run([server, "issue-code", "--data", data], check=True, capture_output=True,
                          text=True).stdout.split()[-1]
    code_field = atspi.until("the code field", lambda: atspi.find(app, pyatspi.ROLE_ENTRY, "Connection code"))
    code_field.queryEditableText().setTextContents(code)
    atspi.press(atspi.enabled_button(app, "Connect"))
    atspi.press(atspi.enabled_button(app, "Continue it"))
    listing = atspi.enabled_button(app, "List the files")
    record.mark()
    atspi.press(listing)
    record.wait_for("the check's page appeared", "Check that everything is there heading")
    leave = atspi.find(app, pyatspi.ROLE_CHECK_BOX, "Leave these files in TaxDome and finish")
    if leave is not None:
        atspi.press(leave, leave.queryAction().getName(0))
    record.mark()
    atspi.press(atspi.enabled_button(app, "Finish"))
    record.wait_for("the Finish page appeared", "Your shiftover is finished heading")


if __name__ == "__main__":
    main()
