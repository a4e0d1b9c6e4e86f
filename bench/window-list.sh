#!/usr/bin/env bash
# Runs bench_window_list (the article list in the program's own window) under a private Xvfb
# display, with the environment of the window tests (tests/smoke/xvfb_lib.sh).
#   usage: bench/window-list.sh PATH_TO_BENCH_WINDOW_LIST DATA_DIR [ROUNDS]
set -euo pipefail
bin=$(readlink -f "${1:?usage: window-list.sh PATH_TO_BENCH_WINDOW_LIST DATA_DIR [ROUNDS]}")
data=$(readlink -f "${2:?usage: window-list.sh PATH_TO_BENCH_WINDOW_LIST DATA_DIR [ROUNDS]}")
rounds=${3:-3}

work=$(mktemp -d)
xvfb_pid=""
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "window-list: Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/home/.config"
export XDG_CACHE_HOME="$work/home/.cache" XDG_DATA_HOME="$work/home/.local/share"
export GDK_BACKEND=x11 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 GTK_A11Y=none
export WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 GTK_USE_PORTAL=0
# WebKit's process sandbox cannot run as root; only then is it switched off.
if [ "$(id -u)" = 0 ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi

"$bin" "$data" "$rounds"
