#!/usr/bin/env python3
"""Checks the program's folder map: every #include under src/orv (and every
promoted widget's header a form names) must name a header of its own folder
or of a folder below it, and no window folder
(src/orv/ui/**) includes a C library's header; the windows reach the C
libraries only through the player back ends and the data layer. Windows (a
form, or a header declaring a widget or dialog class) live in the window
folders (ui/, and the program's entry in main/), so that a folder of
services never holds a window on a floor of its own.

Usage: check_layout.py [--stats] [--root SRC_DIR]
Exit status 1 when an include breaks the map or a file lies in a folder the
map does not name; README.md's Layout section draws the same map.
"""

import argparse
import os
import re
import sys

# The folder map, lowest first. A folder may include its own headers and
# those of any folder above it in this list (below it in the program). Each
# row is one static library of src/orv/CMakeLists.txt; a row names the
# folders (relative to src/) whose files belong to it, the longest match
# winning, so a folder and the folders inside it may sit on different floors
# but every file of one folder sits on its folder's floor.
LAYERS = [
    ("orv_qtutils", ["orv/utils"]),
    ("orv_zip", ["orv/zip"]),
    # One library in two rows: the request facade, the worker and the push
    # client are the data layer's lower half; the settings and the cache
    # above them use them, never the other way round (a net/ unit is handed
    # the settings it needs by its caller).
    ("orv_core (net)", ["orv/net"]),
    ("orv_core (config)", ["orv/config"]),
    ("orv_maint", ["orv/maint"]),
    ("orv_player", ["orv/player"]),
    ("orv_ui_resources", ["orv/ui/resources"]),
    ("orv_ui_common", ["orv/ui/common"]),
    # The update progress window, over the update glue of maint/.
    ("orv_ui_update", ["orv/ui/update"]),
    # What the areas take from the shell: start-up, tab pages, broadcasts.
    ("orv_ui_shell", ["orv/ui/shell"]),
    ("orv_ui_web_bridge", ["orv/ui/web/bridge"]),
    ("orv_ui_web", ["orv/ui/web"]),
    # The login dialog opens its web pages with the web page's context menu.
    ("orv_ui_acount", ["orv/ui/acount"]),
    ("orv_ui_setting", ["orv/ui/setting"]),
    # The video tab: the hub that every part of the tab talks to (it names
    # none of the tab's widgets), the cell and its controls, the tips the hub
    # shows (installed into the hub through its screen), the grid of cells,
    # the event clips, playback, the demo display, and the pages of ui/video
    # on top.
    ("orv_ui_video_hub", ["orv/ui/video/hub"]),
    ("orv_ui_video_control", ["orv/ui/video/control"]),
    # The loading tip's form shows the cell's spinner.
    ("orv_ui_video_tips", ["orv/ui/video/tips"]),
    ("orv_ui_video_panel", ["orv/ui/video/panel"]),
    # The clip player shows the cell's loading spinner.
    ("orv_ui_video_event", ["orv/ui/video/event"]),
    ("orv_ui_video_playback", ["orv/ui/video/playback"]),
    ("orv_ui_video_demo", ["orv/ui/video/demo"]),
    ("orv_ui_video", ["orv/ui/video"]),
    # The message centre opens event clips in the video tab's clip player.
    ("orv_ui_message", ["orv/ui/message"]),
    # The top bar opens the settings dialog and the event clip player.
    ("orv_ui_topbar", ["orv/ui/topbar"]),
    ("orv_ui_main", ["orv/ui/main"]),
    # The program's start-up; the program orvdesk is main.cpp of this
    # folder over it.
    ("orv_start", ["orv/main"]),
]

# Headers of the C libraries beside the program (and of the system's C
# libraries the foundation wraps). A window folder must not include them.
C_LIBRARY_HEADERS = re.compile(
    r"^(orvapi\.h|iotlink\.h|ripl\.h|tqnet(_test)?\.h|update\.h|zplayer[a-z_]*\.h"
    r"|curl/.*|openssl/.*|SDL2?/.*|libav[a-z]*/.*|libsw[a-z]*/.*|minizip/.*|zlib\.h|cjson/.*)$")

# Includes that break the map today, each with the reason it is still there.
# A line that no longer exists is reported (not an error) so it can be
# dropped from here.
ALLOWED = set()

# Folders where windows may live.
WINDOW_FOLDERS = ("orv/ui/", "orv/main/")
WIDGET_CLASS = re.compile(r"^\s*class\s+\w+[^;{]*:\s*public\s+Q(Widget|Dialog|MainWindow|Frame)\b", re.M)

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
# A form (.ui) names the header of each promoted widget; the generated code
# includes it.
UI_HEADER = re.compile(r'^\s*<header>([^<]+)</header>')


def layer_of(path):
    """Index in LAYERS of a path relative to src/ (a file or a header name)."""
    best, best_len = None, -1
    for index, (_, prefixes) in enumerate(LAYERS):
        for prefix in prefixes:
            if path.startswith(prefix + "/") and len(prefix) > best_len:
                best, best_len = index, len(prefix)
    return best


def library_of(index):
    """The static library of a row (a library may take more than one row)."""
    return LAYERS[index][0].split(" (")[0]


def folder_of(path):
    return os.path.dirname(path)


def scan(src_root):
    """Yields (file relative to src/, line number, bracket, include name)."""
    orv_root = os.path.join(src_root, "orv")
    for folder, dirs, files in os.walk(orv_root):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith((".h", ".cpp", ".hpp", ".cc", ".ui")):
                continue
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, src_root).replace(os.sep, "/")
            form = name.endswith(".ui")
            with open(full, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    if form:
                        m = UI_HEADER.match(line)
                        if m:
                            yield rel, number, '"', m.group(1).strip()
                        continue
                    m = INCLUDE.match(line)
                    if m:
                        yield rel, number, m.group(1), m.group(2)


def windows_outside_ui(src_root):
    """Files under src/orv that are windows (a form, or a header declaring a
    widget class) but lie outside the window folders."""
    orv_root = os.path.join(src_root, "orv")
    for folder, dirs, files in os.walk(orv_root):
        dirs.sort()
        for name in sorted(files):
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, src_root).replace(os.sep, "/")
            if rel.startswith(WINDOW_FOLDERS):
                continue
            if name.endswith(".ui"):
                yield rel
            elif name.endswith((".h", ".hpp")):
                with open(full, encoding="utf-8", errors="replace") as f:
                    if WIDGET_CLASS.search(f.read()):
                        yield rel


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(here, "..", "src"))
    parser.add_argument("--stats", action="store_true",
                        help="print the figures of the map (folders, libraries, breaks) and ignore the allow-list")
    args = parser.parse_args()
    src_root = os.path.abspath(args.root)

    errors, upward, c_includes, allowed_seen = [], [], [], set()
    files, folders = set(), set()
    for rel, number, bracket, name in scan(src_root):
        files.add(rel)
        folders.add(folder_of(rel))
        own = layer_of(rel)
        where = "src/%s:%d" % (rel, number)
        if own is None:
            errors.append("%s: folder %s is not in the folder map (tools/check_layout.py)" % (where, folder_of(rel)))
            continue
        if name.startswith("orv/"):
            target = layer_of(name)
            if target is None:
                errors.append("%s: %s is in no folder of the map" % (where, name))
            elif target > own:
                upward.append((rel, name))
                if (rel, name) in ALLOWED and not args.stats:
                    allowed_seen.add((rel, name))
                else:
                    errors.append("%s: includes %s of %s, above %s" % (where, name, LAYERS[target][0], LAYERS[own][0]))
        elif rel.startswith("orv/ui/") and C_LIBRARY_HEADERS.match(name):
            c_includes.append((rel, name))
            if (rel, name) in ALLOWED and not args.stats:
                allowed_seen.add((rel, name))
            else:
                errors.append("%s: a window includes the C library header %s" % (where, name))

    for rel in windows_outside_ui(src_root):
        errors.append("src/%s: a window outside the window folders (src/orv/ui/...)" % rel)

    if args.stats:
        ui_folders = sorted(f for f in folders if f.startswith("orv/ui"))
        print("files: %d, folders: %d (ui: %d), folder libraries in the map: %d"
              % (len(files), len(folders), len(ui_folders), len({library_of(i) for i in range(len(LAYERS))})))
        print("upward includes: %d" % len(upward))
        for rel, name in upward:
            print("  %s -> %s" % (rel, name))
        print("C library headers included by windows: %d" % len(c_includes))
        for rel, name in c_includes:
            print("  %s -> %s" % (rel, name))
        return 0

    for rel, name in sorted(ALLOWED - allowed_seen):
        print("check_layout: note: allowed include %s -> %s is gone; drop it from the list" % (rel, name))
    for line in errors:
        print(line, file=sys.stderr)
    if errors:
        print("check_layout: %d include(s) break the folder map" % len(errors), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
