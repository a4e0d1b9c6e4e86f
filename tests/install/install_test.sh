#!/usr/bin/env bash
# `make install` into a staging folder (DESTDIR) for a few prefixes: the program and its web
# process module, a desktop entry that desktop-file-validate accepts and that starts the
# installed program, the program's icon in the hicolor theme at every size the entry's icon
# name needs, the AppStream metadata (valid, naming this release) and the manual page.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail
src=$1
build=$2
version=$3
id=eu.varnholt.Tidemoor
stage_root=$(mktemp -d)
trap 'rm -rf "$stage_root"' EXIT
failures=0
fail() {
  echo "FAIL [$prefix]: $*" >&2
  failures=$((failures + 1))
}

# The value of KEY in the [Desktop Entry] group.
entry_value() {
  awk -v key="$2" '
    /^\[/ { group = $0; next }
    group == "[Desktop Entry]" && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }
  ' "$1"
}

# Width and height of a PNG, from its IHDR chunk.
png_size() {
  local w h
  w=$(od -An -tu1 -j16 -N4 "$1" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }')
  h=$(od -An -tu1 -j20 -N4 "$1" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }')
  echo "${w}x${h}"
}

for prefix in /usr/local "/opt/Tide moor"; do
  before=$failures
  stage="$stage_root/$(echo "$prefix" | tr ' /' '__')"
  if ! env -u MAKEFLAGS -u MAKELEVEL make -C "$src" --no-print-directory install BUILD_DIR="$build" JOBS=4 \
       DESTDIR="$stage" PREFIX="$prefix" >"$stage.log" 2>&1; then
    cat "$stage.log" >&2
    fail "make install failed"
    continue
  fi
  root="$stage$prefix"
  exe="$prefix/bin/tidemoor"
  [ -x "$stage$exe" ] || fail "no program at $exe"

  desktop="$root/share/applications/$id.desktop"
  if [ ! -f "$desktop" ]; then
    fail "no desktop entry at $desktop"
    continue
  fi
  if ! report=$(desktop-file-validate "$desktop" 2>&1); then
    fail "desktop-file-validate: $report"
  elif [ -n "$report" ]; then
    fail "desktop-file-validate has remarks: $report"
  fi

  # Exec starts the installed program (quoted when its path needs it); TryExec names it too.
  exec_line=$(entry_value "$desktop" Exec)
  case "$exec_line" in
    "\"$exe\""|"\"$exe\" "*) ;;
    "$exe"|"$exe "*) [[ $exe != *" "* ]] || fail "Exec leaves a path with a blank unquoted: $exec_line" ;;
    *) fail "Exec does not start $exe: $exec_line" ;;
  esac
  [ "$(entry_value "$desktop" TryExec)" = "$exe" ] || fail "TryExec is not $exe"

  icon=$(entry_value "$desktop" Icon)
  [ "$icon" = "$id" ] || fail "Icon is \"$icon\", not $id"
  for size in 16 24 32 48 64 128 256; do
    png="$root/share/icons/hicolor/${size}x${size}/apps/$icon.png"
    if [ -f "$png" ]; then
      [ "$(png_size "$png")" = "${size}x${size}" ] || fail "$png is $(png_size "$png")"
    else
      fail "no icon at $png"
    fi
  done
  svg="$root/share/icons/hicolor/scalable/apps/$icon.svg"
  grep -q "<svg" "$svg" 2>/dev/null || fail "no scalable icon at $svg"

  # What a desktop shows and searches: an English comment translated into every language of
  # the page, keywords, categories, and the launch feedback.
  comment=$(entry_value "$desktop" Comment)
  [[ $comment == Read* ]] || fail "Comment is not the English text: $comment"
  for lang_file in "$src"/ui/i18n/*.json; do
    lang=$(basename "$lang_file" .json)
    [ "$lang" = en ] && continue
    key="Comment[${lang//-/_}]"
    value=$(entry_value "$desktop" "$key")
    [ -n "$value" ] || fail "no $key"
    [ "$value" != "$comment" ] || fail "$key is the English text"
  done
  [ "$(entry_value "$desktop" Keywords)" = "feed;RSS;Atom;news;reader;" ] || fail "Keywords: $(entry_value "$desktop" Keywords)"
  [ "$(entry_value "$desktop" Categories)" = "Network;Feed;News;" ] || fail "Categories: $(entry_value "$desktop" Categories)"
  [ "$(entry_value "$desktop" StartupNotify)" = "true" ] || fail "StartupNotify is not true"

  metainfo="$root/share/metainfo/$id.metainfo.xml"
  if [ ! -f "$metainfo" ]; then
    fail "no metadata at $metainfo"
  else
    report=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $report"
    report=$(appstreamcli validate-tree --no-net "$root" 2>&1) || fail "appstreamcli validate-tree: $report"
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "the metadata does not launch $id.desktop"
    grep -q "<release version=\"$version\"" "$metainfo" || fail "the metadata has no release $version"
  fi

  man="$root/share/man/man1/tidemoor.1"
  if [ ! -f "$man" ]; then
    fail "no manual page at $man"
  else
    report=$(groff -man -ww -z "$man" 2>&1) && [ -z "$report" ] || fail "groff: $report"
    head -n 1 "$man" | grep -q "\"Tidemoor $version\"" || fail "the manual page is not for $version"
    text=$(MANWIDTH=100 man -l "$man" 2>/dev/null)
    for word in SYNOPSIS OPTIONS FILES --help --version config.ini portable/ feed_nook.db; do
      grep -qF -- "$word" <<<"$text" || fail "the manual page does not mention $word"
    done
  fi
  # The web process module of the page's channel, where the installed program looks for it.
  module=("$(dirname "$stage$exe")"/../lib*/tidemoor/web-extensions/libtidemoor-bridge.so)
  [ -f "${module[0]}" ] || fail "no web process module under $root/lib*/tidemoor/web-extensions"

  # Nothing lands outside the prefix.
  outside=$(find "$stage" -type f ! -path "$stage$prefix/*")
  [ -z "$outside" ] || fail "files outside the prefix: $outside"
  [ "$failures" = "$before" ] && echo "ok [$prefix]: $(cd "$stage" && find . -type f | wc -l) files"
done
exit $((failures > 0))
