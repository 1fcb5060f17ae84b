#!/usr/bin/env python3
"""A person's road to the caption camera by real input (xdotool), read over AT-SPI.

  caption_frame_road.py PID EMAIL PASSWORD SESSION_TITLE DEVICE

1. Finds the application of process PID on the accessibility bus and its main window, and signs
   in as a new user does (clicks and typing, Return).
2. A secondary click on the sidebar's row SESSION_TITLE opens its menu; a click on
   「Voxlane Cameraに出力」 sends the session's captions to the camera.
3. Waits until the camera program has written a frame with something drawn on it to DEVICE (a
   plain file standing in for the camera device: raw 1280 × 720 YUYV frames one after another).
4. Opens 「字幕出力の設定…」 from the row's menu the same way; in the caption settings window, as
   a screen reader does, takes the Toggle action of 「しない」 in the picker 「読み仮名の表示」 and
   waits for the camera program to write a new frame. Reports how many frames there were before.
What the frames show is measured by the test that runs this road.

Prints one JSON line per step. Exits 0 when every step got what it waited for, else 1 after a line
{"failed": WHAT}.
"""

import os
import sys

import road_support as road

road.start(int(sys.argv[1]))
EMAIL, PASSWORD, TITLE, DEVICE = sys.argv[2:6]
FRAME_BYTES = 1280 * 720 * 2

app, frame, window_id = road.main_window()
road.report("found", x=road.x_geometry(window_id))
road.sign_in(frame, EMAIL, PASSWORD)
road.report("signed-in")

row = road.wait_for("the session's row in the sidebar", lambda: road.find(frame, TITLE, roles=("list item",)))
road.click(row, "3")
command = road.wait_for("the row menu's 「Voxlane Cameraに出力」",
                        lambda: road.find(app, "Voxlane Cameraに出力", roles=("menu item",)))
if not road.enabled(command):
    road.fail("「Voxlane Cameraに出力」 is disabled")
road.click(command)
road.report("camera-chosen")


def drawn_frames():
    """How many frames the camera wrote, when the last one has something drawn on it."""
    try:
        size = os.path.getsize(DEVICE)
    except OSError:
        return 0
    if size < FRAME_BYTES:
        return 0
    with open(DEVICE, "rb") as device:
        device.seek((size // FRAME_BYTES - 1) * FRAME_BYTES)
        last = device.read(FRAME_BYTES)
    # The luma of every pixel: more than the background's one value once a caption is drawn.
    return size // FRAME_BYTES if len(set(last[0::2])) > 8 else 0


frames = road.wait_for("a caption frame written to the camera", drawn_frames, limit=180,
                       details=lambda: {"bytes": os.path.getsize(DEVICE) if os.path.exists(DEVICE) else None})
road.report("camera-frame", frames=frames)

# The caption settings, on the bus as a window of their own, acted on through the bus alone.
road.click(row, "3")
road.click(road.wait_for("the row menu's 「字幕出力の設定…」", lambda: road.find(app, "字幕出力の設定…", roles=("menu item",))))
settings = road.wait_for("the caption settings window on the bus", lambda: [
    child for child in (app.get_child_at_index(i) for i in range(app.get_child_count()))
    if child is not None and road.shown(child) and child.get_name() == TITLE + " — 字幕出力の設定"][:1])[0]
picker = road.wait_for("the picker 読み仮名の表示", lambda: [
    node for node in road.walk(settings) if node.get_name() == "読み仮名の表示" and node.get_role_name() != "label"
    and node.get_child_count() > 0][:1])[0]
hide = road.wait_for("its segment しない", lambda: [node for node in road.walk(picker)
                                                  if node.get_name() == "しない" and road.toggles(node)][:1])[0]
show = road.wait_for("its segment する", lambda: [node for node in road.walk(picker)
                                                if node.get_name() == "する" and road.toggles(node)][:1])[0]
if not road.checked(show):
    road.fail("readings are not shown to begin with")
shown_frames = os.path.getsize(DEVICE) // FRAME_BYTES
road.act(hide, "Toggle")
road.wait_for("しない chosen and する not", lambda: road.checked(hide) and not road.checked(show))
road.wait_for("a new frame written to the camera", lambda: os.path.getsize(DEVICE) // FRAME_BYTES > shown_frames)
road.report("readings-hidden", shown_frames=shown_frames)
