#!/usr/bin/env python3
"""A screen reader's road through a running Voxlane, over AT-SPI alone (no keys, no clicks).

  atspi_road.py PID EMAIL PASSWORD SESSION_NAME

1. Finds the application of process PID on the accessibility bus and its sign-in panel, which
   opens on the registration form.
2. Toggles the "ログイン" segment: the registration's second password field leaves the screen.
3. Sets the e-mail and password fields' texts and presses the panel's "ログイン" button.
4. Once signed in, presses the toolbar's "新しいセッション", sets the sheet's name field to
   SESSION_NAME and presses "作成"; the toolbar then reads "現在のセッション: SESSION_NAME".
5. Presses the toolbar's "設定", presses the "一般" tab and toggles the appearance picker's
   "ダーク": the segment is
   checked and the program keeps the dark appearance in its settings file
   ($XDG_CONFIG_HOME/Voxlane/Voxlane.conf).

Prints one JSON line per step. Every wait is on a condition with a generous limit, for a machine
under load. Exits 0 when every step got what it waited for, else 1 after a line {"failed": WHAT}
and the names of what the application showed at that moment.
"""

import os
import sys

import road_support as road

PID = int(sys.argv[1])
EMAIL, PASSWORD, SESSION_NAME = sys.argv[2], sys.argv[3], sys.argv[4]
road.start(PID)
report, walk, act = road.report, road.walk, road.act
app = None


def shown_names():
    try:
        return [(node.get_role_name(), node.get_name()) for node in walk(app)] if app else []
    except Exception:  # the application went away while it was read
        return []


def wait_for(what, condition, limit=120):
    """A wait whose failure also lists what the application showed at that moment."""
    return road.wait_for(what, condition, limit, details=lambda: {"shown": shown_names()})


def action_index(node, name):
    actions = node.get_action_iface()
    if actions is None:
        return -1
    for index in range(actions.get_n_actions()):
        if actions.get_action_name(index).lower() == name.lower():
            return index
    return -1


def find(name, action=None, editable=False, enabled=False):
    """The first shown element named `name`: with that action, with editable text, enabled."""
    for node in walk(app):
        if node.get_name() != name:
            continue
        if editable and node.get_editable_text_iface() is None:
            continue
        if action is not None and action_index(node, action) < 0:
            continue
        if enabled and not road.enabled(node):
            continue
        return node
    return None


def set_text(node, text, read_back=True):
    """Sets the whole text, then reads it back (a password field reads back masked)."""
    if not node.get_editable_text_iface().set_text_contents(text):
        road.fail("the text of %s could not be set" % node.get_name(), shown=shown_names())
    if read_back:
        wait_for("the text of %s read back" % node.get_name(), lambda: node.get_text_iface().get_text(0, -1) == text)


app = wait_for("the application on the accessibility bus", road.application)
report("found", name=app.get_name())

segment = wait_for("the ログイン segment", lambda: find("ログイン", action="Toggle"))
wait_for("the registration form", lambda: find("パスワードをもう一度入力", editable=True))
act(segment, "Toggle")
wait_for("the ログイン segment checked", lambda: road.checked(segment))
wait_for("the registration's second password field gone",
         lambda: find("パスワードをもう一度入力", editable=True) is None)
report("toggled")

set_text(wait_for("the e-mail field", lambda: find("メールアドレス", editable=True)), EMAIL)
set_text(wait_for("the password field", lambda: find("パスワード（8文字以上）", editable=True)), PASSWORD,
         read_back=False)
submit = wait_for("the ログイン button", lambda: [
    node for node in walk(app) if node.get_name() == "ログイン" and action_index(node, "Toggle") < 0
    and action_index(node, "Press") >= 0 and road.enabled(node)][:1])[0]
act(submit, "Press")
report("sign-in-pressed")

act(wait_for("the toolbar's 新しいセッション, enabled", lambda: find("新しいセッション", action="Press", enabled=True),
             limit=180), "Press")
name_field = wait_for("the new session's name field", lambda: find("セッション名", editable=True))
set_text(name_field, SESSION_NAME)
act(wait_for("the 作成 button, enabled", lambda: find("作成", action="Press", enabled=True)), "Press")
wait_for("the toolbar naming the new session", lambda: find("現在のセッション: " + SESSION_NAME))
report("created", title=SESSION_NAME)

# The appearance picker of the settings, acted on through the bus: the choice is the program's.
act(wait_for("the toolbar's 設定, enabled", lambda: find("設定", action="Press", enabled=True)), "Press")
# The window may open on another section (it opened on the account here): to 一般 by its tab's action.
general = wait_for("the settings' 一般 tab", lambda: [
    node for node in walk(app) if node.get_name() == "一般" and node.get_role_name() == "page tab"][:1])[0]
act(general, "Press")
dark = wait_for("the appearance picker's ダーク", lambda: find("ダーク", action="Toggle"))
act(dark, "Toggle")
wait_for("ダーク checked", lambda: road.checked(dark))
settings_file = os.path.join(os.environ["XDG_CONFIG_HOME"], "Voxlane", "Voxlane.conf")


def kept_dark():
    try:
        with open(settings_file, encoding="utf-8") as settings:
            return "appearancePreference=dark" in settings.read().split()
    except OSError:
        return False


wait_for("the dark appearance kept in the program's settings", kept_dark)
report("appearance", preference="dark")
