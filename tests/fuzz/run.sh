#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for SECONDS each, over a seed corpus made from the
# test fixtures. Corpora and crash artifacts live in the build folder, never in the sources.
set -euo pipefail
if [[ $# -ne 2 ]]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build_dir=$(cd "$1" && pwd)
seconds=$2
src_dir=$(cd "$(dirname "$0")/../.." && pwd)

shopt -s nullglob
targets=("$build_dir"/tests/fuzz/fuzz_*)
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "no fuzz targets in $build_dir/tests/fuzz (configure with -DTIDEMOOR_FUZZ=ON)" >&2
  exit 1
fi

status=0
for exe in "${targets[@]}"; do
  [[ -x $exe && ! -d $exe ]] || continue
  name=$(basename "$exe")
  corpus="$build_dir/fuzz-corpus/$name"
  artifacts="$build_dir/fuzz-artifacts/$name"
  mkdir -p "$corpus" "$artifacts"
  # Seeds: every fixture file, flattened; existing corpus entries are kept between runs.
  while IFS= read -r -d '' f; do
    cp -n "$f" "$corpus/seed-$(echo "$f" | sed "s|^$src_dir/tests/fixtures/||; s|/|_|g")"
  done < <(find "$src_dir/tests/fixtures" -type f -print0)
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536
        -artifact_prefix="$artifacts/" -print_final_stats=1)
  dict="$src_dir/tests/fuzz/$name.dict"
  [[ -f $dict ]] && args+=(-dict="$dict")
  echo "== $name for ${seconds}s (corpus $corpus)"
  if ! "$exe" "${args[@]}" "$corpus"; then
    echo "!! $name failed; reproducer in $artifacts" >&2
    status=1
  fi
done
exit $status
