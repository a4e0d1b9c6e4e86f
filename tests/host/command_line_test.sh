#!/usr/bin/env bash
# The program's command line: --help and --version answer without a display and create
# nothing; an unknown argument is refused with the usage on standard error and code 2; without
# a display the program says so in one line and ends with code 1 before it creates its data
# folder or its library.
#   usage: command_line_test.sh PATH_TO_TIDEMOOR VERSION
set -uo pipefail
bin=$(readlink -f "$1")
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# run NAME ARGS...: the program in an empty home without a display; sets code, out, err.
run() {
  local case=$1; shift
  rm -rf "$work/home" "$work/run"
  mkdir -p "$work/home" "$work/run"
  chmod 700 "$work/run"
  env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
    "$@" >"$work/out" 2>"$work/err"
  code=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
  made=$(find "$work/home" "$work/run" -mindepth 1 | head -n 5)
  echo "[$case] code $code"
}

for opt in --help -h "--version --help"; do
  # shellcheck disable=SC2086
  run "$opt" "$bin" $opt
  [ "$code" = 0 ] || fail "$opt: code $code"
  [[ $out == "Usage: tidemoor "* ]] || fail "$opt: no usage on standard output: $out"
  [ -z "$err" ] || fail "$opt: wrote to standard error: $err"
  [ -z "$made" ] || fail "$opt: created $made"
done

run --version "$bin" --version
[ "$code" = 0 ] || fail "--version: code $code"
[ "$out" = "Tidemoor $version" ] || fail "--version printed \"$out\""
[ -z "$err" ] || fail "--version: wrote to standard error: $err"
[ -z "$made" ] || fail "--version: created $made"

for args in --bogus feed.xml "--help --bogus" -x; do
  # shellcheck disable=SC2086
  run "$args" "$bin" $args
  [ "$code" = 2 ] || fail "$args: code $code, not 2"
  [ -z "$out" ] || fail "$args: wrote to standard output: $out"
  [[ $err == *"Usage: tidemoor "* ]] || fail "$args: no usage on standard error: $err"
  [ -z "$made" ] || fail "$args: created $made"
done

# Installed and portable: neither the data folder nor the library appears.
mkdir -p "$work/app/portable"
chmod 755 "$work/app/portable"
cp "$bin" "$work/app/tidemoor"
for exe in "$bin" "$work/app/tidemoor"; do
  run "no display: $exe" "$exe"
  [ "$code" = 1 ] || fail "no display: code $code, not 1 ($err)"
  [ "$(printf '%s\n' "$err" | wc -l)" = 1 ] || fail "no display: not one line: $err"
  [[ $err == *display* ]] || fail "no display: the line does not say so: $err"
  found=$(find "$work/home" "$work/app/portable" \( -name Varnholt -o -name db -o -name 'feed_nook.db*' \) | head -n 3)
  [ -z "$found" ] || fail "no display: created $found"
done
exit $((failures > 0))
