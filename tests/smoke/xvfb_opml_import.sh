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

name=opml-import
. "$here/xvfb_lib.sh"
expected="$product [Portable Mode]"
cp "$opml" "$work/feeds.opml"
start_app
wait_main_window "$expected" "$wait_s"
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
