#!/usr/bin/env python3
"""A person's road through the window's commands by real input (xdotool), read over AT-SPI.

  window_commands_road.py PID SCREEN_WIDTH SCREEN_HEIGHT

1. Finds the application of process PID on the accessibility bus, its main window ("Voxlane") and
   that window on the X server, and gives the window the keyboard.
2. Signs in as a new user does: clicks the "ログイン" segment, clicks each field and types into it,
   presses Return. As soon as the toolbar's 新しいセッション is enabled, Ctrl+N (no click or focus
   change in between) must open the new-session sheet. Escape closes it.
3. The word-registration popover, opened with a click on 単語登録, lies within the screen with its
   登録 button: with the window as it opened, and with the window 1,560 pixels wide against the
   screen's right edge.
4. With the settings window (Ctrl+,) lying over the main window, and the main window given the
   keyboard as a window manager gives it to the window clicked, a click on the menu bar's
   ウィンドウ and then on メイン画面を開く (which must be enabled) brings the main window above the
   settings window on the X server.

Prints one JSON line per step. Every wait is on a condition with a generous limit, for a machine
under load. Exits 0 when every step got what it waited for, else 1 after a line {"failed": WHAT}.
"""

import subprocess
import sys

from road_support import (box, click, enabled, fail, find, main_window, report, shown, sign_in, start, states,
                          wait_for, walk, x_geometry, xdotool)
from gi.repository import Atspi  # noqa: E402  (its version asked for by road_support)

PID = int(sys.argv[1])
SCREEN_SIZE = (int(sys.argv[2]), int(sys.argv[3]))
start(PID)


def on_screen(rect):
    return rect[0] >= 0 and rect[1] >= 0 and rect[0] + rect[2] <= SCREEN_SIZE[0] and rect[1] + rect[3] <= SCREEN_SIZE[1]


def top_level(node):
    """The window (the application's child) that holds node."""
    while node is not None:
        parent = node.get_parent()
        if parent is None or parent.get_role_name() == "application":
            return node
        node = parent
    return None


def stacking():
    """The program's windows from the bottom up, as the X server stacks them (no window manager);
    xwininfo lists the root's children from the top down."""
    ours = set(int(window, 0) for window in xdotool("search", "--pid", str(PID)).split())
    listed = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, timeout=60).stdout
    order = []
    for line in listed.splitlines():
        fields = line.split()
        if fields and fields[0].startswith("0x") and int(fields[0], 16) in ours:
            order.append(int(fields[0], 16))
    return order[::-1]


app, frame, window_id = main_window()
report("found", x=x_geometry(window_id))

# Signing in as a new user does, then Ctrl+N at once.
sign_in(frame, "demo@example.com", "password1234")
xdotool("key", "--clearmodifiers", "ctrl+n")
wait_for("Ctrl+N right after the sign-in opening the new-session sheet",
         lambda: find(app, "セッション名", editable=True))
report("ctrl-n-after-sign-in")
xdotool("key", "--clearmodifiers", "Escape")
wait_for("the new-session sheet closed", lambda: find(app, "セッション名", editable=True) is None)


def word_popover_within_screen(case):
    click(wait_for("the toolbar's 単語登録", lambda: find(frame, "単語登録", roles=("push button",))))
    button = wait_for("the popover's 登録 button", lambda: [
        node for node in walk(app) if node.get_name() == "登録" and node.get_role_name() == "push button"
        and top_level(node) is not None and top_level(node).get_name() != "Voxlane"][:1])[0]
    popover = top_level(button)
    # Placed once shown and again with the frame the window system gave it: wait for where it rests.
    wait_for("the word-registration popover and its 登録 button within the screen",
             lambda: on_screen(box(popover)) and on_screen(box(button)),
             details=lambda: {"case": case, "popover": box(popover), "button": box(button), "screen": SCREEN_SIZE,
                              "window": x_geometry(window_id)})
    report("word-popover", case=case, popover=box(popover), button=box(button))
    xdotool("key", "--clearmodifiers", "Escape")
    wait_for("the popover closed", lambda: not shown(popover))


word_popover_within_screen("as the window opened")
width, height = SCREEN_SIZE[0] - 40, min(800, SCREEN_SIZE[1] - 100)
xdotool("windowsize", "--sync", window_id, str(width), str(height))
xdotool("windowmove", "--sync", window_id, "40", "40")
wait_for("the window 1,560 wide against the screen's right edge",
         lambda: x_geometry(window_id) == (40, 40, width, height) and box(frame) == x_geometry(window_id),
         details=lambda: {"x": x_geometry(window_id), "bus": box(frame)})
word_popover_within_screen("against the right edge")

# The settings window over the main window, clear of its menu bar.
xdotool("key", "--clearmodifiers", "ctrl+comma")
settings = wait_for("the settings window", lambda: [
    child for child in (app.get_child_at_index(i) for i in range(app.get_child_count()))
    if child is not None and shown(child) and child.get_name() != "Voxlane"
    and child.get_role_name() in ("frame", "window", "dialog")][:1])[0]
settings_id = wait_for("the settings window on the X server", lambda: [
    candidate for candidate in xdotool("search", "--onlyvisible", "--pid", str(PID)).split()
    if candidate != window_id and x_geometry(candidate)[2] > 100][:1])[0]
xdotool("windowmove", "--sync", settings_id, "200", "200")
main_x = int(window_id)
settings_x = int(settings_id)
wait_for("the settings window above the main window",
         lambda: main_x in stacking() and settings_x in stacking()
         and stacking().index(settings_x) > stacking().index(main_x),
         details=lambda: {"stacking": stacking(), "main": main_x, "settings": settings_x})
# A window manager gives a clicked window the keyboard; this server has none, so the road does.
xdotool("windowfocus", "--sync", window_id)
wait_for("the main window active", lambda: states(frame).contains(Atspi.StateType.ACTIVE))
click(wait_for("the menu bar's ウィンドウ", lambda: find(frame, "ウィンドウ", roles=("menu", "menu item"), starts=True)))
item = wait_for("the menu's メイン画面を開く", lambda: find(app, "メイン画面を開く", roles=("menu item",)))
if not enabled(item):
    fail("メイン画面を開く is disabled while the main window is in front")
click(item)
wait_for("the main window above the settings window",
         lambda: stacking().index(main_x) > stacking().index(settings_x),
         details=lambda: {"stacking": stacking(), "main": main_x, "settings": settings_x})
report("main-window-raised", stacking=stacking())
