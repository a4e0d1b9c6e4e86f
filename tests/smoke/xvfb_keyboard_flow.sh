#!/usr/bin/env bash
# The real window under Xvfb driven by xdotool key presses alone: F10 and Return choose File ›
# Import OPML…, the GTK file chooser takes the path, Return closes the page's box; Down selects
# the file's first feed in the tree, Ctrl+F5 refreshes it from a loopback feed server, Tab
# reaches the article list and Down opens the newest article, which the library then holds as
# read; Shift+F10 opens that row's menu and Escape closes it. Screenshots of each step are kept
# in the build folder (keyboard-flow-*.png), the tree panel at its widest (350 pixels).
#   usage: tests/smoke/xvfb_keyboard_flow.sh PATH_TO_TIDEMOOR PATH_TO_TIDEMOOR_TESTHOST
set -euo pipefail

bin=$(readlink -f "${1:?usage: xvfb_keyboard_flow.sh PATH_TO_TIDEMOOR PATH_TO_TESTHOST}")
testhost=$(readlink -f "${2:?usage: xvfb_keyboard_flow.sh PATH_TO_TIDEMOOR PATH_TO_TESTHOST}")
here=$(cd "$(dirname "$0")" && pwd)
shot_dir=${SMOKE_SHOT_DIR:-$(dirname "$bin")}
wait_s=${SMOKE_TITLE_WAIT:-60}
expected="Tidemoor 0.31.0 [Portable Mode]"

name=keyboard-flow
. "$here/xvfb_lib.sh"
db="$work/app/portable/db/feed_nook.db"
shot() { import -window root "$shot_dir/keyboard-flow-$1.png" || fail "screenshot $1 failed"; }
query() { sqlite3 -readonly "file:$db?mode=ro" "$1" 2>/dev/null || true; }
# until QUERY answers WANT, within SECONDS
wait_query() {
  for _ in $(seq $(($3 * 4))); do
    [ "$(query "$1")" = "$2" ] && return 0
    sleep 0.25
  done
  return 1
}
key() { xdotool key --clearmodifiers "$@"; sleep 0.4; }

# Two RSS feeds of three articles on a loopback web server.
mkdir -p "$work/www"
python3 -m http.server 0 --bind 127.0.0.1 --directory "$work/www" >"$work/srv.out" 2>&1 &
srv_pid=$!
wait_line "$work/srv.out" "port [0-9]" 10 || fail "feed server did not start: $(cat "$work/srv.out")"
origin="http://127.0.0.1:$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/srv.out" | head -n1)"
for n in 1 2; do
  items=""
  for i in 1 2 3; do
    items+="<item><title>Article $n.$i</title><link>$origin/a/$n/$i</link><guid>k-$n-$i</guid>"
    items+="<pubDate>Mon, 0$i Jun 2026 10:00:00 GMT</pubDate><description>Text of article $n.$i</description></item>"
  done
  printf '<?xml version="1.0"?><rss version="2.0"><channel><title>Feed %s</title><link>%s/</link>%s</channel></rss>' \
    "$n" "$origin" "$items" >"$work/www/$n.xml"
done
cat >"$work/feeds.opml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<opml version="2.0"><head><title>Keys</title></head><body><outline text="Keyboard">
<outline type="rss" text="First" xmlUrl="$origin/1.xml"/><outline type="rss" text="Second" xmlUrl="$origin/2.xml"/>
</outline></body></opml>
EOF

# The settings of a quiet start and the widest tree panel, stored by the real core.
start_testhost "$testhost"
for kv in auto_refresh_on_startup:0 check_updates_on_startup:0 layout_tree_width:350; do
  invoke set_setting "$(jq -nc --arg k "${kv%%:*}" --arg v "${kv#*:}" '{key: $k, value: $v}')" >/dev/null
done
stop_testhost

start_app
wait_main_window "$expected" "$wait_s"
echo "$name: window $wid"
sleep 1
xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid" 2>/dev/null || true
shot start

# Alt held shows the menu letters; released alone it opens the first menu, Escape closes it.
xdotool keydown alt
sleep 0.5
shot alt-held
xdotool keyup alt
sleep 0.5
shot alt-released
key Escape

# F10 opens File on its first entry, Import OPML…; Return chooses it.
key F10
shot menu
key Return
chooser=$(find_window "^Import OPML$" 20) || fail "F10, Return opened no file chooser titled \"Import OPML\""
echo "$name: file chooser $chooser"
xdotool windowactivate --sync "$chooser" 2>/dev/null || xdotool windowfocus --sync "$chooser" 2>/dev/null || true
sleep 0.5
key ctrl+l
xdotool type --delay 20 "$work/feeds.opml"
sleep 0.3
key Return
wait_query "SELECT count(*) FROM feeds WHERE url LIKE '$origin/%'" 2 20 || fail "the library does not hold the file's two feeds"
echo "$name: the file's feeds imported"

# The page's "Import complete" box: Return closes it and the focus is back in the tree.
sleep 0.5
xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid" 2>/dev/null || true
shot imported
key Return
# All Feeds, the category, the first feed; Ctrl+F5 refreshes that feed alone.
key Down
key Down
key Down
key ctrl+F5
first=$(query "SELECT id FROM feeds WHERE title='First'")
[ -n "$first" ] || fail "no feed titled First"
wait_query "SELECT count(*) FROM articles WHERE feed_id=$first" 3 20 || fail "Ctrl+F5 did not refresh the selected feed"
[ "$(query "SELECT count(*) FROM articles WHERE feed_id<>$first")" = 0 ] || fail "Ctrl+F5 refreshed more than the selected feed"
echo "$name: the first feed refreshed"
sleep 1
shot refreshed

# Tab passes the list toolbar's one enabled button and the search field to reach the list;
# Down opens the newest article and marks it read.
key Tab
key Tab
key Tab
key Down
wait_query "SELECT is_read FROM articles WHERE title='Article 1.3'" 1 10 || fail "Down in the list did not open Article 1.3"
[ "$(query "SELECT count(*) FROM articles WHERE is_read=1")" = 1 ] || fail "more than one article read"
echo "$name: Article 1.3 opened and read"
sleep 1
shot read

# Shift+F10 opens the row's menu; Down, Right and Return mark it unread again from "Mark as".
key shift+F10
shot row-menu
key Down
key Down
key Right
key Down
key Return
wait_query "SELECT is_read FROM articles WHERE title='Article 1.3'" 0 10 || fail "the row menu did not mark Article 1.3 unread"
echo "$name: the row menu marked it unread"
shot end

quit_with_ctrl_q
echo "$name: OK (screenshots keyboard-flow-*.png in $shot_dir)"
