"""The running program as a screen reader sees it: its window's controls through AT-SPI, read
and pressed with Debian's python3-pyatspi, and the events it sends.

Needs a session bus with the accessibility bus and registry behind it (the checks run under
dbus-run-session; at-spi-bus-launcher and the registry start on demand). Nothing here reads
pixels or places on the screen: controls are found by role and name.
"""

import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402
import pyatspi  # noqa: E402


class AccessError(Exception):
    pass


def pump(seconds=0.0):
    """Lets the AT-SPI connection deliver what has arrived (events), for `seconds` at least."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while True:
        while context.iteration(False):
            pass
        if time.monotonic() >= end:
            return
        time.sleep(0.02)


def wait_for(what, condition, seconds, step=0.05):
    end = time.monotonic() + seconds
    while True:
        pump()
        try:
            value = condition()
        except GLib.Error:
            value = None
        if value:
            return value
        if time.monotonic() > end:
            raise AccessError(f"timed out after {seconds} s waiting for {what}")
        time.sleep(step)


def application(pid, seconds=20):
    """The application of process `pid` on the accessibility desktop."""
    desktop = pyatspi.Registry.getDesktop(0)

    def found():
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.get_process_id() == pid:
                return app
        return None

    return wait_for(f"process {pid} on the accessibility desktop", found, seconds)


def window(app):
    frame = app.getChildAtIndex(0)
    if frame is None or frame.getRole() != pyatspi.ROLE_FRAME:
        raise AccessError("the application has no window (frame)")
    return frame


def path_of(node):
    """The control's object path in its program, which names it even after it is gone."""
    try:
        return node.path or None
    except Exception:
        return None


def from_control(event, node, name):
    """Whether `event` came from control `node` (named `name`)."""
    path = path_of(node)
    return event["name"] == name or (path is not None and event["path"] == path)


def children(node):
    return [node.getChildAtIndex(i) for i in range(node.childCount)]


def text_of(node):
    """The text a screen reader reads: the Text interface's, else the name."""
    try:
        text = node.queryText()
        return text.getText(0, -1)
    except NotImplementedError:
        return node.name


def states_of(node):
    return sorted(pyatspi.stateToString(s) for s in node.getState().getStates())


def find_all(win, role, name=None):
    """The window's controls of `role` whose name is `name` (any name when None). The tree is
    live: a control that left the window between listing and asking is passed over, as a
    screen reader would."""
    found = []
    for c in children(win):
        try:
            if c is not None and c.getRole() == role and (name is None or c.name == name):
                found.append(c)
        except GLib.GError:
            continue
    return found


def find(win, role, name, seconds=30):
    """The first control of `role` named `name`, once the window shows it."""
    role_name = str(role)
    return wait_for(f"a {role_name} named {name!r}",
                    lambda: next(iter(find_all(win, role, name)), None), seconds)


def find_label(win, predicate, what, seconds=30):
    """The first label whose text satisfies `predicate`."""
    def found():
        for node in find_all(win, pyatspi.ROLE_LABEL):
            if predicate(text_of(node)):
                return node
        return None

    return wait_for(what, found, seconds)


def press(node):
    """The control's action (the toolkit's click), as a screen reader's activate key does."""
    action = node.queryAction()
    if action.nActions < 1 or not action.doAction(0):
        raise AccessError(f"{node.name!r} could not be pressed")


def focus(node):
    if not node.queryComponent().grabFocus():
        raise AccessError(f"{node.name!r} could not take the focus")


def extents(node):
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def describe(node):
    """One line: role, name, states, screen extents, then the text, value and action."""
    parts = [node.getRoleName(), repr(node.name), ",".join(states_of(node))]
    try:
        parts.append("at %d,%d %dx%d" % extents(node))
    except NotImplementedError:
        pass
    interfaces = set(pyatspi.listInterfaces(node))
    if "Text" in interfaces:
        parts.append("text=" + repr(text_of(node)))
    if "Value" in interfaces:
        parts.append("value=%g" % node.queryValue().currentValue)
    if "Action" in interfaces:
        parts.append("action=" + node.queryAction().getName(0))
    return " | ".join(parts)


def dump(app, path):
    """The application's tree, one object a line, indented by depth; also returned."""
    lines = []

    def walk(node, depth):
        lines.append("  " * depth + describe(node))
        for child in children(node):
            if child is not None:
                walk(child, depth + 1)

    walk(app, 0)
    text = "\n".join(lines) + "\n"
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)
    return text


class Events:
    """AT-SPI events of the given types, as a screen reader registers for them."""

    def __init__(self, *types):
        self.types = types
        self.seen = []
        pyatspi.Registry.registerEventListener(self._on_event, *types)

    def _on_event(self, event):
        # The source's object path comes with the event; its role and name are asked of the
        # program, which may have removed the control by the time a busy machine gets here.
        try:
            source = (event.source.getRoleName(), event.source.name)
        except Exception:  # a source that has gone away
            source = ("", "")
        self.seen.append({"type": event.type, "role": source[0], "name": source[1],
                          "path": path_of(event.source),
                          "detail1": event.detail1, "detail2": event.detail2,
                          "data": event.any_data})

    def wait_for(self, what, predicate, seconds=30):
        try:
            return wait_for(what, lambda: next((e for e in self.seen if predicate(e)), None),
                            seconds)
        except AccessError as e:
            seen = "; ".join(f"{x['type']} {x['detail1']} {x['role']} {x['name']!r} {x['path']}"
                             for x in self.seen[-20:]) or "none"
            raise AccessError(f"{e} (events received: {seen})") from None

    def clear(self):
        pump()
        self.seen.clear()

    def close(self):
        pyatspi.Registry.deregisterEventListener(self._on_event, *self.types)
