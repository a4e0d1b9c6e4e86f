#!/usr/bin/env bash
# One process per data folder, on a private session bus under Xvfb: a second start of the same
# portable copy brings the running window back and ends with code 0, leaving one window and one
# process; a copy on another folder runs beside it.
#   usage: instance_xvfb.sh PATH_TO_TIDEMOOR
set -euo pipefail
if [ -z "${TIDEMOOR_PRIVATE_BUS:-}" ]; then
  TIDEMOOR_PRIVATE_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi

bin=$(readlink -f "${1:?usage: instance_xvfb.sh PATH_TO_TIDEMOOR}")
name=instance
. "$(dirname "$0")/../smoke/xvfb_lib.sh"
title="Tidemoor 0.31.0 [Portable Mode]"
pattern="^$(printf '%s' "$title" | sed 's/[][\.^$*+?(){}|]/\\&/g')\$"

start_app
first_pid=$app_pid
wait_main_window "$title" 60
echo "$name: first window $wid"

# The focus elsewhere (on a window of another program), so that the second start has
# something to change.
xclock >/dev/null 2>&1 &
srv_pid=$!
for _ in $(seq 50); do
  other_wid=$(xdotool search --class xclock 2>/dev/null | head -n1 || true)
  [ -n "$other_wid" ] && break
  sleep 0.1
done
[ -n "$other_wid" ] || fail "xclock did not start"
xdotool windowfocus --sync "$other_wid"
[ "$(xdotool getwindowfocus)" != "$wid" ] || fail "the focus stayed on the program's window"
"$work/app/tidemoor" >"$work/second.log" 2>&1 &
second_pid=$!
status=""
for _ in $(seq 150); do
  if ! kill -0 "$second_pid" 2>/dev/null; then
    set +e; wait "$second_pid"; status=$?; set -e
    break
  fi
  sleep 0.1
done
[ -n "$status" ] || { kill "$second_pid"; fail "the second start still runs after 15s"; }
[ "$status" = 0 ] || fail "the second start ended with code $status: $(cat "$work/second.log")"
kill -0 "$first_pid" 2>/dev/null || fail "the first process ended"
focused=""
for _ in $(seq 50); do
  focused=$(xdotool getwindowfocus 2>/dev/null || true)
  [ "$focused" = "$wid" ] && break
  sleep 0.1
done
[ "$focused" = "$wid" ] || fail "the running window did not get the focus (focus on $focused)"
count=$(xdotool search --name "$pattern" 2>/dev/null | wc -l)
[ "$count" = 1 ] || fail "$count windows titled \"$title\" after the second start"
echo "$name: the second start focused the first window and ended with code 0"

# Another portable copy is another library: its own process and window.
mkdir -p "$work/other/portable"
chmod 755 "$work/other/portable"
cp "$bin" "$work/other/tidemoor"
cp -r "$(dirname "$bin")/web-extensions" "$work/other/web-extensions"
"$work/other/tidemoor" >"$work/other.log" 2>&1 &
other_pid=$!
for _ in $(seq 120); do
  count=$(xdotool search --name "$pattern" 2>/dev/null | wc -l)
  [ "$count" = 2 ] && break
  kill -0 "$other_pid" 2>/dev/null || fail "the other copy ended: $(cat "$work/other.log")"
  sleep 0.5
done
[ "$count" = 2 ] || fail "the other copy opened no window of its own"
echo "$name: another copy runs beside it"
kill "$other_pid"
wait "$other_pid" 2>/dev/null || true

quit_with_ctrl_q
echo "$name: OK"
