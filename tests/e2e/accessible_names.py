#!/usr/bin/env python3
# Reads WEMBLE's window through AT-SPI, as a screen reader does, and checks that it is a frame, what the bars
# and the file label say, and that the bars are values to read, not controls to adjust.
# Usage: accessible_names.py PID LABEL_NAME   (LABEL_NAME: what the label must be heard as; "" at rest)
import re
import sys
import time

import pyatspi
from gi.repository import GLib

from atspi_tree import descendants

pid = int(sys.argv[1])
label_name = sys.argv[2]

# What a listener must hear, control by control: the role it is found by, its name and its description.
expected = [
    (pyatspi.ROLE_PROGRESS_BAR, "Reading", "How much of the file under way has been read"),
    (pyatspi.ROLE_PROGRESS_BAR, "Writing", "How much of its .gz has been written"),
    (pyatspi.ROLE_LABEL, label_name, "The file under way"),
]


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def application():
    # Found by its name, as a screen reader lists it; the process it belongs to tells it from a stray one.
    # The program registers once its bridge is up, which comes some time after its window.
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            try:
                if app is not None and app.name == "WEMBLE":
                    if app.get_process_id() != pid:
                        fail("the application WEMBLE on the bus is process %d, not %d" % (app.get_process_id(), pid))
                    return app
            except GLib.Error:
                pass  # an application that left while it was listed
        time.sleep(0.2)
    fail("no application WEMBLE on the accessibility bus")


def main_window(app):
    for window in descendants(app):
        if window.getRole() in (pyatspi.ROLE_FRAME, pyatspi.ROLE_WINDOW) and window.name == "WEMBLE":
            return window
    # A window whose title shows progress is still the one holding the bars.
    for window in descendants(app):
        if any(node.getRole() == pyatspi.ROLE_PROGRESS_BAR for node in descendants(window)):
            return window
    fail("no window of WEMBLE holds the progress bars")


app = application()
print("application on the bus: %r, process %d" % (app.name, app.get_process_id()))
window = main_window(app)
# A top-level window is a frame to a screen reader: it announces it, and lists it among the desktop's windows.
if window.getRole() != pyatspi.ROLE_FRAME:
    fail("the window holding the bars is a %s, not a frame" % window.getRoleName())
nodes = list(descendants(window))
heard = [(node.getRole(), node.name, node.description) for node in nodes]
for node in nodes:
    print("  %s: name %r, description %r" % (node.getRoleName(), node.name, node.description))

for role, name, description in expected:
    # Found by role and description, so that a name taken away shows as a wrong name, not as a control gone.
    matches = [node for node in heard if node[0] == role and node[2] == description]
    if len(matches) != 1:
        fail("%d controls of role %s describe themselves as %r" % (len(matches), role.value_nick, description))
    if matches[0][1] != name:
        fail("the control described as %r is named %r, not %r" % (description, matches[0][1], name))

def actions(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(index) for index in range(action.nActions)]


# A bar the user cannot move must offer nothing that moves it ("increase", "decrease" or any other), and
# still tell how far it is, as the text it shows: "0%" at rest, a percentage with a file under way.
for node in nodes:
    if node.getRole() != pyatspi.ROLE_PROGRESS_BAR:
        continue
    offered = actions(node)
    if offered:
        fail("the bar %r offers the actions %r" % (node.name, offered))
    if not node.getState().contains(pyatspi.STATE_READ_ONLY):
        fail("the bar %r is not read-only" % node.name)
    try:
        text = node.queryText()
        value = text.getText(0, text.characterCount)
    except NotImplementedError:
        fail("the bar %r tells no value" % node.name)
    if not re.fullmatch(r"\d+%", value) or (label_name == "" and value != "0%"):
        fail("the bar %r tells its value as %r" % (node.name, value))
    print("  the bar %r: value %r, no actions" % (node.name, value))
print("PASS: the bars and the file label are heard by name and description, the bars as values to read")
