#!/usr/bin/env bash
# End-to-end failures of the command-line host on the tiny synthetic scene: each ends the run
# with one line that names the file at fault.
# Usage: failures.sh VQR_MAKE_SCENE VQR_MAKE_LUT VQR_RETRIEVAL WORK_FOLDER
set -euo pipefail
make_scene=$1
make_lut=$2
retrieval=$3
work=$4

rm -rf "$work"
mkdir -p "$work"
fail() { echo "$*"; exit 1; }

# The table generator creates the folder it is told to write into.
"$make_lut" --out "$work/new/tables" --wv 2.0 --name t.atm >/dev/null 2>"$work/lut.err" ||
  fail "vqr-make-lut --out into a new folder failed: $(cat "$work/lut.err")"
[ -s "$work/new/tables/t.atm" ] || fail "vqr-make-lut wrote no table"

"$make_scene" tiny "$work/scene" >/dev/null
scene=$work/scene
stored=$scene/GRANULE/T32TPS_tiny/configPic.p

# Expects a failed run whose last line holds every further argument.
expect_failure() {
  local log=$1
  shift
  if "$retrieval" run "$scene/config.yaml" 2>"$log"; then fail "the run succeeded: $log"; fi
  local last
  last=$(tail -n 1 "$log")
  for part in "$@"; do
    case "$last" in *"$part"*) ;; *) fail "last line lacks '$part': $last" ;; esac
  done
}

# A run that fails leaves the output folder of an earlier run byte for byte as it was.
"$retrieval" run "$scene/config.yaml" >/dev/null 2>"$work/first.log" || fail "the first run failed: $(tail -n 1 "$work/first.log")"
snapshot() { (cd "$scene/output" && find . -print0 | sort -z | xargs -0 -n 1 sh -c 'if [ -f "$0" ]; then sha256sum "$0"; else echo "$0"; fi'); }
snapshot >"$work/outputs"
unchanged() { snapshot | cmp -s - "$work/outputs" || fail "$1: the output folder changed"; }
lib=$scene/$(sed -n 's/^libDir: "\(.*\)"$/\1/p' "$scene/config.yaml")
[ -f "$lib/lut_rura_summer_wv20.atm" ] || fail "no table in $lib"

# Tables the run would read: missing, cut short, or the whole folder gone. Refused at open.
table=$lib/lut_rura_summer_wv40.atm
mv "$table" "$work/table"
expect_failure "$work/table_missing.log" "$table" "no such look-up-table file"
unchanged "a table missing"
head -c 100000 "$work/table" >"$table"
expect_failure "$work/table_short.log" "$table" "does not fit the table dimensions"
unchanged "a table cut short"
if grep -q "VQR_Retrieval: " "$work/table_short.log"; then fail "a stage ran before the table was found cut short"; fi
mv "$work/table" "$table"
mv "$lib" "$work/lib"
expect_failure "$work/lib_missing.log" "$lib" "look-up-table folder (key 'libDir') does not exist"
unchanged "the table folder missing"
mv "$work/lib" "$lib"

# A broken band file ends the run before any stage, leaving the stored configuration alone.
echo previous >"$stored"
cp "$scene/input/B05.tif" "$work/B05.tif"
head -c 200 "$work/B05.tif" >"$scene/input/B05.tif"
expect_failure "$work/broken.log" "$scene/input/B05.tif" "cannot open the GeoTIFF file"
if grep -q "VQR_Retrieval: " "$work/broken.log"; then fail "a stage ran before the broken file was found"; fi
[ "$(cat "$stored")" = previous ] || fail "the stored configuration was replaced"

# A band of another size, likewise.
rm -f "$scene/input/B05.tif"
gdal_translate -q -outsize 100 100 "$work/B05.tif" "$scene/input/B05.tif"
expect_failure "$work/size.log" "$scene/input/B05.tif" "raster of 100 x 100 pixels"
cp "$work/B05.tif" "$scene/input/B05.tif"

# A store that fails names configPic.p and the system's cause.
sed -i 's/^VQR_TILE_ID: .*/VQR_TILE_ID: "T00XXX_none"/' "$scene/config.yaml"
expect_failure "$work/store.log" "cannot update configuration" "$scene/GRANULE/T00XXX_none/configPic.p" \
  "No such file or directory"
# The processor went on past that fatal line: the run's rasters are not put into place either.
unchanged "a run past a fatal line"
echo "end-to-end failures passed"
