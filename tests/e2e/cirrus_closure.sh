#!/usr/bin/env bash
# Closure under thin cirrus on one flat dark-vegetation cover (flat-ddv-cirrus), where the
# cirrus factor fits the 0.6 the radiances carry: the cirrus removal gives the bands back.
# Usage: cirrus_closure.sh VQR_MAKE_SCENE VQR_RETRIEVAL VQR_COMPARE WORK_FOLDER
set -euo pipefail
make_scene=$1
retrieval=$2
compare=$3
work=$4

. "$(dirname "$0")/run_scene.sh"
run_scene flat-ddv-cirrus
"$compare" --scene "$work/scene" --json "$work/comparison.json"

/usr/bin/python3 - "$work/comparison.json" "$work/run.log" <<'CHECK'
import json, sys
rows = {r["name"]: r for r in json.load(open(sys.argv[1]))["rasters"]}
log = open(sys.argv[2]).read()
failures = []
for line in ("Cirrus RemovalYes", "Transmittance (sun-cirrus-sensor) at 945 nm = 0.948"):
    if line not in log:
        failures.append("the run log lacks %r" % line)

def check(name, bias, p90, centre=0.0):
    r = rows.get(name)
    if r is None or not r["written"] or r["pixels"] < 1000:
        failures.append("%s: not compared" % name)
    elif abs(r["bias"] - centre) > bias or r["p90_abs_error"] > p90:
        failures.append("%s: bias %+.4f, P90 %.4f (held within %.3f and %.4f)" % (name, r["bias"], r["p90_abs_error"], bias, p90))

check("AOT", 0.02, 0.05)
# The 945 nm band is divided by the cirrus transmittance the scene applies (-0.124 cm without it).
check("WVP", 0.02, 0.05)
# B12: the reflectance steps remove the cirrus with twice the factor above 1.5 um, the
# dark-vegetation search with the one factor; the scene's 2.19 um band carries it as the search
# removes it (else the AOT comes out 0.14 high), and the reflectance keeps C / 1.2 (measured
# bias +0.0077, P90 0.0085).
for name, r in sorted(rows.items()):
    if name in ("AOT", "VIS", "WVP") or r["absorption_gap"]:
        continue
    if name == "B12":
        check(name, 0.001, round(0.0085 * 1.15, 4), centre=0.0077)
    else:
        check(name, 0.005, 0.005)
if failures:
    sys.exit("cirrus closure missed:\n  " + "\n  ".join(failures))
print("flat-ddv-cirrus closes in every band but B12, held at the cirrus it keeps")
CHECK
