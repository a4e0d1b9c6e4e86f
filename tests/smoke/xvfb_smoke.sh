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

# The title the page sets once startup_info has reported the portable mode.
expected="Tidemoor 0.31.0 [Portable Mode]"

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "smoke: FAIL: $*" >&2
  echo "--- program output ---" >&2
  cat "$work/app.log" >&2 2>/dev/null || true
  exit 1
}

mkdir -p "$work/app/portable" "$work/home" "$work/run"
chmod 700 "$work/run"
cp "$bin" "$work/app/tidemoor"

# Xvfb picks a free display itself and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"

export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/home/.config"
export XDG_CACHE_HOME="$work/home/.cache" XDG_DATA_HOME="$work/home/.local/share"
export GDK_BACKEND=x11 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 GTK_A11Y=none
export WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1
# WebKit's process sandbox cannot run as root; only then is it switched off.
if [ "$(id -u)" = 0 ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi

"$work/app/tidemoor" >"$work/app.log" 2>&1 &
app_pid=$!

pattern="^$(printf '%s' "$expected" | sed 's/[][\.^$*+?(){}|]/\\&/g')\$"
wid=""
for _ in $(seq $((title_wait * 2))); do
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended before its window had the title"
  wid=$(xdotool search --name "$pattern" 2>/dev/null | head -n1 || true)
  [ -n "$wid" ] && break
  sleep 0.5
done
[ -n "$wid" ] || fail "no window titled \"$expected\" within ${title_wait}s"
echo "smoke: window $wid titled \"$expected\""

# Give the page a moment to paint, then keep what the screen shows.
sleep 1
import -window root "$shot" || fail "screenshot failed"
echo "smoke: screenshot $shot"

# The page's skeleton is drawn: empty spots of each bar and pane show their own colour.
eval "$(xdotool getwindowgeometry --shell "$wid")"
pixel() {  # X Y -> "R G B"
  convert "$shot" -crop "1x1+$1+$2" -depth 8 txt:- | tail -n1 |
    sed -E 's/.*#([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2}).*/\1 \2 \3/' |
    { read -r r g b; echo "$((16#$r)) $((16#$g)) $((16#$b))"; }
}
expect_colour() {  # NAME X Y R G B: within 8 of the expected colour, and not the window background
  local got r g b
  got=$(pixel "$(($2))" "$(($3))")
  read -r r g b <<<"$got"
  [ "$got" != "38 38 38" ] || fail "$1 at ($2,$3) shows only the window background"
  for pair in "$r $4" "$g $5" "$b $6"; do
    read -r have want <<<"$pair"
    [ $((have > want ? have - want : want - have)) -le 8 ] ||
      fail "$1 at ($2,$3) is rgb($got), expected rgb($4,$5,$6)"
  done
  echo "smoke: $1 rgb($got)"
}
expect_colour "menubar" "X + WIDTH - 40" "Y + 10" 26 26 26
expect_colour "status bar" "X + WIDTH / 2" "Y + HEIGHT - 11" 26 26 26
expect_colour "tree panel" "X + 120" "Y + HEIGHT - 120" 32 32 32
expect_colour "article list" "X + WIDTH / 2 + 150" "Y + 200" 51 51 51
expect_colour "preview" "X + WIDTH - 60" "Y + HEIGHT - 80" 255 255 255

[ -f "$work/app/portable/db/feed_nook.db" ] || fail "portable library not created in portable/db"
[ -d "$work/app/portable/webview" ] || fail "webview data folder not in portable/webview"

xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool key --clearmodifiers ctrl+q

status=""
for _ in $(seq 100); do
  if ! kill -0 "$app_pid" 2>/dev/null; then
    set +e
    wait "$app_pid"
    status=$?
    set -e
    app_pid=""
    break
  fi
  sleep 0.1
done
[ -n "$status" ] || fail "the program did not end within 10s of Ctrl+Q"
[ "$status" = 0 ] || fail "exit code $status after Ctrl+Q"
echo "smoke: OK (exit code 0)"
