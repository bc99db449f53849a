#!/usr/bin/env bash
# Four tiles run side by side through the command, one process each, as a chain runs them: every
# output raster and stored configuration is byte for byte what a lone run of the tile writes.
# Usage: side_by_side.sh VQR_MAKE_SCENE VQR_RETRIEVAL WORK_FOLDER
set -euo pipefail
make_scene=$1
retrieval=$2
work=$3

rm -rf "$work"
mkdir -p "$work"
fail() { echo "$*"; exit 1; }

tiles=(1 2 3 4)
for t in "${tiles[@]}"; do
  "$make_scene" --seed "$t" tiny "$work/tile$t" >/dev/null
done

# Lone runs, one after the other: the reference.
for t in "${tiles[@]}"; do
  "$retrieval" run "$work/tile$t/config.yaml" >/dev/null 2>"$work/lone$t.log" ||
    fail "lone run of tile $t failed: $(tail -n 1 "$work/lone$t.log")"
  mv "$work/tile$t/output" "$work/lone$t"
  cp "$work/tile$t"/GRANULE/*/configPic.p "$work/lone$t/configPic.p"
done
# The tiles differ, so a raster that reached another tile's folder would show.
cmp -s "$work/lone1/B04.tif" "$work/lone2/B04.tif" && fail "tiles 1 and 2 give the same B04"

# Side by side.
printf '%s\n' "${tiles[@]}" |
  xargs -P 4 -I{} sh -c 'exec "$0" run "$1/tile$2/config.yaml" >/dev/null 2>"$1/side$2.log"' "$retrieval" "$work" {} ||
  fail "a run side by side failed: $(tail -q -n 1 "$work"/side*.log)"

for t in "${tiles[@]}"; do
  out=$work/tile$t/output
  cp "$work/tile$t"/GRANULE/*/configPic.p "$work/side$t.configPic.p"
  cmp -s "$work/side$t.configPic.p" "$work/lone$t/configPic.p" || fail "tile $t: configPic.p differs from the lone run's"
  [ "$(cd "$out" && ls -A | sort)" = "$(cd "$work/lone$t" && ls -A | grep -vx configPic.p | sort)" ] ||
    fail "tile $t: other files than the lone run's: $(ls -A "$out")"
  for f in "$work/lone$t"/*.tif; do
    cmp -s "$f" "$out/$(basename "$f")" || fail "tile $t: $(basename "$f") differs from the lone run's"
  done
done
echo "four tiles side by side match their lone runs"
