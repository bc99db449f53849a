#!/usr/bin/env bash
# The tiny synthetic scene with reflectance step 2 switched off: the 12 band files are written
# from step 1 and compared with the truth over clear land.
# Usage: step1.sh VQR_MAKE_SCENE VQR_RETRIEVAL VQR_COMPARE WORK_FOLDER
set -euo pipefail
make_scene=$1
retrieval=$2
compare=$3
work=$4

rm -rf "$work"
mkdir -p "$work"
"$make_scene" tiny "$work/scene" >/dev/null
sed -i 's/^rho_retrieval_step2: true$/rho_retrieval_step2: false/' "$work/scene/config.yaml"
grep -q '^rho_retrieval_step2: false$' "$work/scene/config.yaml"
if ! "$retrieval" run "$work/scene/config.yaml" >/dev/null 2>"$work/run.log"; then
  echo "the run failed:"
  tail -n 5 "$work/run.log"
  exit 1
fi
for b in B01 B02 B03 B04 B05 B06 B07 B8A B09 B10 B11 B12; do
  [ -f "$work/scene/output/$b.tif" ] || { echo "step 1 wrote no $b.tif"; exit 1; }
done
"$compare" --scene "$work/scene" --json "$work/comparison.json"

/usr/bin/python3 - "$work/comparison.json" <<'CHECK'
import json, sys
rows = {r["name"]: r for r in json.load(open(sys.argv[1]))["rasters"]}
failures = []
# Step 1 leaves the adjacency effect in: it moves reflectance between neighbours, so the scene
# mean stays within 0.005 while single pixels are off by up to about twice the step-2 error
# (measured P90 up to 0.022 in the red band).
for name, r in sorted(rows.items()):
    if name in ("AOT", "VIS", "WVP") or r["absorption_gap"]:
        continue
    if not r["written"]:
        failures.append("%s: not written" % name)
    elif abs(r["bias"]) > 0.005:
        failures.append("%s: scene mean off by %+.4f" % (name, r["bias"]))
    elif r["p90_abs_error"] > 0.025:
        failures.append("%s: 90th percentile |error| %.4f" % (name, r["p90_abs_error"]))
if failures:
    sys.exit("step-1 reflectance off the truth:\n  " + "\n  ".join(failures))
print("step-1 reflectance within its bounds in every band outside the absorption gaps")
CHECK
