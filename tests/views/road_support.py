"""What the roads share: reaching the program over AT-SPI, real input with xdotool, waiting on
conditions with generous limits (a machine under load), and one JSON line per step.

A road imports it as `import road_support as road`, calls road.start(PID) first and then uses the
functions below. Every wait ends the road with status 1 and a line {"failed": WHAT} when its
condition does not hold within its limit.
"""

import json
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

SCREEN = Atspi.CoordType.SCREEN
PID = None


def start(pid):
    global PID
    PID = pid
    # The bus waits 0.8 s for the program's answer to a call once the program's first 15 s are
    # over; an action that opens a window answers after the window is made, which takes longer on
    # a loaded machine. A road asks whether things work over the bus, not how fast.
    Atspi.set_timeout(30000, 60000)


def report(step, **fields):
    print(json.dumps(dict(step=step, **fields), ensure_ascii=False), flush=True)


def fail(what, **fields):
    print(json.dumps(dict(failed=what, **fields), ensure_ascii=False), flush=True)
    sys.exit(1)


def wait_for(what, condition, limit=120, details=lambda: {}):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            found = condition()
        except GLib.Error:
            found = None
        if found:
            return found
        time.sleep(0.2)
    fail(what, **details())


def xdotool(*arguments):
    return subprocess.run(["xdotool", *arguments], capture_output=True, text=True, timeout=60).stdout


def application():
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        candidate = desktop.get_child_at_index(index)
        if candidate is not None and candidate.get_process_id() == PID:
            return candidate
    return None


def states(node):
    return node.get_state_set()


def shown(node):
    return states(node).contains(Atspi.StateType.SHOWING)


def enabled(node):
    return states(node).contains(Atspi.StateType.ENABLED)


def walk(node, depth=0):
    """Every element shown under node, depth first."""
    if node is None or depth > 60:
        return
    yield node
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child is not None and shown(child):
            yield from walk(child, depth + 1)


def find(under, name, roles=None, editable=False, starts=False):
    for node in walk(under):
        node_name = node.get_name()
        if not (node_name.startswith(name) if starts else node_name == name):
            continue
        if roles is not None and node.get_role_name() not in roles:
            continue
        if editable and node.get_editable_text_iface() is None:
            continue
        return node
    return None


def toggles(node):
    actions = node.get_action_iface()
    return actions is not None and any(
        actions.get_action_name(index).lower() == "toggle" for index in range(actions.get_n_actions()))


def checked(node):
    return states(node).contains(Atspi.StateType.CHECKED)


def act(node, name):
    """Takes the node's action of that name, as a screen reader does."""
    actions = node.get_action_iface()
    for index in range(actions.get_n_actions() if actions is not None else 0):
        if actions.get_action_name(index).lower() == name.lower():
            if not actions.do_action(index):
                fail("the %s action of %s did nothing" % (name, node.get_name()))
            return
    fail("no %s action on %s" % (name, node.get_name()))


def box(node):
    rect = node.get_extents(SCREEN)
    return (rect.x, rect.y, rect.width, rect.height)


def click(node, button="1"):
    x, y, width, height = box(node)
    xdotool("mousemove", "--sync", str(x + width // 2), str(y + height // 2))
    xdotool("click", button)


def x_geometry(window_id):
    """The window's (x, y, width, height) as the X server has it."""
    values = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", window_id).split() if "=" in line)
    return (int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"]))


def main_window():
    """The application, its main window on the bus and on the X server, the window given the
    keyboard."""
    app = wait_for("the application on the accessibility bus", application)
    frame = wait_for("the main window on the bus", lambda: [
        child for child in (app.get_child_at_index(i) for i in range(app.get_child_count()))
        if child is not None and child.get_name() == "Voxlane" and shown(child)][:1])[0]
    window_id = wait_for("the main window on the X server", lambda: [
        candidate for candidate in xdotool("search", "--onlyvisible", "--pid", str(PID), "--name", "^Voxlane$").split()
        if x_geometry(candidate)[2] > 100][:1])[0]
    xdotool("windowfocus", "--sync", window_id)
    return app, frame, window_id


def sign_in(frame, email, password):
    """Signs in as a new user does: a click on the ログイン segment, a click on each field and
    typing into it, Return; waits for the toolbar's 新しいセッション to be enabled."""
    segment = wait_for("the ログイン segment", lambda: [
        node for node in walk(frame) if node.get_name() == "ログイン" and toggles(node)][:1])[0]
    wait_for("the registration form", lambda: find(frame, "パスワードをもう一度入力", editable=True))
    click(segment)
    wait_for("the registration's second password field gone",
             lambda: find(frame, "パスワードをもう一度入力", editable=True) is None)
    click(wait_for("the e-mail field", lambda: find(frame, "メールアドレス", editable=True)))
    xdotool("type", "--delay", "30", email)
    click(wait_for("the password field", lambda: find(frame, "パスワード（8文字以上）", editable=True)))
    xdotool("type", "--delay", "30", password)
    xdotool("key", "--clearmodifiers", "Return")
    wait_for("the toolbar's 新しいセッション enabled after the sign-in",
             lambda: [node for node in walk(frame) if node.get_name() == "新しいセッション"
                      and node.get_role_name() == "push button" and enabled(node)], limit=180)
