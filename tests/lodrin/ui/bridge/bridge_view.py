#!/usr/bin/python3
"""What a screen reader reads, over AT-SPI, of the controls whose reading the user-interface library sets.

Starts a virtual display and the fixture program (AccessibleControls) on it, with Qt's bridge to
assistive technology on, and reads its window through the accessibility registry as a reader does: a
combo box says its label and its choice, and a new choice as a change of its name; a slider with named
stops says the stop; a time field its time. Needs a session bus (the accessibility bus is started on
it), Xvfb, and the Debian packages at-spi2-core and python3-pyatspi.

    bridge_view.py FIXTURE [SANITIZER_SUPPRESSIONS]
"""
import os
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402
import pyatspi  # noqa: E402

LIMIT = 20.0  # seconds for anything to arrive
faults = []


def check(condition, what):
    if not condition:
        faults.append(what)
        print("FAULT: " + what, flush=True)


def wait_for(predicate, limit=LIMIT):
    """Runs the event loop until predicate() holds; its last value."""
    context = GLib.MainContext.default()
    end = time.monotonic() + limit
    while True:
        # (pending() does not tell of the accessibility bus's messages: iterate anyway.)
        while context.iteration(False):
            pass
        value = predicate()
        if value or time.monotonic() > end:
            return value
        time.sleep(0.02)


def start_display():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x600x24", "-nolisten", "tcp"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        number = numbers.readline().strip()
    if not number:
        server.kill()
        sys.exit("Xvfb did not start")
    return server, ":" + number


def find(node, role, depth=0):
    """The first descendant with the role, depth first."""
    if node is None or depth > 12:
        return None
    if node.getRoleName() == role:
        return node
    for child in node:
        found = find(child, role, depth + 1)
        if found is not None:
            return found
    return None


def label_of(node):
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY and relation.getNTargets() > 0:
            return relation.getTarget(0).name
    return None


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def main():
    fixture = sys.argv[1]
    server, display = start_display()
    environment = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                       XDG_RUNTIME_DIR=os.environ.get("XDG_RUNTIME_DIR") or tempfile.mkdtemp())
    # A sanitizer build reads past a string of the X keyboard library (the suppressions file says why).
    if environment.get("ASAN_OPTIONS") and len(sys.argv) > 2:
        environment["ASAN_OPTIONS"] += ":suppressions=" + sys.argv[2]
    program = subprocess.Popen([fixture], env=environment, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        check(program.stdout.readline().strip() == "ready", "the fixture did not start")

        def application():
            for app in pyatspi.Registry.getDesktop(0):
                if app is not None and app.get_process_id() == program.pid:
                    return app
            return None

        app = wait_for(application)
        check(app is not None, "the fixture is not on the accessibility bus")
        if app is None:
            return
        box = wait_for(lambda: find(app, "combo box"))
        slider = find(app, "slider")
        field = find(app, "spin button")
        check(box is not None and slider is not None and field is not None, "controls missing from the tree")
        if box is None or slider is None or field is None:
            return

        # On focus a reader says the label and the choice: the name is the choice, the label a relation.
        check(box.name == "Light", "combo box named %r, not by its choice" % box.name)
        check(label_of(box) == "Appearance", "combo box labelled %r" % label_of(box))
        check(text_of(box) == "Light", "combo box text %r" % text_of(box))
        check(slider.description == "Medium", "slider described %r, not by its stop" % slider.description)
        check(text_of(field) == "22:00", "time field text %r" % text_of(field))
        check(field.queryValue().currentValue == 22 * 3600, "time field value %r" % field.queryValue().currentValue)

        # A new choice: a change of the name to it.
        names = []

        def heard(event):
            if event.type == "object:property-change:accessible-name" and event.source is not None \
                    and event.source.getRoleName() == "combo box":
                names.append(event.any_data)

        # Qt's bridge sends a combo box's new name for a change of its value, while a reader listens
        # to changes of values, as readers do.
        events = ("object:property-change:accessible-name", "object:value-changed")
        pyatspi.Registry.registerEventListener(heard, *events)
        # The fixture learns of the listener from the registry a moment later: the choice changes until
        # one change is heard.
        choices = ["Dark", "Automatic", "Light"]
        told = False
        for attempt in range(10):
            program.stdin.write("next\n")
            program.stdin.flush()
            shown = choices[attempt % 3]
            if wait_for(lambda: shown in names, limit=2.0):
                told = True
                check(text_of(box) == shown, "combo box text %r after the change to %r" % (text_of(box), shown))
                break
        check(told, "no name change to the new choice, heard %r" % names)
        pyatspi.Registry.deregisterEventListener(heard, *events)
    finally:
        program.stdin.close()
        try:
            program.wait(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            program.kill()
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
    sys.exit(1 if faults else 0)
