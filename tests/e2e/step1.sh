#!/usr/bin/env bash
# The tiny synthetic scene with reflectance step 2 switched off: the 12 band files are written
# from step 1 and compared with the truth over clear land.
# Usage: step1.sh VQR_MAKE_SCENE VQR_RETRIEVAL VQR_COMPARE WORK_FOLDER
set -euo pipefail
make_scene=$1
retrieval=$2
compare=$3
work=$4

. "$(dirname "$0")/run_scene.sh"
run_scene tiny 's/^rho_retrieval_step2: true$/rho_retrieval_step2: false/'
grep -q '^rho_retrieval_step2: false$' "$work/scene/config.yaml"
for b in B01 B02 B03 B04 B05 B06 B07 B8A B09 B10 B11 B12; do
  [ -f "$work/scene/output/$b.tif" ] || { echo "step 1 wrote no $b.tif"; exit 1; }
done
"$compare" --scene "$work/scene" --json "$work/comparison.json"

/usr/bin/python3 - "$work/comparison.json" <<'CHECK'
import json, sys
rows = {r["name"]: r for r in json.load(open(sys.argv[1]))["rasters"]}
failures = []
# Step 1 leaves the adjacency effect in: it moves reflectance between neighbours, so single
# pixels are off by up to about twice the step-2 error. On this tile the cirrus factor also
# takes its floor 0.4 where the scene's radiances carry 0.6 (see closure.sh), and every band
# below 1.5 um loses a further share of the cirrus: the scene means are 0.007 ... 0.014 low;
# B11 loses it likewise at twice the factor, and B12, which carries the cirrus with the
# search's one factor, keeps part of it.
# Measured scene mean and 90th percentile of |error|, held: the mean within 0.002, the
# percentile at most 15 % above.
measured = {"B01": (-0.0078, 0.0258), "B02": (-0.0073, 0.0261), "B03": (-0.0095, 0.0248),
            "B04": (-0.0084, 0.0318), "B05": (-0.0104, 0.0270), "B06": (-0.0127, 0.0204),
            "B07": (-0.0140, 0.0241), "B8A": (-0.0124, 0.0211), "B11": (-0.0051, 0.0147),
            "B12": (0.0022, 0.0083)}
for name, r in sorted(rows.items()):
    if name in ("AOT", "VIS", "WVP") or r["absorption_gap"]:
        continue
    bias, p90 = measured.get(name, (0.0, 0.005))
    if not r["written"]:
        failures.append("%s: not written" % name)
    elif abs(r["bias"] - bias) > 0.002:
        failures.append("%s: scene mean off by %+.4f (measured %+.4f)" % (name, r["bias"], bias))
    elif r["p90_abs_error"] > round(p90 * 1.15, 4):
        failures.append("%s: 90th percentile |error| %.4f (measured %.4f)" % (name, r["p90_abs_error"], p90))
if failures:
    sys.exit("step-1 reflectance off the truth:\n  " + "\n  ".join(failures))
print("step-1 reflectance at its measured figures in every band outside the absorption gaps")
CHECK
