#!/usr/bin/env bash
# The real window under Xvfb imports an OPML file: File menu, "Import OPML…", the GTK file
# chooser answered by typing the path and Return, the page's "Import complete" box closed with
# Return; the library then holds the file's feeds and the tree panel shows new rows.
#   usage: tests/smoke/xvfb_opml_import.sh PATH_TO_TIDEMOOR
set -euo pipefail

bin=$(readlink -f "${1:?usage: xvfb_opml_import.sh PATH_TO_TIDEMOOR}")
build_dir=$(dirname "$bin")
here=$(cd "$(dirname "$0")" && pwd)
opml="$here/../fixtures/page/dialogs/two-feeds.opml"
shot_before="$build_dir/opml-import-before.png"
shot="$build_dir/opml-import-screenshot.png"
wait_s=${SMOKE_TITLE_WAIT:-60}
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
  echo "opml-import: FAIL: $*" >&2
  echo "--- program output ---" >&2
  cat "$work/app.log" >&2 2>/dev/null || true
  exit 1
}

mkdir -p "$work/app/portable" "$work/home" "$work/run"
chmod 700 "$work/run"
cp "$bin" "$work/app/tidemoor"
cp "$opml" "$work/feeds.opml"

Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"

export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/home/.config"
export XDG_CACHE_HOME="$work/home/.cache" XDG_DATA_HOME="$work/home/.local/share"
export GDK_BACKEND=x11 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 GTK_A11Y=none
export WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1
# No desktop portal here: the file chooser is GTK's own dialog.
export GTK_USE_PORTAL=0
if [ "$(id -u)" = 0 ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi

"$work/app/tidemoor" >"$work/app.log" 2>&1 &
app_pid=$!

find_window() {  # NAME-PATTERN SECONDS -> window id
  local w=""
  for _ in $(seq $(($2 * 2))); do
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
    w=$(xdotool search --name "$1" 2>/dev/null | head -n1 || true)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.5
  done
  return 1
}

pattern="^$(printf '%s' "$expected" | sed 's/[][\.^$*+?(){}|]/\\&/g')\$"
wid=$(find_window "$pattern" "$wait_s") || fail "no window titled \"$expected\""
echo "opml-import: window $wid"
sleep 1
eval "$(xdotool getwindowgeometry --shell "$wid")"
import -window root "$shot_before" || fail "screenshot failed"

# The File menu is the menubar's first item; its first entry is "Import OPML…".
xdotool mousemove --sync $((X + 14)) $((Y + 11)) click 1
sleep 0.5
import -window root "$build_dir/opml-import-menu.png" || true
xdotool mousemove --sync $((X + 60)) $((Y + 42)) click 1

chooser=$(find_window "^Import OPML$" 20) || fail "no file chooser titled \"Import OPML\""
echo "opml-import: file chooser $chooser"
xdotool windowactivate --sync "$chooser" 2>/dev/null || xdotool windowfocus --sync "$chooser" 2>/dev/null || true
sleep 0.5
xdotool key --clearmodifiers ctrl+l
sleep 0.3
xdotool type --delay 20 "$work/feeds.opml"
sleep 0.3
xdotool key Return

db="$work/app/portable/db/feed_nook.db"
ok=""
for _ in $(seq 40); do
  n=$(sqlite3 -readonly "file:$db?mode=ro" "SELECT count(*) FROM feeds WHERE url LIKE 'http://127.0.0.1:9/%'" 2>/dev/null || echo 0)
  [ "$n" = 3 ] && { ok=1; break; }
  sleep 0.5
done
[ -n "$ok" ] || fail "the library does not hold the three feeds of the file"
echo "opml-import: the library holds the file's feeds"

# Close the page's "Import complete" box (OK has the focus), then look at the tree.
sleep 0.5
xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool key Return
sleep 1
import -window root "$shot" || fail "screenshot failed"
echo "opml-import: screenshot $shot"

# The tree panel below the All Feeds row: new rows differ from the empty panel of the start.
region="200x300+$((X + 10))+$((Y + 140))"
convert "$shot_before" -crop "$region" +repage "$work/tree-before.png"
convert "$shot" -crop "$region" +repage "$work/tree-after.png"
changed=$(compare -metric AE "$work/tree-before.png" "$work/tree-after.png" null: 2>&1 || true)
changed=${changed%% *}
[ "${changed%.*}" -gt 500 ] 2>/dev/null || fail "the tree panel shows no new rows ($changed pixels changed)"
echo "opml-import: OK ($changed pixels of the tree panel changed)"
