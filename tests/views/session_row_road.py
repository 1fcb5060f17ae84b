#!/usr/bin/env python3
"""A stored live session's row, its menu, its captions window, its editing mode and its rename,
acted on over AT-SPI as a screen reader acts (the sign-in alone by real clicks and typing).

  session_row_road.py PID EMAIL PASSWORD TITLE NEW_TITLE EDITED_TEXT

1. Finds the application of process PID and its main window, signs in.
2. The row TITLE, chosen by its Toggle action, opens its session.
3. The transcript pane's 「編集」 toggled: the utterances become editable, named 「認識結果: TEXT」;
   the first one given the focus, its text set to EDITED_TEXT and the focus moved on to the
   sidebar's search field: the edit reaches the session's file in the program's data folder
   ($XDG_DATA_HOME). 「閲覧」 toggled back shows the edited text.
4. The row's button 「TITLEの操作」 pressed: the row's menu opens on the bus; its 「名前を変更…」
   opens the field 「セッション名」 holding TITLE; its text set to NEW_TITLE and the focus moved to
   the search field saves the name: the toolbar reads 「現在のセッション: NEW_TITLE」 and the
   session's file holds it.
5. From the row's menu again, 「字幕出力を開く」 opens the window 「NEW_TITLE — 字幕出力」, whose
   caption area 「リアルタイム字幕出力」 the bus shows with a size.

Prints one JSON line per step. Exits 0 when every step got what it waited for, else 1 after a line
{"failed": WHAT}.
"""

import glob
import json
import os
import sys

import road_support as road

road.start(int(sys.argv[1]))
EMAIL, PASSWORD, TITLE, NEW_TITLE, EDITED_TEXT = sys.argv[2:7]
DATA = os.path.join(os.environ["XDG_DATA_HOME"], "Voxlane")

app, frame, window_id = road.main_window()
road.sign_in(frame, EMAIL, PASSWORD)
road.report("signed-in")


def with_action(under, name, action, roles=None):
    """The first shown element under `under` named `name` that offers `action`."""
    for node in road.walk(under):
        if node.get_name() != name or (roles is not None and node.get_role_name() not in roles):
            continue
        actions = node.get_action_iface()
        if actions is not None and any(actions.get_action_name(i).lower() == action.lower()
                                       for i in range(actions.get_n_actions())):
            return node
    return None


def top_level(name):
    return [child for child in (app.get_child_at_index(i) for i in range(app.get_child_count()))
            if child is not None and road.shown(child) and child.get_name() == name][:1]


def menu_command(title, command):
    """Opens the row menu of the session `title` by pressing its button through the bus; the menu
    item `command`."""
    button = road.wait_for("the row's button 「%sの操作」" % title, lambda: with_action(frame, title + "の操作", "Press"))
    road.act(button, "Press")
    return road.wait_for("the row menu's 「%s」" % command, lambda: road.find(app, command, roles=("menu item",)))


def session_documents():
    """The stored sessions' texts, from the program's data folder."""
    texts = []
    for path in glob.glob(os.path.join(DATA, "**", "session.json"), recursive=True):
        try:
            with open(path, encoding="utf-8") as document:
                texts.append(document.read())
        except OSError:
            pass
    return "\n".join(texts)


# 2. The row chosen by its Toggle action, as a reader chooses it: the session opens.
sessions = road.wait_for("the sidebar's list 「セッション」", lambda: road.find(frame, "セッション", roles=("list",)))
row = road.wait_for("the row 「%s」" % TITLE, lambda: road.find(sessions, TITLE, roles=("list item",)))
road.act(row, "Toggle")
road.wait_for("the toolbar naming the chosen session", lambda: road.find(frame, "現在のセッション: " + TITLE))
road.report("row-chosen")

# 3. Editing mode through the bus.
editing = road.wait_for("the 編集 segment", lambda: with_action(frame, "編集", "Toggle"))
browsing = road.wait_for("the 閲覧 segment", lambda: with_action(frame, "閲覧", "Toggle"))
road.act(editing, "Toggle")
road.wait_for("編集 chosen and 閲覧 not", lambda: road.checked(editing) and not road.checked(browsing))
editor = road.wait_for("an editable utterance", lambda: [
    node for node in road.walk(frame) if node.get_name().startswith("認識結果: ")
    and node.get_editable_text_iface() is not None][:1])[0]
original = editor.get_text_iface().get_text(0, -1)
search = road.wait_for("the sidebar's search field", lambda: road.find(frame, "セッションを検索", editable=True))
# As a reader edits: the focus to the utterance, its text set, the focus on to another control.
if not editor.get_component_iface().grab_focus():
    road.fail("the utterance did not take the focus")
if not editor.get_editable_text_iface().set_text_contents(EDITED_TEXT):
    road.fail("the utterance's text could not be set")
if not search.get_component_iface().grab_focus():
    road.fail("the search field did not take the focus")
road.wait_for("the edited utterance in the session's file", lambda: EDITED_TEXT in session_documents(), limit=60)
road.act(browsing, "Toggle")
road.wait_for("閲覧 chosen and 編集 not", lambda: road.checked(browsing) and not road.checked(editing))
road.wait_for("the edited text in the browsing table", lambda: [
    node for node in road.walk(frame) if EDITED_TEXT in node.get_name()
    and node.get_editable_text_iface() is None][:1])
road.report("edited", original=original, text=EDITED_TEXT)

# 4. The rename, through the bus.
item = menu_command(TITLE, "名前を変更…")
road.act(item, item.get_action_iface().get_action_name(0))
field = road.wait_for("the rename field 「セッション名」", lambda: road.find(frame, "セッション名", editable=True))
if field.get_text_iface().get_text(0, -1) != TITLE:
    road.fail("the rename field holds 「%s」" % field.get_text_iface().get_text(0, -1))
if not field.get_editable_text_iface().set_text_contents(NEW_TITLE):
    road.fail("the rename field's text could not be set")
if not search.get_component_iface().grab_focus():
    road.fail("the search field did not take the focus")
road.wait_for("the toolbar naming the renamed session", lambda: road.find(frame, "現在のセッション: " + NEW_TITLE))
road.wait_for("the new name in the session's file", lambda: json.dumps(NEW_TITLE, ensure_ascii=False) in session_documents(),
              limit=60)
road.report("renamed", title=NEW_TITLE)

# 5. The row's menu and the captions window, through the bus.
item = menu_command(NEW_TITLE, "字幕出力を開く")
road.report("row-menu", items=[node.get_name() for node in road.walk(item.get_parent()) if node.get_role_name() == "menu item"])
road.act(item, item.get_action_iface().get_action_name(0))
captions = road.wait_for("the window 「%s — 字幕出力」 on the bus" % NEW_TITLE,
                         lambda: top_level(NEW_TITLE + " — 字幕出力"))[0]
area = road.wait_for("its caption area 「リアルタイム字幕出力」", lambda: road.find(captions, "リアルタイム字幕出力"))
x, y, width, height = road.box(area)
if width < 100 or height < 50:
    road.fail("the caption area is %d × %d on the bus" % (width, height))
road.report("caption-window", width=width, height=height)
