#!/usr/bin/python3
# Chooses an item of a menu Thunar shows, as a screen reader's user does: found by its name over AT-SPI
# among the menu items of the given process, and activated by its own action.
# Usage: thunar_menu.py PID LABEL
import sys
import time

import pyatspi
from gi.repository import GLib

from atspi_tree import descendants

pid = int(sys.argv[1])
label = sys.argv[2]


def find_item():
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        try:
            if app is None or app.get_process_id() != pid:
                continue
            for node in descendants(app):
                if node.getRole() == pyatspi.ROLE_MENU_ITEM and node.name == label:
                    return node
        except GLib.Error:
            pass  # a node that went while it was read
    return None


# The menu registers its items some time after it is drawn.
deadline = time.monotonic() + 30
while time.monotonic() < deadline:
    item = find_item()
    if item is not None:
        action = item.queryAction()
        names = [action.getName(index) for index in range(action.nActions)]
        if "click" not in names:
            print("FAIL: the item %r has no click action, only %r" % (label, names), file=sys.stderr)
            sys.exit(1)
        action.doAction(names.index("click"))
        print("chose %r" % label)
        sys.exit(0)
    time.sleep(0.2)
print("FAIL: Thunar shows no menu item %r" % label, file=sys.stderr)
sys.exit(1)
