#!/usr/bin/env python3
"""Where the accessibility bus says a running Voxlane's controls are, against the X server.

  atspi_geometry.py PID X Y

1. Finds the application of process PID on the accessibility bus, its main window ("Voxlane")
   and that window on the X server (xdotool).
2. Moves the window to X, Y (screen pixels) with the X server, as a window manager or the user
   does, and waits until the bus reports the window where the X server has it.
3. Every push button and toggle shown in the window: its extents within the window are its screen
   extents less the window's corner, with the same size; its size is that size; it contains its
   own centre in both coordinate types; the element the bus finds at that centre, asked of the
   window in either coordinate type, is the control itself (for a control of the content the
   sign-in panel's layer covers: an element of that layer, which a click there reaches).
4. A real click (xdotool) at the centre the bus reports for the sign-in panel's "ログイン" segment
   chooses it: the registration's second password field leaves the screen.
5. The e-mail field, its text set over the bus: every character's extents lie within the field's,
   within the window as on the screen less the window's corner; the range of the whole text holds
   every character; a real click at a character's reported centre puts the cursor at the offset
   the bus gives for that point.

Prints one JSON line per step. Every wait is on a condition with a generous limit, for a machine
under load. Exits 0 when every step got what it waited for, else 1 after a line {"failed": WHAT}.
"""

import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

import road_support as road  # noqa: E402

PID = int(sys.argv[1])
TARGET = (int(sys.argv[2]), int(sys.argv[3]))
SCREEN, WINDOW = Atspi.CoordType.SCREEN, Atspi.CoordType.WINDOW


road.start(PID)
report, fail, wait_for, xdotool, application, shown = (
    road.report, road.fail, road.wait_for, road.xdotool, road.application, road.shown)


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child is not None and shown(child):
            yield from walk(child, depth + 1)


def box(node, kind):
    rect = node.get_extents(kind)
    return (rect.x, rect.y, rect.width, rect.height)


def x_geometry(window_id):
    """The window's (x, y, width, height) as the X server has it."""
    values = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", window_id).split() if "=" in line)
    return (int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"]))


app = wait_for("the application on the accessibility bus", application)
frame = wait_for("the main window on the bus", lambda: [
    child for child in (app.get_child_at_index(i) for i in range(app.get_child_count()))
    if child is not None and child.get_name() == "Voxlane" and shown(child)][:1])[0]
window_id = wait_for("the main window on the X server", lambda: [
    candidate for candidate in xdotool("search", "--onlyvisible", "--pid", str(PID), "--name", "^Voxlane$").split()
    if x_geometry(candidate)[2] > 100][:1])[0]
report("found", x=x_geometry(window_id), bus=box(frame, SCREEN))

xdotool("windowmove", "--sync", window_id, str(TARGET[0]), str(TARGET[1]))
wait_for("the bus reporting the window where the X server has it",
         lambda: x_geometry(window_id)[:2] == TARGET and box(frame, SCREEN) == x_geometry(window_id),
         details=lambda: {"x": x_geometry(window_id), "bus": box(frame, SCREEN)})
report("moved", x=x_geometry(window_id))

corner = box(frame, SCREEN)[:2]
controls = [node for node in walk(frame) if node.get_role_name() in ("push button", "toggle button")]
if not controls:
    fail("no control shown in the window")


def same(one, other):
    """Whether two references name one element: the application's path for it."""
    return one is not None and other is not None and one.path == other.path


def described(node):
    return None if node is None else dict(name=node.get_name(), role=node.get_role_name(), screen=box(node, SCREEN))


def within_element(node, ancestor):
    for _ in range(64):
        if node is None:
            return False
        if same(node, ancestor):
            return True
        node = node.get_parent()
    return False


def contains_point(rect, point):
    return rect[0] <= point[0] < rect[0] + rect[2] and rect[1] <= point[1] < rect[1] + rect[3]


# The sign-in panel lies on a layer over the window's content, the whole of it below the toolbar.
layer = wait_for("the sign-in panel", lambda: [
    node for node in walk(frame) if node.get_name() == "ログイン" and node.get_role_name() == "filler"][:1])[0].get_parent()
for node in controls:
    on_screen, in_window = box(node, SCREEN), box(node, WINDOW)
    size = node.get_size()
    expected = (on_screen[0] - corner[0], on_screen[1] - corner[1], on_screen[2], on_screen[3])
    centre = (on_screen[0] + on_screen[2] // 2, on_screen[1] + on_screen[3] // 2)
    if in_window != expected or (size.x, size.y) != on_screen[2:] or not node.contains(*centre, SCREEN) \
            or not node.contains(centre[0] - corner[0], centre[1] - corner[1], WINDOW):
        fail("a control's extents disagree", control=node.get_name(), screen=on_screen, window=in_window,
             expected_window=expected, size=(size.x, size.y))
    at_centre = frame.get_accessible_at_point(centre[0], centre[1], SCREEN)
    at_centre_in_window = frame.get_accessible_at_point(centre[0] - corner[0], centre[1] - corner[1], WINDOW)
    # A control of the content the sign-in layer covers is not reached there: the layer is.
    covered = not within_element(node, layer) and contains_point(box(layer, SCREEN), centre)
    if covered:
        found_right = within_element(at_centre, layer) and within_element(at_centre_in_window, layer)
    else:
        found_right = same(at_centre, node) and same(at_centre_in_window, node)
    if not found_right:
        fail("the element at a control's centre is another", control=described(node), centre=centre,
             found=described(at_centre), found_in_window=described(at_centre_in_window))
report("extents", controls=len(controls))

def toggles(node):
    actions = node.get_action_iface()
    return actions is not None and any(
        actions.get_action_name(index).lower() == "toggle" for index in range(actions.get_n_actions()))


segment = wait_for("the ログイン segment", lambda: [
    node for node in walk(frame) if node.get_name() == "ログイン" and toggles(node)][:1])[0]
wait_for("the registration form", lambda: [node for node in walk(frame) if node.get_name() == "パスワードをもう一度入力"])
x, y, width, height = box(segment, SCREEN)
xdotool("mousemove", "--sync", str(x + width // 2), str(y + height // 2))
xdotool("click", "1")
wait_for("the click at the segment's reported centre choosing it",
         lambda: not [node for node in walk(frame) if node.get_name() == "パスワードをもう一度入力"],
         details=lambda: {"segment": box(segment, SCREEN), "window": x_geometry(window_id)})
report("clicked", at=(x + width // 2, y + height // 2))

TEXT = "demo@example.com"
field = wait_for("the e-mail field", lambda: [
    node for node in walk(frame) if node.get_name() == "メールアドレス" and node.get_editable_text_iface() is not None][:1])[0]
if not field.get_editable_text_iface().set_text_contents(TEXT):
    fail("the e-mail field's text could not be set")
text = field.get_text_iface()
wait_for("the e-mail field's text read back", lambda: text.get_text(0, -1) == TEXT)
field_box = box(field, SCREEN)
whole = text.get_range_extents(0, len(TEXT), SCREEN)
whole = (whole.x, whole.y, whole.width, whole.height)


def within(inner, outer):
    return inner[2] > 0 and inner[3] > 0 and outer[0] <= inner[0] and outer[1] <= inner[1] \
        and inner[0] + inner[2] <= outer[0] + outer[2] and inner[1] + inner[3] <= outer[1] + outer[3]


# Characters from the two halves of the text in turn, so that no click falls beside the one before
# and makes a double click (which selects a word).
half = (len(TEXT) + 1) // 2
for offset in sorted(range(len(TEXT)), key=lambda index: (index % half, index // half)):
    rect = text.get_character_extents(offset, SCREEN)
    character = (rect.x, rect.y, rect.width, rect.height)
    rect = text.get_character_extents(offset, WINDOW)
    in_window = (rect.x, rect.y, rect.width, rect.height)
    if not within(character, field_box) or not within(character, whole) \
            or in_window != (character[0] - corner[0], character[1] - corner[1], character[2], character[3]):
        fail("a character of the e-mail field is not where the bus says", offset=offset, character=character,
             in_window=in_window, field=field_box, whole=whole)
    # A real click at the character's reported centre puts the cursor where the bus says the
    # character at that point is.
    probe = (character[0] + character[2] // 2, character[1] + character[3] // 2)
    found = text.get_offset_at_point(probe[0], probe[1], SCREEN)
    found_in_window = text.get_offset_at_point(probe[0] - corner[0], probe[1] - corner[1], WINDOW)
    if found != found_in_window:
        fail("the character at a point differs by coordinate type", offset=offset, at=probe, found=found,
             found_in_window=found_in_window)
    xdotool("mousemove", "--sync", str(probe[0]), str(probe[1]))
    xdotool("click", "1")
    wait_for("the cursor of the e-mail field where the bus says a click puts it",
             lambda: text.get_caret_offset() == found,
             details=lambda: {"offset": offset, "at": probe, "found": found, "found_in_window": found_in_window,
                              "cursor": text.get_caret_offset(), "field": field_box})
report("text", field=field_box, whole=whole)
