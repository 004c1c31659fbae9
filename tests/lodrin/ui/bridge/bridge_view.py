#!/usr/bin/python3
"""What a screen reader reads, over AT-SPI, of the controls whose reading the user-interface library sets.

Starts a virtual display and the fixture program (AccessibleControls) on it, with Qt's bridge to
assistive technology on, and reads its window through the accessibility registry as a reader does: a
combo box says its label and its choice, and a new choice as a change of its name and of its selection,
whose selected item a reader says (while the box has the focus); a slider says what its position stands
for, the name of a stop or a percentage, as its "valuetext" attribute, which a reader says instead of
the number; a time field its time; an element moved to another parent is seen there, also by a reader
that read its parent before (and keeps what it read, as readers do); a window's new title is told as the
name a reader says. Runs on a session bus and a runtime folder of its own, where the
accessibility bus is started and keeps its socket. Needs dbus-daemon, Xvfb, and the Debian packages
at-spi2-core and python3-pyatspi.

    bridge_view.py FIXTURE [SANITIZER_SUPPRESSIONS]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402

pyatspi = None  # imported once the test's own session bus is there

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


def start_session_bus():
    """A session bus and a runtime folder of this test's own, for this process and what it starts.

    On a shared bus other tests' programs would meet the accessibility bus started here, and its socket
    (in the runtime folder, else in the home's cache) would take the name of another one's.
    """
    runtime = tempfile.mkdtemp()
    os.chmod(runtime, 0o700)
    read_end, write_end = os.pipe()
    daemon = subprocess.Popen(
        ["dbus-daemon", "--session", "--nofork", "--print-address=%d" % write_end],
        pass_fds=[write_end], env=dict(os.environ, XDG_RUNTIME_DIR=runtime),
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as lines:
        address = lines.readline().strip()
    if not address:
        daemon.kill()
        sys.exit("dbus-daemon did not start")
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
    os.environ["XDG_RUNTIME_DIR"] = runtime
    return daemon, runtime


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


def find_all(node, role, depth=0):
    """Every descendant with the role, depth first."""
    if node is None or depth > 12:
        return []
    found = [node] if node.getRoleName() == role else []
    for child in node:
        found += find_all(child, role, depth + 1)
    return found


def label_of(node):
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY and relation.getNTargets() > 0:
            return relation.getTarget(0).name
    return None


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def value_text(node):
    node.clearCache()
    return dict(attribute.split(":", 1) for attribute in node.getAttributes()).get("valuetext")


def ancestors(node):
    """The names of the node's ancestors, as its parents tell them."""
    names = []
    parent = node.parent
    while parent is not None and len(names) < 20:
        names.append(parent.name)
        parent = parent.parent
    return names


def as_reader(steps):
    """steps() run inside the registry's event loop, where its client keeps what it read of elements (their
    parents) until an event tells otherwise, as a reader's does; what steps() gives."""
    from gi.repository import Atspi
    given = []

    def run():
        try:
            given.append(steps())
        finally:
            Atspi.event_quit()
        return False

    GLib.idle_add(run)
    Atspi.event_main()
    return given[0] if given else None


def selected_items(node):
    """What a reader hears of a combo box's changed selection: the names of its selected elements."""
    if "Selection" not in pyatspi.listInterfaces(node):
        return None
    selection = node.querySelection()
    return ["%s %s" % (child.getRoleName(), child.name)
            for child in (selection.getSelectedChild(i) for i in range(selection.nSelectedChildren))]


def main():
    global pyatspi
    fixture = sys.argv[1]
    bus, runtime = start_session_bus()
    try:
        import pyatspi as module
        pyatspi = module
        run(fixture)
    finally:
        bus.terminate()
        bus.wait()
        shutil.rmtree(runtime, ignore_errors=True)


def run(fixture):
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
        sliders = {label_of(node): node for node in find_all(app, "slider")}
        slider, percent = sliders.get("Icon size"), sliders.get("Brightness")
        field = find(app, "spin button")
        check(None not in (box, slider, percent, field), "controls missing from the tree")
        if None in (box, slider, percent, field):
            return

        # On focus a reader says the label and the choice: the name is the choice, the label a relation.
        check(box.name == "Light", "combo box named %r, not by its choice" % box.name)
        check(label_of(box) == "Appearance", "combo box labelled %r" % label_of(box))
        check(text_of(box) == "Light", "combo box text %r" % text_of(box))
        interfaces = pyatspi.listInterfaces(box)
        check(all(name in interfaces for name in ("Accessible", "Action", "Component", "Selection", "Text")),
              "combo box interfaces %r" % interfaces)
        # A slider: label, role and what its position stands for, once (its description is not that text).
        check(value_text(slider) == "Medium", "slider value text %r, not its stop" % value_text(slider))
        check(value_text(percent) == "75%", "slider value text %r, not its percentage" % value_text(percent))
        check(slider.queryValue().currentValue == 2, "slider value %r" % slider.queryValue().currentValue)
        check(slider.description != "Medium", "slider described by its stop too")
        check(text_of(field) == "22:00", "time field text %r" % text_of(field))
        check(field.queryValue().currentValue == 22 * 3600, "time field value %r" % field.queryValue().currentValue)

        # A slider moved: the value changes and a reader reads its text anew.
        program.stdin.write("slide\n")
        program.stdin.flush()
        check(wait_for(lambda: value_text(slider) == "Large"), "slider value text %r after the move" % value_text(slider))

        # The box has the focus: its choices are changed where the user is.
        check(wait_for(lambda: box.getState().contains(pyatspi.STATE_FOCUSED)), "the combo box has no focus")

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
                items = selected_items(box)
                check(items == ["list item " + shown], "combo box selects %r after the change to %r" % (items, shown))
                break
        check(told, "no name change to the new choice, heard %r" % names)

        # A choice set away from the focus (as a page is filled) is not one a reader follows.
        program.stdin.write("leave\n")
        program.stdin.flush()
        check(wait_for(lambda: field.getState().contains(pyatspi.STATE_FOCUSED)), "the time field has no focus")
        del names[:]
        program.stdin.write("next\n")
        program.stdin.flush()
        check(wait_for(lambda: names), "no name change to the choice set away from the focus")
        items = selected_items(box)
        check(items == [], "combo box away from the focus selects %r" % items)
        pyatspi.Registry.deregisterEventListener(heard, *events)

        # A new title told: the window's new name, as text a reader says.
        titles = []

        def renamed(event):
            if event.type == "object:property-change:accessible-name" and event.source is not None \
                    and event.source.parent is not None and event.source.parent.getRoleName() == "application":
                titles.append(event.any_data)

        pyatspi.Registry.registerEventListener(renamed, "object:property-change:accessible-name")
        program.stdin.write("rename\n")
        program.stdin.flush()
        check(wait_for(lambda: "Renamed" in titles), "the window's new title is told as %r" % titles)
        pyatspi.Registry.deregisterEventListener(renamed, "object:property-change:accessible-name")

        # A view moved into another group: a reader that read where it was hears where it is.
        moving = find_all(app, "check box")
        check(len(moving) == 1 and "First" in ancestors(moving[0]), "the check box is not in the first group")
        if len(moving) == 1:
            def moved():
                ancestors(moving[0])
                program.stdin.write("move\n")
                program.stdin.flush()
                wait_for(lambda: "Second" in ancestors(moving[0]))
                return ancestors(moving[0])
            seen = as_reader(moved) or []
            check("Second" in seen and "First" not in seen, "a reader finds the moved check box in %r" % seen)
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
