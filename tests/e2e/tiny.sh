#!/usr/bin/env bash
# End-to-end run on the tiny synthetic scene: generate it, run the processor on it, and check
# the progress lines, the written rasters and the stored configuration.
# Usage: tiny.sh VQR_MAKE_SCENE VQR_RETRIEVAL WORK_FOLDER
set -euo pipefail
make_scene=$1
retrieval=$2
work=$3
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work"
"$make_scene" tiny "$work/scene" >/dev/null

if ! "$retrieval" run "$work/scene/config.yaml" 2>"$work/run.log"; then
  echo "the run failed:"
  tail -n 20 "$work/run.log"
  exit 1
fi

# Progress lines, in the order the run logged them.
sed -n 's/^.*INFO    \(VQR_Retrieval: .*\) \[[0-9.]* s\]$/\1/p' "$work/run.log" >"$work/progress.txt"
/usr/bin/python3 - "$here/progress_20m.txt" "$work/progress.txt" <<'CHECK'
import sys
expected = [l.rstrip("\n") for l in open(sys.argv[1]) if l.strip() and not l.startswith("#")]
logged = [l.rstrip("\n") for l in open(sys.argv[2])]
pos = 0
for line in logged:
    while pos < len(expected) and expected[pos].lstrip("? ") != line:
        if not expected[pos].startswith("?"):
            sys.exit("progress line missing or out of order: %r (logged: %r)" % (expected[pos], logged))
        pos += 1
    if pos == len(expected):
        sys.exit("unexpected or out-of-order progress line: %r (logged: %r)" % (line, logged))
    pos += 1
missing = [e for e in expected[pos:] if not e.startswith("?")]
if missing:
    sys.exit("progress lines missing: %r" % missing)
CHECK

# The processing report's fixed lines follow the last progress line, in block order.
sed -n 's/^.*INFO    //p' "$work/run.log" >"$work/info.txt"
/usr/bin/python3 - "$here/report_20m.txt" "$work/info.txt" <<'CHECK'
import re, sys
patterns = [l.rstrip("\n") for l in open(sys.argv[1]) if l.strip() and not l.startswith("#")]
info = [l.rstrip("\n") for l in open(sys.argv[2])]
last = max(i for i, l in enumerate(info) if re.match(r"VQR_Retrieval: .* \[[0-9.]* s\]$", l))
rest = info[last + 1:]
pos = 0
for p in patterns:
    rx = re.compile("^" + ".*".join(re.escape(part) for part in p.split("<*>")) + "$")
    while pos < len(rest) and not rx.match(rest[pos]):
        pos += 1
    if pos == len(rest):
        sys.exit("report line missing or out of order: %r (report: %r)" % (p, rest))
    pos += 1
CHECK

# Files the run writes, relative to the scene folder: GeoTIFFs of the tile's size, and the
# stored configuration, which Python's pickle must read. A name marked "?" is checked when the
# run wrote it.
size=$(gdalinfo "$work/scene/input/B02.tif" | sed -n 's/^Size is //p')
while read -r name; do
  case "$name" in ''|'#'*) continue ;; esac
  optional=0
  case "$name" in '?'*) optional=1; name=${name#\?}; name=${name# } ;; esac
  file="$work/scene/$name"
  if [ ! -f "$file" ]; then
    [ "$optional" = 1 ] && continue
    echo "missing $name"
    exit 1
  fi
  case "$name" in
    *.tif)
      got=$(gdalinfo "$file" | sed -n 's/^Size is //p')
      if [ "$got" != "$size" ]; then
        echo "$name is $got pixels, the tile $size"
        exit 1
      fi ;;
    *.p)
      /usr/bin/python3 -c 'import pickle, sys; d = pickle.load(open(sys.argv[1], "rb"), encoding="latin1"); assert d["resolution"] == 20' "$file" ;;
  esac
done <"$here/outputs_20m.txt"

# Retrieved rasters against the scene's truth and its classification, by vqr-compare; its line
# reads "LABEL: N pixels, bias B, rmse R, mean |error| M, max |error| X".
compare="$(dirname "$make_scene")/vqr-compare"
scl="$work/scene/input/SCL.tif"
stats() {  # stats LINE FIELD: the number after FIELD ("pixels" takes the number before it)
  /usr/bin/python3 -c '
import re, sys
line, field = sys.argv[1], sys.argv[2]
m = re.search(r"(\d+) pixels" if field == "pixels" else re.escape(field) + r" ([-+]?[0-9.]+)", line)
if not m:
    sys.exit("cannot read %r in %r" % (field, line))
print(m.group(1))' "$1" "$2"
}
within() {  # within VALUE LIMIT: |VALUE| <= LIMIT
  /usr/bin/python3 -c 'import sys; sys.exit(0 if abs(float(sys.argv[1])) <= float(sys.argv[2]) else 1)' "$1" "$2"
}

# Water vapour over vegetation and bare soil (classes 4, 5), in cm: the scene sees the 945 nm band
# through the cirrus transmittance as the retrieval divides by it, and the mean meets its target
# of 0.1 cm (measured +0.010), the rmse within 0.15 cm (measured 0.032).
line=$("$compare" "$work/scene/output/WVP.tif" "$work/scene/truth/WVP.tif" --scale 0.001 \
        --classes "$scl" --keep 4,5 --label WVP)
echo "$line"
if [ "$(stats "$line" pixels)" = 0 ] || ! within "$(stats "$line" bias)" 0.1 || ! within "$(stats "$line" rmse)" 0.15; then
  echo "water vapour off its targets (bias within 0.1 cm, rmse within 0.15 cm): $line"
  exit 1
fi

# The index and optical-thickness rasters hold 0 where the tile has no data (class 0): compared
# with the classification itself over class 0, every difference is 0.
for name in VIS AOT; do
  file="$work/scene/output/$name.tif"
  [ -f "$file" ] || continue
  line=$("$compare" "$file" "$scl" --classes "$scl" --keep 0 --label "$name at class 0")
  echo "$line"
  if ! within "$(stats "$line" "max |error|")" 0; then
    echo "$name is not 0 where the tile has no data: $line"
    exit 1
  fi
done
echo "end-to-end run on the tiny scene passed"
