#!/usr/bin/env bash
# Smoke test of the real program under Xvfb: a portable copy in a temporary folder opens its
# window, the page retitles it through the bridge, a screenshot is kept, Ctrl+Q ends it with
# exit code 0.
#   usage: tests/smoke/xvfb_smoke.sh PATH_TO_TIDEMOOR
set -euo pipefail

bin=$(readlink -f "${1:?usage: xvfb_smoke.sh PATH_TO_TIDEMOOR}")
build_dir=$(dirname "$bin")
shot="$build_dir/smoke-screenshot.png"
title_wait=${SMOKE_TITLE_WAIT:-60}

name=smoke
. "$(dirname "$0")/xvfb_lib.sh"
# The title the page sets once startup_info has reported the portable mode.
expected="$product [Portable Mode]"
start_app
wait_main_window "$expected" "$title_wait"
echo "smoke: window $wid titled \"$expected\""

# The program's icon is the window's: the window manager gets it as _NET_WM_ICON.
icon=$(xprop -id "$wid" _NET_WM_ICON 2>/dev/null | head -c 200 || true)
case "$icon" in
  *"_NET_WM_ICON(CARDINAL) = "*) echo "smoke: window icon set" ;;
  *) fail "the window has no icon: ${icon:-no answer from xprop}" ;;
esac

# Give the page a moment to paint, then keep what the screen shows.
sleep 1
import -window root "$shot" || fail "screenshot failed"
echo "smoke: screenshot $shot"

# The page's skeleton is drawn: empty spots of each bar and pane show their own colour.
eval "$(xdotool getwindowgeometry --shell "$wid")"
expect_colour "menubar" "X + WIDTH - 40" "Y + 10" 26 26 26
expect_colour "status bar" "X + WIDTH / 2" "Y + HEIGHT - 11" 26 26 26
expect_colour "tree panel" "X + 120" "Y + HEIGHT - 120" 32 32 32
expect_colour "article list" "X + WIDTH / 2 + 150" "Y + 200" 51 51 51
expect_colour "preview" "X + WIDTH - 60" "Y + HEIGHT - 80" 255 255 255

[ -f "$work/app/portable/db/feed_nook.db" ] || fail "portable library not created in portable/db"
[ -d "$work/app/portable/webview" ] || fail "webview data folder not in portable/webview"

# WebKit's own mouse handling: a press on "File" opens the page's menu, the hovered row turns
# the accent colour, Escape closes it again.
menu_shot="$build_dir/smoke-menu.png"
xdotool mousemove --sync $((X + 20)) $((Y + 11)) click 1
sleep 0.5
xdotool mousemove --sync $((X + 60)) $((Y + 42))
sleep 0.5
import -window root "$menu_shot" || fail "screenshot failed"
expect_colour "hovered menu row" "X + 150" "Y + 42" 232 146 56 "$menu_shot"
# Where the menu's lower rows were, the empty tree shows again.
xdotool key Escape
sleep 0.3
closed_shot="$build_dir/smoke-menu-closed.png"
import -window root "$closed_shot" || fail "screenshot failed"
expect_colour "menu closed" "X + 100" "Y + 150" 32 32 32 "$closed_shot"

# A toolbar button's tooltip (GTK's black box below the pointer) does not show above the dialog
# the button opened, also when the press comes with the pointer's arrival, before the tooltip
# has shown; the dimmed tree panel shows where it would be.
tip_shot="$build_dir/smoke-tooltip.png"
for rest in 0 0.6; do
  xdotool mousemove --sync $((X + 600)) $((Y + 200))
  sleep 0.5
  xdotool mousemove $((X + 92)) $((Y + 45)) sleep "$rest" click 1
  sleep 2
  import -window root "$tip_shot" || fail "screenshot failed"
  expect_colour "no tooltip above the dialog (press after ${rest}s)" "X + 100" "Y + 66" 20 20 20 "$tip_shot"
  xdotool key Escape
  sleep 0.5
done
# Resting on the button shows its tooltip again.
xdotool mousemove --sync $((X + 600)) $((Y + 200))
sleep 0.5
xdotool mousemove --sync $((X + 92)) $((Y + 45))
sleep 0.1
xdotool mousemove --sync $((X + 93)) $((Y + 45))
sleep 1.5
import -window root "$tip_shot" || fail "screenshot failed"
[ "$(pixel $((X + 100)) $((Y + 66)) "$tip_shot")" = "0 0 0" ] || fail "no tooltip below the Add feed button"
echo "smoke: tooltip shows again"
xdotool key Escape
sleep 0.3

quit_with_ctrl_q
echo "smoke: OK (exit code 0)"
