#!/usr/bin/env bash
# Runs two builds of vqr-retrieval on one cached benchmark tile (scripts/bench-tile makes them), one
# after the other in the same scratch folder, so that paths in the log and the stored
# configuration are the same, and checks that they leave the same results: every output raster
# decoded (element type and pixels), configPic.p byte for byte, and the log without its time
# stamps. Exit status 0 when all are identical.
# Usage: bench/compare_runs.sh TILE_FOLDER VQR_RETRIEVAL_A VQR_RETRIEVAL_B [SCRATCH]
set -euo pipefail
tile=$(realpath "$1")
bin_a=$(realpath "$2")
bin_b=$(realpath "$3")
scratch=${4:-${TMPDIR:-/tmp}/vqr-compare-runs-$(basename "$tile")}
rm -rf "$scratch"
mkdir -p "$scratch/run"
run=$scratch/run
ln -s "$tile/input" "$run/input"
ln -s "$tile/lut" "$run/lut"
cp "$tile/config.yaml" "$run/config.yaml"
tile_id=$(sed -n 's/^VQR_TILE_ID: "\(.*\)"$/\1/p' "$run/config.yaml")

one() {
  local name=$1 bin=$2
  rm -rf "$run/output" "$run/GRANULE"
  mkdir -p "$run/GRANULE/$tile_id"
  "$bin" run "$run/config.yaml" >/dev/null 2>"$scratch/$name.log" || { echo "run $name failed:"; tail -n 3 "$scratch/$name.log"; exit 1; }
  mv "$run/output" "$scratch/$name"
  cp "$run/GRANULE/$tile_id/configPic.p" "$scratch/$name.configPic.p"
  # Without the time stamp at the start and the seconds at the end of progress lines.
  sed -E 's/^[0-9-]+ [0-9:.]+ //; s/ \[[0-9.]+ s\]$//' "$scratch/$name.log" >"$scratch/$name.log.plain"
}
one a "$bin_a"
one b "$bin_b"

status=0
cmp -s "$scratch/a.configPic.p" "$scratch/b.configPic.p" || { echo "configPic.p differs"; status=1; }
if ! diff -q "$scratch/a.log.plain" "$scratch/b.log.plain" >/dev/null; then
  echo "the logs differ:"
  diff "$scratch/a.log.plain" "$scratch/b.log.plain" | head -n 10
  status=1
fi
names_a=$(cd "$scratch/a" && ls -A | sort)
names_b=$(cd "$scratch/b" && ls -A | sort)
[ "$names_a" = "$names_b" ] || { echo "other rasters: $names_a / $names_b"; status=1; }
for f in "$scratch"/a/*.tif; do
  n=$(basename "$f" .tif)
  [ -f "$scratch/b/$n.tif" ] || continue
  gdal_translate -q -of ENVI "$f" "$scratch/a.$n.raw"
  gdal_translate -q -of ENVI "$scratch/b/$n.tif" "$scratch/b.$n.raw"
  if ! cmp -s "$scratch/a.$n.raw" "$scratch/b.$n.raw" ||
     [ "$(grep -i 'data type' "$scratch/a.$n.hdr")" != "$(grep -i 'data type' "$scratch/b.$n.hdr")" ]; then
    echo "$n differs"
    status=1
  fi
  rm -f "$scratch/a.$n.raw" "$scratch/b.$n.raw"
done
[ $status = 0 ] && echo "identical: $(echo "$names_a" | wc -l) rasters, configPic.p and the log ($(basename "$tile"))"
exit $status
