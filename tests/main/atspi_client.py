#!/usr/bin/env python3
"""Reads and drives the real program through AT-SPI alone, as a screen reader would: the
Connect page's buttons and fields found by role and name, the keyboard moved through Component,
a code typed through EditableText
and the error it brings announced, "Paste from ZARVO" pressed through its action, both fields
read back through the Text interface, "Connect" pressed through its action, and the lists
page's heading found.

    atspi_client.py ADDRESS CODE     (exit 77: pyatspi is missing, the test is skipped)
    atspi_client.py --walk STOP_FILE (a second client walking the tree until STOP_FILE exists)
"""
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


def walk(stop_file):
    """A second client beside the first: walks the whole tree again and again, reading each
    object's role, name and states, while the other drives the window through its pages; it
    holds on to the first button it found all along. Ends when `stop_file` exists."""
    import os
    app = until("the program is on the accessibility bus", application)
    held = until("a button to hold", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "Paste from ZARVO"))
    walks = 0
    deadline = time.monotonic() + 4 * LIMIT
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
    address, code = sys.argv[1], sys.argv[2]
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
    try:
        gone = paste.getState().contains(pyatspi.STATE_DEFUNCT)
    except Exception:
        gone = True
    if not gone:
        fail("a button of the page that was left still answers as if it were there")
    # The file chooser opens while the bridge runs: both share GLib's main loop.
    add = until("the button \"Add files\u2026\"", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "Add files\u2026"))
    press(add)
    print("atspi test: the Connect page was read and driven through AT-SPI alone")


if __name__ == "__main__":
    main()
