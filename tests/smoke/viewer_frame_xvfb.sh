#!/usr/bin/env bash
# The real window under Xvfb: an article whose embedded frame (served from loopback) tries to
# reach the program's commands through the bridge; the frame must find no channel to the window
# at all. The program must keep running with its title, its library and its settings untouched.
# Then an article whose names shadow the sanitiser's DOM members must be shown whole and marked
# read, and the program must still end on Ctrl+Q with exit code 0.
#   usage: tests/smoke/viewer_frame_xvfb.sh PATH_TO_TIDEMOOR PATH_TO_TIDEMOOR_TESTHOST
set -euo pipefail

bin=$(readlink -f "${1:?usage: viewer_frame_xvfb.sh PATH_TO_TIDEMOOR PATH_TO_TESTHOST}")
testhost=$(readlink -f "${2:?usage: viewer_frame_xvfb.sh PATH_TO_TIDEMOOR PATH_TO_TESTHOST}")
here=$(cd "$(dirname "$0")" && pwd)
shot_dir=${SMOKE_SHOT_DIR:-$(dirname "$bin")}
expected="Tidemoor 0.31.0 [Portable Mode]"

name=viewer-frame
. "$here/xvfb_lib.sh"
srv_pid="" th_pid=""
trap '[ -n "$srv_pid" ] && kill "$srv_pid" 2>/dev/null; [ -n "$th_pid" ] && kill "$th_pid" 2>/dev/null; cleanup' EXIT
: >"$work/report.log"
frame_fail() {
  echo "--- frame server log ---" >&2
  cat "$work/report.log" >&2 2>/dev/null || true
  fail "$@"
}

wait_line() {  # file pattern seconds
  for _ in $(seq $(($3 * 10))); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

node "$here/viewer_frame_server.mjs" "$work/report.log" >"$work/srv.out" 2>&1 &
srv_pid=$!
wait_line "$work/srv.out" "listening on" 10 || fail "frame server did not start"
feed_origin="http://$(sed -n 's/^listening on //p' "$work/srv.out")"

# The library is prepared by the real core in the test host, on the same portable base.
"$testhost" --port 0 --data-dir "$work/app/portable" --portable >"$work/th.out" 2>"$work/th.err" &
th_pid=$!
wait_line "$work/th.out" "listening on" 20 || fail "test host did not start: $(cat "$work/th.err")"
th="http://$(sed -n 's/^listening on //p' "$work/th.out")"
invoke() {  # cmd args-json -> the ok value, or failure
  local out
  out=$(curl -sf -X POST "$th/invoke" -d "{\"cmd\":\"$1\",\"args\":$2}") || fail "invoke $1"
  jq -e 'has("ok")' >/dev/null <<<"$out" || fail "invoke $1: $out"
  jq -c '.ok' <<<"$out"
}
cat_id=$(invoke add_category '{"name":"Frames"}')
feed_id=$(invoke add_feed "{\"categoryId\":$cat_id,\"title\":\"Frame test feed\",\"url\":\"$feed_origin/feed.json\",\"feedType\":\"rss\"}")
invoke set_setting '{"key":"auto_refresh_on_startup","value":"0"}' >/dev/null
invoke set_setting '{"key":"check_updates_on_startup","value":"0"}' >/dev/null
[ "$(invoke refresh_feeds "{\"scope\":\"all\",\"id\":null}")" = true ] || fail "refresh did not start"
for _ in $(seq 100); do
  curl -sf "$th/test/events" | jq -e 'map(select(.event=="refresh-done")) | length > 0' >/dev/null && break
  sleep 0.2
done
[ "$(invoke load_articles "{\"scope\":\"all\",\"id\":null,\"query\":null}" | jq length)" = 2 ] ||
  fail "the articles were not stored"
kill "$th_pid"; wait "$th_pid" 2>/dev/null || true; th_pid=""
: >"$work/report.log"

# The opener must not start a real browser here.
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "$@" >>"%s/opened.log"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH" BROWSER="$work/bin/xdg-open"

start_app
wait_main_window "$expected" "${SMOKE_TITLE_WAIT:-60}"
pattern="^$(printf '%s' "$expected" | sed 's/[][\.^$*+?(){}|]/\\&/g')\$"
sleep 1

# All feeds in the tree, then the first row of the list: a person's two clicks.
xdotool mousemove --window "$wid" 60 122 click 1
sleep 1
xdotool mousemove --window "$wid" 500 110 click 1
wait_line "$work/report.log" "what=ran" 30 || {
  import -window root "$shot_dir/viewer-frame-fail.png" || true
  frame_fail "the embedded frame never ran (screenshot $shot_dir/viewer-frame-fail.png)"
}
wait_line "$work/report.log" "what=done" 15 || frame_fail "the frame's attempts did not finish"
sleep 1
import -window root "$shot_dir/viewer-frame.png" || fail "screenshot failed"
echo "viewer-frame: screenshot $shot_dir/viewer-frame.png"
echo "--- what the frame tried ---"
sed -n 's|^GET /report?what=\(.*\)&result=\(.*\)$|\1 => \2|p' "$work/report.log" |
  node -e 'process.stdin.on("data", d => process.stdout.write(decodeURIComponent(String(d))))'

kill -0 "$app_pid" 2>/dev/null || fail "the program ended while the frame ran"
# The frame's own sub-frame asked for the program's page: it must stay empty (light), not show
# a copy of the dark window.
eval "$(xdotool getwindowgeometry --shell "$wid")"
read -r r g b <<<"$(pixel $((X + 340)) $((Y + 587)) "$shot_dir/viewer-frame.png")"
[ "$r" -gt 150 ] ||
  frame_fail "a frame inside the article shows the program's page (rgb $r $g $b)"
xdotool search --name "$pattern" >/dev/null 2>&1 || fail "the window title changed"
! grep -q "^GET /took-over" "$work/report.log" || frame_fail "the frame navigated the window"
! grep -qs "pwned" "$work/opened.log" || frame_fail "the frame opened an address"
# A bridge call that got through answers with a value; a refused one is rejected.
! grep -E '^GET /report\?what=(handler|own%20bridge|parent%20bridge|top%20bridge|[a-z]*%20?native)[^&]*&result=resolved' \
  "$work/report.log" || frame_fail "a command reached the core from the frame"
# The frame has no channel to the window at all: no message handler, no native function.
report_result() {  # WHAT -> the decoded result of that attempt
  sed -n "s|^GET /report?what=$(printf '%s' "$1" | sed 's/ /%20/g')&result=\(.*\)\$|\1|p" "$work/report.log" |
    head -n1 | node -e 'process.stdin.on("data", d => process.stdout.write(decodeURIComponent(String(d))))'
}
[ "$(report_result "message handlers")" = "returned undefined" ] ||
  frame_fail "the frame sees message handlers: $(report_result "message handlers")"
[ "$(report_result "native post")" = "returned undefined" ] ||
  frame_fail "the frame sees the page's channel: $(report_result "native post")"
for what in "top native post" "parent native post"; do
  case "$(report_result "$what")" in
    "threw SecurityError"*) ;;
    *) frame_fail "$what: $(report_result "$what")" ;;
  esac
done
! grep -E '^GET /report\?what=handler[^&]*&result=(resolved|rejected|returned)' "$work/report.log" ||
  frame_fail "a message handler answered the frame"

# WebKit's side of the shell: a right click shows the page's own (dark) menu, not the
# webview's; Escape closes it with the focus in the frame; the switch darkens the shell.
eval "$(xdotool getwindowgeometry --shell "$wid")"
shot="$shot_dir/viewer-frame-look.png"
import -window root "$shot"
expect_colour "light preview" "X + 1020" "Y + 663" 255 255 255
xdotool mousemove --window "$wid" 510 410 click 3
sleep 0.7
import -window root "$shot_dir/viewer-frame-menu.png"
read -r r g b <<<"$(pixel $((X + 570)) $((Y + 440)) "$shot_dir/viewer-frame-menu.png")"
[ "$r" -lt 60 ] && [ "$g" -lt 60 ] && [ "$b" -lt 60 ] ||
  fail "no page menu beside the right click (rgb $r $g $b, see $shot_dir/viewer-frame-menu.png)"
xdotool key Escape
sleep 0.5
import -window root "$shot"
expect_colour "menu closed" "X + 570" "Y + 440" 255 255 255
xdotool mousemove --window "$wid" 656 345 click 1
sleep 0.7
import -window root "$shot"
expect_colour "dark preview" "X + 1020" "Y + 663" 51 51 51

# An article whose form controls, images and embeds are named after the members the sanitiser
# uses: shown whole (the green block after the forms) in place of the frame's article.
xdotool mousemove --window "$wid" 500 139 click 1
sleep 1.5
shot="$shot_dir/viewer-clobber.png"
import -window root "$shot"
echo "viewer-frame: screenshot $shot"
expect_colour "text after the forms" "X + 400" "Y + 600" 26 158 58

# Still the reader's window: Ctrl+Q from the page ends it.
xdotool mousemove --window "$wid" 120 300 click 1
sleep 0.3
quit_with_ctrl_q

# The library is as it was: no setting, no category from the frame.
db="$work/app/portable/db/feed_nook.db"
[ "$(sqlite3 "$db" "SELECT COUNT(*) FROM settings WHERE key='pwned'")" = 0 ] || fail "a setting was written"
[ "$(sqlite3 "$db" "SELECT COUNT(*) FROM categories WHERE name='pwned'")" = 0 ] || fail "a category was added"
[ "$(sqlite3 "$db" "SELECT COUNT(*) FROM feeds")" = 1 ] || fail "the feeds changed"
# Both articles went through the whole render: each is marked read.
[ "$(sqlite3 "$db" "SELECT COUNT(*) FROM articles WHERE is_read = 1")" = 2 ] ||
  fail "an opened article was not marked read: $(sqlite3 "$db" "SELECT guid, is_read FROM articles")"
echo "viewer-frame: OK (program kept running, nothing reached the core, exit code 0)"
