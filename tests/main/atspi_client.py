#!/usr/bin/env python3
"""Reads and drives the real program through AT-SPI alone, as a screen reader would: the
Connect page's buttons and fields found by role and name, "Paste from ZARVO" pressed through
its action, both fields read back through the Text interface, "Connect" pressed through its
action, and the lists page's heading found.

    atspi_client.py ADDRESS CODE     (exit 77: pyatspi is missing, the test is skipped)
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
        if app is not None and app.name == APP:
            try:
                # Every answer fresh from the program, never from a cache of this client.
                app.set_cache_mask(pyatspi.Atspi.Cache.NONE)
            except Exception:
                pass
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


def enabled(node):
    return node.getState().contains(pyatspi.STATE_ENABLED)


def main():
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
    print("atspi test: the Connect page was read and driven through AT-SPI alone")


if __name__ == "__main__":
    main()
