#!/usr/bin/env bash
# Faults during a run on the tiny scene. Each case asserts the exit status, the one-line
# message and that nothing is lost.
# Usage: faults.sh VQR_MAKE_SCENE VQR_RETRIEVAL VQR_MAKE_LUT KILL_SHIM WORK_FOLDER
set -euo pipefail
make_scene=$1
retrieval=$2
make_lut=$3
shim=$4
work=$5

rm -rf "$work"
mkdir -p "$work"
# A lock of our own, so other runs on the machine neither wait for us nor we for them.
export VQR_RETRIEVAL_LOCK=$work/vqr.lock
# A binary built with AddressSanitizer must find its runtime first; the shim comes before it.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
scene=$work/scene
pic=$scene/GRANULE/T32TPS_tiny/configPic.p
"$make_scene" tiny "$scene" >/dev/null

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
# A sanitizer report in the last error stream (in the sanitizer build) is a failure.
sanitizer_check() {
  if grep -qE 'runtime error|AddressSanitizer|LeakSanitizer' "$work/err"; then
    fail "sanitizer finding: $(grep -m 1 -E 'runtime error|SUMMARY' "$work/err")"
  fi
}
# Runs a command, keeping its status in $rc and its error stream in $work/err.
run() { set +e; "$@" 2>"$work/err" >"$work/out"; rc=$?; set -e; sanitizer_check; }
# The same under a file size limit of $1 KiB; its output passes through a pipe, which the
# limit does not cover.
run_limited() {
  local kib=$1
  shift
  set +e
  bash -c 'trap "" XFSZ; ulimit -f "$0"; exec "$@" 2>&1 >/dev/null' "$kib" "$@" | cat >"$work/err"
  rc=${PIPESTATUS[0]}
  set -e
  sanitizer_check
}
# The last line of the error stream, which must be the only vqr-retrieval: line.
check_one_line() {
  local n
  n=$(grep -c '^vqr-retrieval: ' "$work/err" || true)
  [ "$n" = 1 ] || fail "$1: $n failure lines instead of 1: $(tail -n 3 "$work/err")"
}
pickle_ok() {
  /usr/bin/python3 -c 'import pickle, sys; d = pickle.load(open(sys.argv[1], "rb"), encoding="latin1"); assert d["resolution"] == 20' "$1"
}
run_ok() {
  run "$retrieval" run "$1"
  [ $rc = 0 ] || fail "$2: run ended with status $rc: $(tail -n 2 "$work/err")"
}

echo "== a first run stores the configuration"
run_ok "$scene/config.yaml" "first run"
pickle_ok "$pic"
cp "$pic" "$work/configPic.first"

echo "== killed while writing the stored configuration"
# An earlier store that differs, to tell it from a fresh one.
printf 'not the new one' >"$pic"
cp "$pic" "$work/configPic.before"
run env LD_PRELOAD="$shim" VQR_KILL_PATTERN=configPic.p.tmp "$retrieval" run "$scene/config.yaml"
[ $rc = 137 ] || fail "kill during the store: status $rc, not killed (137)"
cmp -s "$pic" "$work/configPic.before" || fail "kill during the store: the previous configPic.p changed"
ls "$pic".tmp* >/dev/null 2>&1 || fail "kill during the store: the kill did not happen while writing"
rm -f "$pic".tmp*
run_ok "$scene/config.yaml" "run after the kill"
cmp -s "$pic" "$work/configPic.first" || fail "run after the kill: configPic.p differs from a normal run"

table_size_ref=$work/reference.atm
cp "$scene/lut/lut_rura_summer_wv20.atm" "$table_size_ref"

echo "== killed while writing an output raster"
# Outputs are written aside and moved into place only when the run succeeds: a run killed while
# it writes them leaves every earlier raster as it was, and the next run clears its leftovers.
out=$scene/output
snapshot() { (cd "$out" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
cp "$out/VIS.tif" "$out/WVP.tif"  # an earlier WVP.tif that differs from the one a run writes
snapshot >"$work/outputs.before"
run env LD_PRELOAD="$shim" VQR_KILL_PATTERN=.WVP.tif. "$retrieval" run "$scene/config.yaml"
[ $rc = 137 ] || fail "kill during an output raster: status $rc, not killed (137)"
ls "$out"/.vqr-staging-*/.WVP.tif.*partial >/dev/null 2>&1 || fail "kill during an output raster: the kill did not happen while writing"
[ "$(find "$out" -maxdepth 1 -type f | wc -l)" = "$(wc -l <"$work/outputs.before")" ] ||
  fail "kill during an output raster: a file appeared in the output folder"
(cd "$out" && sha256sum --quiet -c "$work/outputs.before") >/dev/null 2>&1 ||
  fail "kill during an output raster: an earlier raster changed"
run_ok "$scene/config.yaml" "run after the kill during an output raster"
gdalinfo -checksum "$out/WVP.tif" >/dev/null 2>&1 || fail "run after the kill: WVP.tif unreadable"
cmp -s "$out/WVP.tif" "$out/VIS.tif" && fail "run after the kill: WVP.tif was not written"
extra=$(cd "$out" && find . -mindepth 1 \( ! -name '*.tif' -o -name '.*' \))
[ -z "$extra" ] || fail "run after the kill: the output folder holds more than rasters: $extra"

echo "== full disk (file size limit) while writing the outputs"
cp "$pic" "$work/configPic.before"
snapshot >"$work/outputs.after_kill"
run_limited 1 "$retrieval" run "$scene/config.yaml"
[ $rc = 1 ] || fail "full disk: status $rc instead of 1"
check_one_line "full disk"
# The first file that does not fit is named: an output raster, or the stored configuration.
grep -q "^vqr-retrieval: .*$scene/" "$work/err" || fail "full disk: the line names no file of the tile: $(tail -n 1 "$work/err")"
[ -z "$(cd "$out" && find . -mindepth 1 -name '.*')" ] || fail "full disk: a partial raster or staging folder stayed"
(cd "$out" && sha256sum --quiet -c "$work/outputs.after_kill") >/dev/null 2>&1 || fail "full disk: an earlier raster changed"
cmp -s "$pic" "$work/configPic.before" || fail "full disk: the previous configPic.p changed"
! ls "$pic".tmp* >/dev/null 2>&1 || fail "full disk: a temporary file stayed"

echo "== full disk while the scene tool writes tables and rasters"
for limit in 40; do
  run_limited $limit "$make_scene" tiny "$scene"
  [ $rc != 0 ] || fail "full disk ($limit KiB): the tool reported success"
  grep -q "$scene" "$work/err" || fail "full disk ($limit KiB): the message names no file: $(tail -n 1 "$work/err")"
  for f in "$scene"/input/*.tif; do
    gdalinfo -checksum "$f" >/dev/null 2>&1 || fail "full disk ($limit KiB): $(basename "$f") is damaged"
  done
  for f in "$scene"/lut/*.atm; do
    [ "$(stat -c %s "$f")" = "$(stat -c %s "$table_size_ref")" ] || fail "full disk ($limit KiB): $(basename "$f") is cut short"
  done
done
! ls "$scene"/input/.*.partial >/dev/null 2>&1 || fail "full disk: a partial raster stayed"
! ls "$scene"/lut/*.tmp* >/dev/null 2>&1 || fail "full disk: a partial table stayed"
"$make_scene" tiny "$scene" >/dev/null

echo "== look-up table replaced while other processes read it"
lut=$(sed -n 's/^libDir: "\(.*\)"$/\1/p' "$scene/config.yaml")
table=$scene/$lut/lut_rura_summer_wv20.atm
(
  # The generator writes each new table next to the old one and renames it into place; the
  # seasons give tables of the same size and other values.
  for i in 1 2 3 4 5; do
    if [ $((i % 2)) = 0 ]; then season=summer; else season=winter; fi
    "$make_lut" --out "$scene/$lut" --season "$season" --wv 2.0 --name "$(basename "$table")" --resolution 20 >/dev/null
  done
) &
writer=$!
reads=0
while kill -0 $writer 2>/dev/null || [ $reads -lt 3 ]; do
  run "$retrieval" run "$scene/config.yaml"
  [ $rc = 0 ] || { fail "run while the table is replaced: status $rc: $(tail -n 1 "$work/err")"; break; }
  reads=$((reads + 1))
done
wait $writer || fail "replacing the table failed"
cmp -s "$table" "$table_size_ref" && fail "the table was not replaced"
echo "   $reads runs while the table was replaced"

echo "== two processes on the same tile folder"
sed 's/^AC_Slope_Th: .*/AC_Slope_Th: 7.5/' "$scene/config.yaml" >"$scene/config2.yaml"
run_ok "$scene/config2.yaml" "second configuration alone"
cp "$pic" "$work/configPic.second"
run_ok "$scene/config.yaml" "first configuration alone"
cmp -s "$pic" "$work/configPic.second" && fail "the two configurations store the same pickle"
for round in 1 2 3 4 5; do
  set +e
  "$retrieval" run "$scene/config.yaml" 2>"$work/err1" >/dev/null & p1=$!
  "$retrieval" run "$scene/config2.yaml" 2>"$work/err2" >/dev/null & p2=$!
  wait $p1; r1=$?
  wait $p2; r2=$?
  set -e
  [ $r1 = 0 ] && [ $r2 = 0 ] || fail "two at once, round $round: status $r1 and $r2"
  cat "$work/err1" "$work/err2" >"$work/err"
  sanitizer_check
  cmp -s "$pic" "$work/configPic.first" || cmp -s "$pic" "$work/configPic.second" ||
    fail "two at once, round $round: configPic.p is neither run's pickle"
done
! ls "$pic".tmp* >/dev/null 2>&1 || fail "two at once: a temporary file stayed"

echo "== degenerate input rasters"
# Each variant of the input folder either runs or ends with one failure line.
variant() {
  local name=$1 expr=$2 type=$3 window=$4
  local dir=$work/inputs_$name
  rm -rf "$dir"
  mkdir -p "$dir"
  for f in "$scene"/input/*.tif; do
    local b
    b=$(basename "$f")
    if [ -n "$expr" ] && [[ $b == B* ]]; then
      gdal_calc.py --quiet -A "$f" --outfile="$dir/$b" --type="$type" --calc="$expr" >/dev/null
    elif [ -n "$window" ]; then
      gdal_translate -q -srcwin $window "$f" "$dir/$b"
    else
      cp "$f" "$dir/$b"
    fi
  done
  sed "s|^inputDir: .*|inputDir: \"$dir\"|" "$scene/config.yaml" >"$scene/config_$name.yaml"
  run "$retrieval" run "$scene/config_$name.yaml"
  if [ $rc != 0 ]; then
    [ $rc = 1 ] || fail "input $name: status $rc"
    check_one_line "input $name"
  fi
  echo "   $name: status $rc $(grep '^vqr-retrieval: ' "$work/err" | head -n 1)"
}
grep -q '^inputDir:' "$scene/config.yaml" || fail "the scene's configuration names no inputDir"
variant nan 'A*0+numpy.nan' Float32 ''
variant inf 'A*0+numpy.inf' Float32 ''
variant zeros 'A*0' UInt16 ''
variant saturated 'A*0+65535' UInt16 ''
variant one_row '' '' '0 0 300 1'
variant one_column '' '' '0 0 1 240'

if [ $failures -gt 0 ]; then
  echo "$failures fault case(s) failed"
  exit 1
fi
echo "fault cases passed"
