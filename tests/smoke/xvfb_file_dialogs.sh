#!/usr/bin/env bash
# The real window's GTK file choosers, driven as a person does: File → "Import OPML…" answered by
# typing a path (with a space and a quote) and Return; the tree then shows the file's
# categories and feeds, and the library holds them with their titles. File → "Export OPML…"
# proposes "tidemoor.opml", saved into a typed folder; the file lists the same feeds. A chooser
# closed with Escape imports nothing and the next one still opens. Ctrl+Q ends with exit code 0.
#   usage: tests/smoke/xvfb_file_dialogs.sh PATH_TO_TIDEMOOR
set -euo pipefail

bin=$(readlink -f "${1:?usage: xvfb_file_dialogs.sh PATH_TO_TIDEMOOR}")
build_dir=$(dirname "$bin")
here=$(cd "$(dirname "$0")" && pwd)
fixture="$here/../fixtures/opml/window-roundtrip.opml"
shot="$build_dir/file-dialogs-screenshot.png"
wait_s=${SMOKE_TITLE_WAIT:-60}

name=file-dialogs
. "$here/xvfb_lib.sh"
expected="$product [Portable Mode]"
db="$work/app/portable/db/feed_nook.db"
folder="$work/Flux d'hiver"
mkdir -p "$folder" "$work/Back up"
cp "$fixture" "$folder/harbour feeds.opml"

# until SECONDS COMMAND...: polls COMMAND every 0.2 s; status 1 once SECONDS have passed.
until_ok() {
  local limit=$(($1 * 5)); shift
  for _ in $(seq "$limit"); do
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended while waiting for: $*"
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}
snap() { import -window root "${1:-$work/now.png}"; }

# tree_rows [FILE]: the number of text lines in the tree panel (bands of bright pixels).
tree_rows() {
  local file=${1:-$work/now.png}
  convert "$file" -crop "220x$((HEIGHT - 140))+$((X + 8))+$((Y + 110))" +repage \
    -colorspace gray -threshold 55% -scale "1x$((HEIGHT - 140))!" -depth 8 txt:- |
    awk -F'[(),]' 'NR > 1 { on = ($4 + 0 > 0); if (on && !was) n++; was = on } END { print n + 0 }'
}
rows_are() { snap && [ "$(tree_rows)" = "$1" ]; }
feeds_in_db() {
  sqlite3 -readonly "file:$db?mode=ro" \
    "SELECT count(*) FROM feeds WHERE url LIKE 'http://127.0.0.1:9/%'" 2>/dev/null || echo 0
}
db_has() { [ "$(feeds_in_db)" = "$1" ]; }
# The page's modal boxes dim the white preview pane behind them.
preview_red() { snap && pixel $((X + WIDTH - 60)) $((Y + HEIGHT - 80)) "$work/now.png" | cut -d' ' -f1; }
box_open() { [ "$(preview_red)" -lt 230 ]; }
box_closed() { [ "$(preview_red)" -ge 250 ]; }
viewable() { xwininfo -id "$1" | grep -q "Map State: IsViewable"; }
focused() { [ "$(xdotool getwindowfocus -f)" = "$1" ]; }
window_gone() { ! xdotool search --name "$1" >/dev/null 2>&1; }

# open_file_entry N: the File menu by a click on the menubar, then its N-th entry by the keys.
open_file_entry() {
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  # No --sync: it would wait for a motion when the pointer is already there.
  xdotool mousemove $((X + 14)) $((Y + 11)) click 1
  for _ in $(seq "$1"); do xdotool key Down; done
  xdotool key Return
}
# chooser TITLE: waits for the GTK chooser and gives it the keyboard; sets chooser.
chooser() {
  chooser=$(find_window "^$1\$" 20) || fail "no file chooser titled \"$1\""
  until_ok 10 viewable "$chooser" || fail "the chooser \"$1\" is never shown"
  xdotool windowfocus --sync "$chooser" 2>/dev/null || true
  until_ok 10 focused "$chooser" || fail "the chooser \"$1\" does not get the keyboard"
  echo "$name: file chooser \"$1\" ($chooser)"
}

# press_until_changed KEY WHAT: presses KEY until the chooser's top strip changes (a freshly
# mapped chooser may not take keys yet), or fails naming WHAT.
header_changed() {
  import -window "$chooser" -crop "600x40+0+0" +repage "$work/head.png" 2>/dev/null || return 1
  local d
  d=$(compare -metric AE "$work/head0.png" "$work/head.png" null: 2>&1 || true)
  [ "${d%%[ .]*}" -gt 200 ] 2>/dev/null
}
press_until_changed() {
  import -window "$chooser" -crop "600x40+0+0" +repage "$work/head0.png"
  for _ in $(seq 20); do
    xdotool key --clearmodifiers "$1"
    until_ok 1 header_changed && return 0
  done
  fail "the chooser does not show $2 after $1"
}

start_app
wait_main_window "$expected" "$wait_s"
eval "$(xdotool getwindowgeometry --shell "$wid")"
until_ok 20 rows_are 1 || fail "the fresh library's tree does not show only All Feeds ($(tree_rows) rows)"
echo "$name: window $wid, tree shows All Feeds only"

# Import: the path typed as a person would.
open_file_entry 1
chooser "Import OPML"
# Ctrl+L opens the location field in place of the folder buttons.
press_until_changed ctrl+l "its location field"
xdotool type --delay 15 "$folder/harbour feeds.opml"
xdotool key Return
until_ok 20 db_has 3 || fail "the library holds $(feeds_in_db) of the file's 3 feeds"
until_ok 10 window_gone "^Import OPML\$" || fail "the chooser stays open after Return"
until_ok 10 box_open || fail "no \"Import complete\" box after the import"
snap "$build_dir/file-dialogs-import-box.png"
xdotool key Return
until_ok 10 box_closed || fail "Return does not close the \"Import complete\" box"
# All Feeds, "Wetter & Meer" with its two feeds, the default category with the loose one.
until_ok 10 rows_are 6 || fail "the tree shows $(tree_rows) rows after the import, expected 6"
cp "$work/now.png" "$shot"
echo "$name: tree shows the imported categories and feeds ($shot)"
got=$(sqlite3 -readonly "file:$db?mode=ro" "SELECT c.name || ' / ' || f.title FROM feeds f
  JOIN categories c ON c.id = f.category_id ORDER BY f.url")
want=$'Wetter & Meer / Gezeiten\nImported / Hafenfunk\nWetter & Meer / Küstenwetter'
[ "$got" = "$want" ] || fail "the library holds: $got"

# Export: the chooser's name field holds the proposed "tidemoor.opml"; Home and a folder in
# front of it save the proposed name in that folder.
open_file_entry 2
chooser "Export OPML"
# Home lifts the selection of "tidemoor" in the name field.
press_until_changed Home "the unselected name"
xdotool type --delay 15 "$work/Back up/"
xdotool key Return
out="$work/Back up/tidemoor.opml"
until_ok 10 test -s "$out" || fail "no tidemoor.opml in the typed folder: $(ls -A "$work/Back up")"
until_ok 10 box_open || fail "no \"Export complete\" box after the export"
xdotool key Return
until_ok 10 box_closed || fail "Return does not close the \"Export complete\" box"
xmllint --noout "$out" || fail "the exported file is not well-formed XML"
urls=$(xmllint --xpath '//outline/@xmlUrl' "$out" | tr ' ' '\n' | sed -n 's/^xmlUrl="\(.*\)"$/\1/p' | sort)
[ "$urls" = $'http://127.0.0.1:9/gezeiten.xml\nhttp://127.0.0.1:9/hafen.xml\nhttp://127.0.0.1:9/kueste.xml' ] ||
  fail "the exported file lists: $urls"
grep -q 'text="Küstenwetter"' "$out" || fail "the exported file lost the title Küstenwetter"
echo "$name: export wrote the three feeds to the typed folder under the proposed name"

# Cancel: Escape closes the chooser, nothing is imported, no box opens, and the next chooser
# still opens (the first request has been answered).
open_file_entry 1
chooser "Import OPML"
xdotool key Escape
until_ok 10 window_gone "^Import OPML\$" || fail "Escape does not close the chooser"
sleep 0.5
box_closed || fail "a box opened after the chooser was cancelled"
[ "$(feeds_in_db)" = 3 ] || fail "the library holds $(feeds_in_db) feeds after a cancelled import"
open_file_entry 1
chooser "Import OPML"
xdotool key Escape
until_ok 10 window_gone "^Import OPML\$" || fail "Escape does not close the second chooser"
echo "$name: a cancelled chooser imports nothing and the next one opens"

quit_with_ctrl_q
echo "$name: OK"
