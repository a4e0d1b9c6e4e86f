# Shared set-up of the window tests under Xvfb, sourced by them after they set `bin` (the
# program) and `name` (their name in messages): a portable copy of the program in a temporary
# folder, a private X server and session, and helpers to start the program and find windows.
# Defines: work, app_pid, fail, start_app, find_window, wait_main_window (sets wid),
# quit_with_ctrl_q, wait_line, start_testhost, invoke, wait_event, stop_testhost, pixel and
# expect_colour (on the screenshot $shot unless given a file).

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "${th_pid:-}" ] && kill "$th_pid" 2>/dev/null || true
  [ -n "${srv_pid:-}" ] && kill "$srv_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "$name: FAIL: $*" >&2
  echo "--- program output ---" >&2
  cat "$work/app.log" >&2 2>/dev/null || true
  exit 1
}

mkdir -p "$work/app/portable" "$work/home" "$work/run"
# A portable base counts only when no one else may write it, whatever the umask.
chmod 755 "$work/app/portable"
chmod 700 "$work/run"
cp "$bin" "$work/app/tidemoor"
# The web process module that gives the page its channel lives beside the program.
cp -r "$(dirname "$bin")/web-extensions" "$work/app/web-extensions"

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
# No desktop portal here: file choosers are GTK's own dialogs.
export GTK_USE_PORTAL=0
# WebKit's process sandbox cannot run as root; only then is it switched off.
if [ "$(id -u)" = 0 ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi

start_app() {
  "$work/app/tidemoor" >"$work/app.log" 2>&1 &
  app_pid=$!
}

# find_window PATTERN SECONDS: prints the first window whose name matches, or fails (status 1).
find_window() {
  local w=""
  for _ in $(seq $(($2 * 2))); do
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended while waiting for a window \"$1\""
    w=$(xdotool search --name "$1" 2>/dev/null | head -n1 || true)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.5
  done
  return 1
}

# wait_main_window TITLE SECONDS: the main window once the page has given it TITLE.
wait_main_window() {
  local pattern
  pattern="^$(printf '%s' "$1" | sed 's/[][\.^$*+?(){}|]/\\&/g')\$"
  wid=$(find_window "$pattern" "$2") || fail "no window titled \"$1\" within ${2}s"
}

# quit_with_ctrl_q: presses Ctrl+Q in the main window ($wid) and fails unless the program ends
# with exit code 0 within 10 seconds.
quit_with_ctrl_q() {
  local status=""
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  xdotool key --clearmodifiers ctrl+q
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
}

# A library prepared by the real core before the program starts: the test host on the same
# portable base. wait_line FILE PATTERN SECONDS; start_testhost TESTHOST (sets th, th_pid);
# invoke CMD ARGS-JSON prints the command's ok value or fails; wait_event NAME SECONDS;
# stop_testhost. A server of the test itself may keep its pid in srv_pid: cleanup ends it too.
wait_line() {
  for _ in $(seq $(($3 * 10))); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
start_testhost() {
  "$1" --port 0 --data-dir "$work/app/portable" --portable >"$work/th.out" 2>"$work/th.err" &
  th_pid=$!
  wait_line "$work/th.out" "listening on" 20 || fail "test host did not start: $(cat "$work/th.err")"
  th="http://$(sed -n 's/^listening on //p' "$work/th.out")"
}
invoke() {
  local out
  out=$(curl -sf -X POST "$th/invoke" --data-binary "{\"cmd\":\"$1\",\"args\":$2}") || fail "invoke $1"
  jq -e 'has("ok")' >/dev/null <<<"$out" || fail "invoke $1: $out"
  jq -c '.ok' <<<"$out"
}
wait_event() {  # NAME SECONDS: until the test host has emitted the event NAME
  for _ in $(seq $(($2 * 5))); do
    curl -sf "$th/test/events" | jq -e --arg e "$1" 'map(select(.event==$e)) | length > 0' >/dev/null && return 0
    sleep 0.2
  done
  fail "no $1 event within ${2}s"
}
stop_testhost() {
  kill "$th_pid"; wait "$th_pid" 2>/dev/null || true; th_pid=""
}

pixel() {  # X Y [FILE] -> "R G B"
  convert "${3:-$shot}" -crop "1x1+$1+$2" -depth 8 txt:- | tail -n1 |
    sed -E 's/.*#([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2}).*/\1 \2 \3/' |
    { read -r r g b; echo "$((16#$r)) $((16#$g)) $((16#$b))"; }
}
expect_colour() {  # NAME X Y R G B [FILE]: within 8 of the expected colour, not the background
  local got r g b
  got=$(pixel "$(($2))" "$(($3))" "${7:-}")
  read -r r g b <<<"$got"
  [ "$got" != "38 38 38" ] || fail "$1 at ($2,$3) shows only the window background"
  for pair in "$r $4" "$g $5" "$b $6"; do
    read -r have want <<<"$pair"
    [ $((have > want ? have - want : want - have)) -le 8 ] ||
      fail "$1 at ($2,$3) is rgb($got), expected rgb($4,$5,$6)"
  done
  echo "$name: $1 rgb($got)"
}
