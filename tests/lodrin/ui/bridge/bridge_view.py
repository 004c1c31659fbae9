#!/usr/bin/python3
"""What a screen reader reads, over AT-SPI, of the controls whose reading the user-interface library sets,
and what any client on the accessibility bus can make of them.

Starts a virtual display and the fixture program (AccessibleControls) on it, with Qt's bridge to
assistive technology on, and runs one of two scenarios on its window:

  reading: reads the window through the accessibility registry as a reader does: a combo box says its
      label and its choice, and a new choice as a change of its name and of its selection, whose selected
      item a reader says (while the box has the focus); a slider says what its position stands for, the
      name of a stop or a percentage, as its "valuetext" attribute, which a reader says instead of the
      number; a time field its time; an element moved to another parent is seen there, also by a reader
      that read its parent before (and keeps what it read, as readers do); a window's new title is told as
      the name a reader says.
  calls: calls the program's elements on the accessibility bus as any client may: every property of an
      element at once (Properties.GetAll, as busctl's introspect asks), a property read or written without
      its arguments or with others, methods without theirs, a child past the last, calls the bridge would
      leave unanswered: answered and the program alive; a value, an action, a text or a selection asked
      of a control that the user cannot change (disabled, read-only, hidden, behind a sheet) is refused and
      the control keeps what it had, and one the user can change takes it; numbers as large and as small as
      a call carries are answered at once, within what the element holds, and a value that is not a
      finite number is refused.

Runs on a session bus and a runtime folder of its own, where the accessibility bus is started and keeps
its socket. Needs dbus-daemon, Xvfb, busctl (systemd), and the Debian packages at-spi2-core and
python3-pyatspi.

    bridge_view.py reading|calls FIXTURE [SANITIZER_SUPPRESSIONS]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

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
    scenario, fixture = {"reading": reading, "calls": calls}[sys.argv[1]], sys.argv[2]
    bus, runtime = start_session_bus()
    try:
        import pyatspi as module
        pyatspi = module
        run(scenario, fixture)
    finally:
        bus.terminate()
        bus.wait()
        shutil.rmtree(runtime, ignore_errors=True)


def run(scenario, fixture):
    server, display = start_display()
    environment = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                       XDG_RUNTIME_DIR=os.environ.get("XDG_RUNTIME_DIR") or tempfile.mkdtemp())
    # A sanitizer build reads past a string of the X keyboard library (the suppressions file says why).
    if environment.get("ASAN_OPTIONS") and len(sys.argv) > 3:
        environment["ASAN_OPTIONS"] += ":suppressions=" + sys.argv[3]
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
        if app is not None:
            scenario(program, app)
    finally:
        program.stdin.close()
        try:
            program.wait(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            program.kill()
        server.terminate()
        server.wait()


def tell(program, command):
    program.stdin.write(command + "\n")
    program.stdin.flush()


def reading(program, app):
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
    tell(program, "slide")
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
        tell(program, "next")
        shown = choices[attempt % 3]
        if wait_for(lambda: shown in names, limit=2.0):
            told = True
            check(text_of(box) == shown, "combo box text %r after the change to %r" % (text_of(box), shown))
            items = selected_items(box)
            check(items == ["list item " + shown], "combo box selects %r after the change to %r" % (items, shown))
            # The selected item is told selected by its own index (in its list) alone.
            selection = box.querySelection()
            told_selected = [i for i in (-1, 0, 1, 2) if selection.isChildSelected(i)]
            check(told_selected == [["Light", "Dark", "Automatic"].index(shown)],
                  "combo box tells children %r selected with %r chosen" % (told_selected, shown))
            break
    check(told, "no name change to the new choice, heard %r" % names)

    # A choice set away from the focus (as a page is filled) is not one a reader follows.
    tell(program, "leave")
    check(wait_for(lambda: field.getState().contains(pyatspi.STATE_FOCUSED)), "the time field has no focus")
    del names[:]
    tell(program, "next")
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
    tell(program, "rename")
    check(wait_for(lambda: "Renamed" in titles), "the window's new title is told as %r" % titles)
    pyatspi.Registry.deregisterEventListener(renamed, "object:property-change:accessible-name")

    # A view moved into another group: a reader that read where it was hears where it is.
    moving = [node for node in find_all(app, "check box") if node.name == "Moving"]
    check(len(moving) == 1 and "First" in ancestors(moving[0]), "the check box is not in the first group")
    if len(moving) == 1:
        def moved():
            ancestors(moving[0])
            tell(program, "move")
            wait_for(lambda: "Second" in ancestors(moving[0]))
            return ancestors(moving[0])
        seen = as_reader(moved) or []
        check("Second" in seen and "First" not in seen, "a reader finds the moved check box in %r" % seen)


PROPERTIES = "org.freedesktop.DBus.Properties"
ATSPI = "org.a11y.atspi."
ROOT = "/org/a11y/atspi/accessible/root"
INVALID_ARGS = "org.freedesktop.DBus.Error.InvalidArgs"
ACCESS_DENIED = "org.freedesktop.DBus.Error.AccessDenied"


class Client:
    """A plain client of the accessibility bus, as busctl or any program is: it calls the program's
    elements with the arguments it chooses. An answer is its values (a tuple), an error its D-Bus name."""

    def __init__(self, pid):
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                         None, Gio.DBusCallFlags.NONE, int(LIMIT * 1000), None).unpack()[0]
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        self.connection = Gio.DBusConnection.new_for_address_sync(self.address, flags, None, None)
        daemon = ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus")
        self.program = next((name for name in self.ask(*daemon, "ListNames")[0] if name.startswith(":")
                             and self.ask(*daemon, "GetConnectionUnixProcessID", "s", name) == (pid,)), None)

    def ask(self, destination, path, interface, method, signature="", *values):
        parameters = GLib.Variant("(%s)" % signature, values) if signature else None
        try:
            return self.connection.call_sync(destination, path, interface, method, parameters, None,
                                             Gio.DBusCallFlags.NONE, int(LIMIT * 1000), None).unpack()
        except GLib.Error as error:
            return Gio.DBusError.get_remote_error(error) or error.message

    def call(self, path, interface, method, signature="", *values):
        return self.ask(self.program, path, interface, method, signature, *values)

    def value(self, node):
        answer = self.call(node.path, PROPERTIES, "Get", "ss", ATSPI + "Value", "CurrentValue")
        return answer[0] if isinstance(answer, tuple) else answer

    def set_value(self, node, number):
        value = number if isinstance(number, GLib.Variant) else GLib.Variant("d", number)
        return self.call(node.path, PROPERTIES, "Set", "ssv", ATSPI + "Value", "CurrentValue", value)

    def text(self, node):
        answer = self.call(node.path, ATSPI + "Text", "GetText", "ii", 0, -1)
        return answer[0] if isinstance(answer, tuple) else answer


def labelled(app, role, label):
    return next((node for node in find_all(app, role) if label in (label_of(node), node.name)), None)


def calls(program, app):
    client = Client(program.pid)
    check(client.program is not None, "the fixture has no name on the accessibility bus")
    box = wait_for(lambda: labelled(app, "combo box", "Appearance"))
    slider, field = labelled(app, "slider", "Icon size"), labelled(app, "spin button", "From")
    check(None not in (box, slider, field), "controls missing from the tree")
    if None in (box, slider, field) or client.program is None:
        return
    items = box[0]
    elements = (("the application", ROOT), ("a combo box", box.path), ("a slider", slider.path))

    # Every property of an element at once, of an interface it has, one it has not, or all (none).
    for what, path in elements:
        for interface in ("Accessible", "Value", "Selection", "Action", "Application", "Unknown", ""):
            name = ATSPI + interface if interface else ""
            answer = client.call(path, PROPERTIES, "GetAll", "s", name)
            check(isinstance(answer, tuple) and isinstance(answer[0], dict),
                  "GetAll(%r) of %s answered %r" % (name, what, answer))
    everything = client.call(box.path, PROPERTIES, "GetAll", "s", "")
    check(isinstance(everything, tuple) and everything[0].get("Name") == "Light"
          and everything[0].get("NSelectedChildren") == 0, "every property of the combo box: %r" % (everything,))
    values = client.call(slider.path, PROPERTIES, "GetAll", "s", ATSPI + "Value")
    check(isinstance(values, tuple) and values[0].get("CurrentValue") == 2.0 and values[0].get("MaximumValue") == 3.0,
          "the slider's value properties: %r" % (values,))
    introspected = subprocess.run(["busctl", "--address=" + client.address, "introspect", client.program, ROOT],
                                  capture_output=True, text=True, timeout=LIMIT)
    check(introspected.returncode == 0 and ATSPI + "Application" in introspected.stdout,
          "busctl introspect of the application: status %d, %s" % (introspected.returncode, introspected.stderr))

    # Arguments missing or of other types than the method's: an error, for the root, elements, a path of
    # no element.
    malformed = (
        (PROPERTIES, "Get", "s", ATSPI + "Value"),
        (PROPERTIES, "Get", ""),
        (PROPERTIES, "Get", "ii", 1, 2),
        (PROPERTIES, "Set", "ss", ATSPI + "Value", "CurrentValue"),
        (PROPERTIES, "Set", ""),
        (PROPERTIES, "GetAll", ""),
        (PROPERTIES, "GetAll", "i", 1),
        (PROPERTIES, "Get", "ss", ATSPI + "Text", "BoundedRanges"),
        (ATSPI + "Accessible", "GetChildAtIndex", ""),
        (ATSPI + "Action", "DoAction", ""),
        (ATSPI + "Action", "GetName", "s", "press"),
        (ATSPI + "Text", "GetText", "i", 0),
        (ATSPI + "Value", "SetCurrentValue", ""),
        (ATSPI + "Component", "GetExtents", ""),
        (ATSPI + "Selection", "IsChildSelected", ""),
    )
    for what, path in elements + (("a list", items.path), ("no element", ROOT[:-len("root")] + "4242")):
        for interface, method, signature, *values in malformed:
            answer = client.call(path, interface, method, signature, *values)
            expected = (INVALID_ARGS,) if what != "no element" else (INVALID_ARGS, "org.freedesktop.DBus.Error.UnknownObject",
                                                                     "org.freedesktop.DBus.Error.UnknownMethod")
            check(answer in expected, "%s.%s(%s) of %s answered %r" % (interface, method, signature, what, answer))
    # Cells that are not there, and a table's calls to an item of it.
    for path, interface, method, signature, *values in (
            (items.path, ATSPI + "Table", "IsSelected", "ii", 99, 0),
            (items.path, ATSPI + "Table", "GetRowHeader", "i", 99),
            (items.path, ATSPI + "Table", "GetRowColumnExtentsAtIndex", "i", 99),
            (items[0].path, ATSPI + "Table", "GetNRows", ""),
            (items[0].path, PROPERTIES, "Get", "ss", ATSPI + "Table", "NRows")):
        answer = client.call(path, interface, method, signature, *values)
        check(isinstance(answer, str) and answer.startswith("org.freedesktop.DBus.Error."),
              "%s.%s%r of the list answered %r" % (interface, method, tuple(values), answer))
    # What the bridge would answer with an element that is not there, or not at all, which leaves the
    # caller waiting: a child past the last is none; the application's Id set is answered, and taken only
    # as a number; the ranges of text in an area are refused.
    notes = labelled(app, "filler", "Notes")
    check(notes is not None, "the scroll area is missing from the tree")
    for what, path in elements + (("a scroll area", notes.path if notes else ROOT),):
        answer = client.call(path, ATSPI + "Accessible", "GetChildAtIndex", "i", 99)
        check(isinstance(answer, tuple) and answer[0][1] == "/org/a11y/atspi/null",
              "the hundredth child of %s: %r" % (what, answer))
    application_id = client.call(ROOT, PROPERTIES, "Get", "ss", ATSPI + "Application", "Id")
    check(isinstance(application_id, tuple), "the application's Id: %r" % (application_id,))
    if isinstance(application_id, tuple):
        for value, expected in ((GLib.Variant("s", "x"), INVALID_ARGS), (GLib.Variant("i", application_id[0]), ())):
            answer = client.call(ROOT, PROPERTIES, "Set", "ssv", ATSPI + "Application", "Id", value)
            check(answer == expected, "the application's Id set to %s answered %r" % (value, answer))
    answer = client.call(field.path, ATSPI + "Text", "GetBoundedRanges", "iiiiuuu", 0, 0, 50, 50, 0, 0, 0)
    check(answer == "org.freedesktop.DBus.Error.NotSupported", "text ranges by area answered %r" % (answer,))
    check(program.poll() is None, "the fixture ended (status %r)" % program.poll())
    check(isinstance(client.call(ROOT, ATSPI + "Accessible", "GetChildren"), tuple), "the application does not answer")

    # Controls the user cannot change: refused, and they keep what they had.
    volume, until = labelled(app, "slider", "Volume"), labelled(app, "spin button", "Until")
    quiet, accent = labelled(app, "check box", "Quiet"), labelled(app, "combo box", "Accent")
    nickname, code = labelled(app, "text", "Nickname"), labelled(app, "text", "Code")
    level, start = labelled(app, "slider", "Level"), labelled(app, "spin button", "Start")
    switch = labelled(app, "check box", "Hidden switch")
    locked = (volume, until, quiet, accent, nickname, code, level, start, switch)
    check(None not in locked, "locked controls missing from the tree: %r" % (locked,))
    if None in locked:
        return
    # A text field's text is one run without attributes, which a reader joins into what it says of a
    # selection (Qt gives each offset an empty run of its own, and a selection was said one letter short).
    for method, signature, values in (("GetAttributeRun", "ib", (1, False)), ("GetAttributes", "i", (1,))):
        answer = client.call(code.path, ATSPI + "Text", method, signature, *values)
        check(answer == ({}, 0, 4), "the attribute run of a text field's text: %s answered %r" % (method, answer))
    tell(program, "hide")

    def showing(node):
        node.clearCache()
        return node.getState().contains(pyatspi.STATE_SHOWING)

    check(wait_for(lambda: not showing(level) and not showing(switch)), "the hidden group is still shown")
    for what, node, number in (("a disabled slider", volume, 20), ("a disabled time field", until, 3600),
                               ("a hidden slider", level, 0), ("a hidden time field", start, 3600)):
        before = client.value(node)
        answer = client.set_value(node, number)
        check(answer == ACCESS_DENIED, "setting %s answered %r" % (what, answer))
        check(client.value(node) == before, "%s took %r (was %r)" % (what, client.value(node), before))
    for what, node in (("a disabled check box", quiet), ("a hidden check box", switch), ("a disabled combo box", accent),
                       ("a choice in a disabled combo box's list", accent[0][1])):
        answer = client.call(node.path, ATSPI + "Action", "DoAction", "i", 0)
        check(answer == (False,), "the action of %s answered %r" % (what, answer))
        node.clearCache()
        state = node.getState()
        check(not state.contains(pyatspi.STATE_CHECKED) and not state.contains(pyatspi.STATE_EXPANDED),
              "the action of %s was done" % what)
    answer = client.call(accent.path, ATSPI + "Selection", "SelectChild", "i", 1)
    check(answer == (False,) and client.text(accent) == "Blue", "a disabled combo box chose %r" % client.text(accent))
    for what, node, shown in (("a disabled text field", nickname, "Kim"), ("a read-only text field", code, "4711")):
        answer = client.call(node.path, ATSPI + "EditableText", "SetTextContents", "s", "Changed")
        check(answer == (False,) and client.text(node) == shown, "%s took the text %r" % (what, client.text(node)))
    # A text is copied to the clipboard where the user could select it: not from a disabled field.
    for what, node, expected in (("a disabled text field", nickname, (False,)), ("a read-only text field", code, (True,))):
        answer = client.call(node.path, ATSPI + "EditableText", "CopyText", "ii", 0, 2)
        check(answer == expected, "copying the text of %s answered %r" % (what, answer))
    answer = client.call(volume.path, ATSPI + "Component", "GrabFocus")
    check(answer == (False,), "a disabled slider took the focus: %r" % (answer,))

    numbers(client, program, app, items)
    behind_a_sheet(client, program, app, slider)
    # A point in the window of a text field that is in no window is at no offset of its text.
    tell(program, "away")
    away = "/org/a11y/atspi/accessible/" + program.stdout.readline().strip()
    for coordinates, expected in ((1, (-1,)), (0, ANSWERED)):
        answer = client.call(away, ATSPI + "Text", "GetOffsetAtPoint", "iiu", 0, 0, coordinates)
        check(isinstance(answer, tuple) and (expected is ANSWERED or answer == expected),
              "a point in a text field in no window (coordinates %d) answered %r" % (coordinates, answer))
    check(program.poll() is None, "the fixture ended (status %r)" % program.poll())

    # Controls the user can change take what is asked, as they did.
    for what, node, number in (("a slider", slider, 1), ("a time field", field, 3600)):
        answer = client.set_value(node, number)
        check(answer == () and wait_for(lambda: client.value(node) == number),
              "setting %s to %r answered %r, reads %r" % (what, number, answer, client.value(node)))
    check(program.poll() is None, "the fixture ended (status %r)" % program.poll())


def resident(pid):
    """The program's resident memory in MiB."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0


ANSWERED = object()  # any answer but an error


def numbers(client, program, app, items):
    """Numbers as large and as small as a call carries, where the bridge loops over a span of text,
    allocates by a length or reads a table past its cells: each call is answered at once, within what the
    element holds, and memory stays flat."""
    search = labelled(app, "text", "Search")
    slider, field = labelled(app, "slider", "Icon size"), labelled(app, "spin button", "From")
    check(None not in (search, slider, field), "the search field, slider or time field is missing from the tree")
    if None in (search, slider, field):
        return
    high, low = 2 ** 31 - 1, -2 ** 31
    whole = client.call(search.path, ATSPI + "Text", "GetRangeExtents", "iiu", 0, -1, 0)
    check(isinstance(whole, tuple), "the extents of the search field's text: %r" % (whole,))
    text, editable, table = ATSPI + "Text", ATSPI + "EditableText", ATSPI + "Table"
    cases = (
        # (what, node, interface, method, signature, values, answer, the search field's text afterwards)
        ("a span to the largest offset", search, text, "GetRangeExtents", "iiu", (0, high, 0), whole, "general"),
        ("a span from the smallest offset", search, text, "GetRangeExtents", "iiu", (low, high, 0), whole, "general"),
        ("a span from the smallest offset to 2", search, text, "GetRangeExtents", "iiu", (low, 2, 0), ANSWERED,
         "general"),
        ("the text of the widest span", search, text, "GetText", "ii", (low, high), ("general",), "general"),
        ("the text at the largest offset", search, text, "GetTextAtOffset", "iu", (high, 0), ANSWERED, "general"),
        ("a character's extents past the end", search, text, "GetCharacterExtents", "iu", (high, 0), ANSWERED,
         "general"),
        ("an attribute run before the start", search, text, "GetAttributeRun", "ib", (low, False), ANSWERED, "general"),
        ("the caret past the end", search, text, "SetCaretOffset", "i", (high,), (True,), "general"),
        ("the widest selection", search, text, "SetSelection", "iii", (0, low, high), (True,), "general"),
        ("a selection added backwards", search, text, "AddSelection", "ii", (high, low), ANSWERED, "general"),
        ("the widest span copied", search, editable, "CopyText", "ii", (low, high), (True,), "general"),
        ("an empty text of the largest length", search, editable, "InsertText", "isi", (0, "", high), (True,),
         "general"),
        ("a text of a length it has not", search, editable, "InsertText", "isi", (0, "ab", 5), (True,), "abgeneral"),
        ("a text at the largest offset", search, editable, "InsertText", "isi", (high, "!", 1), (True,),
         "abgeneral!"),
        ("a span deleted from before the start", search, editable, "DeleteText", "ii", (low, 2), (True,),
         "general!"),
        ("a table's row at the largest index", items, table, "GetRowAtIndex", "i", (high,), INVALID_ARGS, None),
        ("a table's cell at the smallest row", items, table, "GetAccessibleAt", "ii", (low, 0), INVALID_ARGS, None),
        ("a table's row selected past the last", items, table, "AddRowSelection", "i", (high,), INVALID_ARGS, None),
        ("a table's column description", items, table, "GetColumnDescription", "i", (low,), INVALID_ARGS, None),
        ("a table's cell by index", items, table, "GetRowColumnExtentsAtIndex", "i", (high,), INVALID_ARGS, None),
    )
    before = resident(program.pid)
    for what, node, interface, method, signature, values, expected, afterwards in cases:
        started = time.monotonic()
        answer = client.call(node.path, interface, method, signature, *values)
        took = time.monotonic() - started
        answered = isinstance(answer, tuple) if expected is ANSWERED else answer == expected
        check(answered and took < LIMIT / 2, "%s: %s.%s%r answered %r in %.1f s" % (
            what, interface, method, values, answer, took))
        if afterwards is not None:
            check(client.text(search) == afterwards, "%s: the search field holds %r" % (what, client.text(search)))
        if program.poll() is not None:
            check(False, "%s ended the program (status %r)" % (what, program.poll()))
            return
    # A value that is not a finite number, or not sent as one, is refused, where the user could set one.
    for what, node in (("a slider", slider), ("a time field", field)):
        for number in (float("nan"), float("inf"), float("-inf"), GLib.Variant("s", "1"), GLib.Variant("b", True)):
            kept = client.value(node)
            answer = client.set_value(node, number)
            check(answer == INVALID_ARGS and client.value(node) == kept,
                  "%s set to %r answered %r, reads %r (was %r)" % (what, number, answer, client.value(node), kept))
    grown = resident(program.pid) - before
    check(grown < 64, "the program's memory grew by %.0f MiB answering them" % grown)
    look_ups(client, program, search, labelled(app, "combo box", "Appearance"))


LOOK_UPS = ("GetTextAtOffset", "GetTextBeforeOffset", "GetTextAfterOffset")
# What a reader gets at an offset of a text, as a GTK 3 entry answers: for a text and an offset, the unit of
# text at the offset, before it and after it (LOOK_UPS), each by boundary type 0-6 (a character; a word's
# start, its end; a sentence's start, its end; a line's start, its end), as (unit, start, end).
ANSWERS = {
    ("ab cd", 0): ((("a", 0, 1), ("ab ", 0, 3), ("ab", 0, 2)) + (("ab cd", 0, 5),) * 4,
                   (("", 0, 0),) * 7,
                   (("b", 1, 2), ("cd", 3, 5), (" cd", 2, 5)) + (("", 5, 5),) * 4),
    ("ab cd", 1): ((("b", 1, 2), ("ab ", 0, 3), ("ab", 0, 2)) + (("ab cd", 0, 5),) * 4,
                   (("a", 0, 1),) + (("", 0, 0),) * 6,
                   ((" ", 2, 3), ("cd", 3, 5), (" cd", 2, 5)) + (("", 5, 5),) * 4),
    ("ab cd", 2): (((" ", 2, 3), ("ab ", 0, 3), (" cd", 2, 5)) + (("ab cd", 0, 5),) * 4,
                   (("b", 1, 2), ("", 0, 0), ("ab", 0, 2)) + (("", 0, 0),) * 4,
                   (("c", 3, 4), ("cd", 3, 5)) + (("", 5, 5),) * 5),
    ("ab cd", 3): ((("c", 3, 4), ("cd", 3, 5), (" cd", 2, 5)) + (("ab cd", 0, 5),) * 4,
                   ((" ", 2, 3), ("ab ", 0, 3), ("ab", 0, 2)) + (("", 0, 0),) * 4,
                   (("d", 4, 5),) + (("", 5, 5),) * 6),
    ("ab cd", 4): ((("d", 4, 5), ("cd", 3, 5), (" cd", 2, 5)) + (("ab cd", 0, 5),) * 4,
                   (("c", 3, 4), ("ab ", 0, 3), ("ab", 0, 2)) + (("", 0, 0),) * 4,
                   (("", 5, 5),) * 7),
    ("ab cd", 5): ((("", 5, 5), ("cd", 3, 5), ("", 5, 5), ("ab cd", 0, 5), ("", 5, 5), ("ab cd", 0, 5), ("ab cd", 0, 5)),
                   (("d", 4, 5), ("ab ", 0, 3), (" cd", 2, 5), ("", 0, 0), ("ab cd", 0, 5), ("", 0, 0), ("", 0, 0)),
                   (("", 5, 5),) * 7),
    (" ab", 0): (((" ", 0, 1), (" ", 0, 1), (" ab", 0, 3), (" ", 0, 1), (" ab", 0, 3), (" ab", 0, 3), (" ab", 0, 3)),
                 (("", 0, 0),) * 7,
                 (("a", 1, 2), ("ab", 1, 3), ("", 3, 3), ("ab", 1, 3), ("", 3, 3), ("", 3, 3), ("", 3, 3))),
    (" ab", 1): ((("a", 1, 2), ("ab", 1, 3), (" ab", 0, 3), ("ab", 1, 3)) + ((" ab", 0, 3),) * 3,
                 ((" ", 0, 1), (" ", 0, 1), ("", 0, 0), (" ", 0, 1)) + (("", 0, 0),) * 3,
                 (("b", 2, 3),) + (("", 3, 3),) * 6),
    (" ab", 2): ((("b", 2, 3), ("ab", 1, 3), (" ab", 0, 3), ("ab", 1, 3)) + ((" ab", 0, 3),) * 3,
                 (("a", 1, 2), (" ", 0, 1), ("", 0, 0), (" ", 0, 1)) + (("", 0, 0),) * 3,
                 (("", 3, 3),) * 7),
    (" ab", 3): ((("", 3, 3), ("ab", 1, 3), ("", 3, 3), ("ab", 1, 3), ("", 3, 3), (" ab", 0, 3), (" ab", 0, 3)),
                 (("b", 2, 3), (" ", 0, 1), (" ab", 0, 3), (" ", 0, 1), (" ab", 0, 3), ("", 0, 0), ("", 0, 0)),
                 (("", 3, 3),) * 7),
    ("a. B.", 0): ((("a", 0, 1), ("a. ", 0, 3), ("a", 0, 1), ("a. ", 0, 3), ("a.", 0, 2), ("a. B.", 0, 5), ("a. B.", 0, 5)),
                   (("", 0, 0),) * 7,
                   ((".", 1, 2), ("B.", 3, 5), (". B", 1, 4), ("B.", 3, 5), (" B.", 2, 5), ("", 5, 5), ("", 5, 5))),
    ("a. B.", 1): (((".", 1, 2), ("a. ", 0, 3), (". B", 1, 4), ("a. ", 0, 3), ("a.", 0, 2), ("a. B.", 0, 5), ("a. B.", 0, 5)),
                   (("a", 0, 1), ("", 0, 0), ("a", 0, 1)) + (("", 0, 0),) * 4,
                   ((" ", 2, 3), ("B.", 3, 5), (".", 4, 5), ("B.", 3, 5), (" B.", 2, 5), ("", 5, 5), ("", 5, 5))),
    ("a. B.", 2): (((" ", 2, 3), ("a. ", 0, 3), (". B", 1, 4), ("a. ", 0, 3), (" B.", 2, 5), ("a. B.", 0, 5), ("a. B.", 0, 5)),
                   ((".", 1, 2), ("", 0, 0), ("a", 0, 1), ("", 0, 0), ("a.", 0, 2), ("", 0, 0), ("", 0, 0)),
                   (("B", 3, 4), ("B.", 3, 5), (".", 4, 5), ("B.", 3, 5)) + (("", 5, 5),) * 3),
    ("a. B.", 3): ((("B", 3, 4), ("B.", 3, 5), (". B", 1, 4), ("B.", 3, 5), (" B.", 2, 5), ("a. B.", 0, 5), ("a. B.", 0, 5)),
                   ((" ", 2, 3), ("a. ", 0, 3), ("a", 0, 1), ("a. ", 0, 3), ("a.", 0, 2), ("", 0, 0), ("", 0, 0)),
                   ((".", 4, 5), ("", 5, 5), (".", 4, 5)) + (("", 5, 5),) * 4),
    ("a. B.", 4): (((".", 4, 5), ("B.", 3, 5), (".", 4, 5), ("B.", 3, 5), (" B.", 2, 5), ("a. B.", 0, 5), ("a. B.", 0, 5)),
                   (("B", 3, 4), ("a. ", 0, 3), (". B", 1, 4), ("a. ", 0, 3), ("a.", 0, 2), ("", 0, 0), ("", 0, 0)),
                   (("", 5, 5),) * 7),
    ("a. B.", 5): ((("", 5, 5), ("B.", 3, 5), (".", 4, 5), ("B.", 3, 5), ("", 5, 5), ("a. B.", 0, 5), ("a. B.", 0, 5)),
                   ((".", 4, 5), ("a. ", 0, 3), (". B", 1, 4), ("a. ", 0, 3), (" B.", 2, 5), ("", 0, 0), ("", 0, 0)),
                   (("", 5, 5),) * 7),
    ("Light", 0): ((("L", 0, 1),) + (("Light", 0, 5),) * 6,
                   (("", 0, 0),) * 7,
                   (("i", 1, 2),) + (("", 5, 5),) * 6),
    ("Light", 1): ((("i", 1, 2),) + (("Light", 0, 5),) * 6,
                   (("L", 0, 1),) + (("", 0, 0),) * 6,
                   (("g", 2, 3),) + (("", 5, 5),) * 6),
    ("Light", 2): ((("g", 2, 3),) + (("Light", 0, 5),) * 6,
                   (("i", 1, 2),) + (("", 0, 0),) * 6,
                   (("h", 3, 4),) + (("", 5, 5),) * 6),
    ("Light", 3): ((("h", 3, 4),) + (("Light", 0, 5),) * 6,
                   (("g", 2, 3),) + (("", 0, 0),) * 6,
                   (("t", 4, 5),) + (("", 5, 5),) * 6),
    ("Light", 4): ((("t", 4, 5),) + (("Light", 0, 5),) * 6,
                   (("h", 3, 4),) + (("", 0, 0),) * 6,
                   (("", 5, 5),) * 7),
    ("Light", 5): ((("", 5, 5), ("Light", 0, 5), ("", 5, 5), ("Light", 0, 5), ("", 5, 5), ("Light", 0, 5), ("Light", 0, 5)),
                   (("t", 4, 5), ("", 0, 0), ("Light", 0, 5), ("", 0, 0), ("Light", 0, 5), ("", 0, 0), ("", 0, 0)),
                   (("", 5, 5),) * 7),
}


def look_ups(client, program, search, box):
    """A unit of text looked up at every offset of a short text and past its ends, by every boundary type,
    in a text field and a combo box, as a reader's word, sentence and line navigation looks it up: each
    answered at once as ANSWERS says (a unit within the text), and the program answers on."""
    check(None not in (search, box), "the search field or the combo box is missing from the tree")
    if None in (search, box):
        return
    high, low = 2 ** 31 - 1, -2 ** 31
    for node, text in ((search, "ab cd"), (search, " ab"), (search, "a. B."), (box, "Light")):
        if node is search:
            client.call(search.path, ATSPI + "EditableText", "SetTextContents", "s", text)
        check(client.text(node) == text, "the text looked up in is %r, not %r" % (client.text(node), text))
        length = len(text)
        for offset in list(range(length + 1)) + [-1, high, low]:
            # -1 and every offset past the end are the end, one before the start the start.
            taken = length if offset in (-1, high) else max(offset, 0)
            for boundary in range(7):
                for relation, method in enumerate(LOOK_UPS):
                    started = time.monotonic()
                    answer = client.call(node.path, ATSPI + "Text", method, "iu", offset, boundary)
                    took = time.monotonic() - started
                    if not isinstance(answer, tuple) or took > LIMIT / 2:
                        check(False, "%r: %s(%d, %d) answered %r in %.1f s" % (text, method, offset, boundary, answer,
                                                                             took))
                        return
                    expected = ANSWERS[(text, taken)][relation][boundary]
                    check(answer == expected, "%r: %s(%d, %d) answered %r, not %r" % (
                        text, method, offset, boundary, answer, expected))
    check(isinstance(client.call(ROOT, ATSPI + "Accessible", "GetChildren"), tuple),
          "the program does not answer after the look-ups")


def behind_a_sheet(client, program, app, slider):
    """A control the user cannot reach while a sheet blocks its window refuses a change, as a disabled one
    does, and the sheet's own controls take it."""
    moving = labelled(app, "check box", "Moving")
    box = labelled(app, "combo box", "Appearance")
    search = labelled(app, "text", "Search")
    tell(program, "sheet")
    switch = wait_for(lambda: labelled(app, "check box", "Sheet switch"))
    check(None not in (moving, box, search, switch), "a control behind the sheet or the sheet is missing from the tree")
    if None in (moving, box, search, switch):
        return
    kept, chosen = client.value(slider), client.text(box)
    answer = client.set_value(slider, 1)
    check(answer == ACCESS_DENIED and client.value(slider) == kept,
          "a slider behind the sheet answered %r, reads %r (was %r)" % (answer, client.value(slider), kept))
    for what, node, interface, method, signature, values in (
            ("a check box's action", moving, "Action", "DoAction", "i", (0,)),
            ("a combo box's choice", box, "Selection", "SelectChild", "i", (1,)),
            ("a combo box's list opened", box, "Action", "DoAction", "i", (0,)),
            ("the focus", moving, "Component", "GrabFocus", "", ()),
            ("a text copied", search, "EditableText", "CopyText", "ii", (0, 3))):
        answer = client.call(node.path, ATSPI + interface, method, signature, *values)
        check(answer == (False,), "%s behind the sheet answered %r" % (what, answer))
    moving.clearCache()
    check(not moving.getState().contains(pyatspi.STATE_CHECKED), "the check box behind the sheet was checked")
    check(client.text(box) == chosen, "the combo box behind the sheet chose %r" % client.text(box))
    answer = client.call(switch.path, ATSPI + "Action", "DoAction", "i", 0)

    def checked():
        switch.clearCache()
        return switch.getState().contains(pyatspi.STATE_CHECKED)

    check(answer == (True,) and wait_for(checked), "the sheet's own check box answered %r" % (answer,))
    tell(program, "unsheet")
    check(wait_for(lambda: labelled(app, "check box", "Sheet switch") is None), "the sheet did not close")


if __name__ == "__main__":
    main()
    sys.exit(1 if faults else 0)
