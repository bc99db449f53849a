#!/usr/bin/env bash
# A run that cannot get the memory it needs ends with one line naming the stage and exit
# status 1, never a silent kill: the tiny scene under lowered address-space limits.
# Usage: memory_limit.sh VQR_MAKE_SCENE VQR_RETRIEVAL WORK_FOLDER
set -euo pipefail
make_scene=$1
retrieval=$2
work=$3

rm -rf "$work"
mkdir -p "$work"
fail() { echo "$*"; exit 1; }
"$make_scene" tiny "$work/scene" >/dev/null

# Runs under a limit of $1 KiB of address space; prints the exit status.
run_limited() {
  local rc=0
  ( ulimit -v "$1"; exec "$retrieval" run "$work/scene/config.yaml" ) >"$work/out.txt" 2>"$work/run.log" || rc=$?
  echo "$rc"
}

# The smallest limit (to 1 %) under which the run completes, by bisection from a limit that
# lets it complete.
hi=262144
until [ "$(run_limited "$hi")" -eq 0 ]; do
  hi=$(( hi * 2 ))
  [ "$hi" -le 67108864 ] || fail "the run fails even with 64 GiB of address space: $(tail -n 3 "$work/run.log")"
done
lo=0
while [ $(( hi - lo )) -gt $(( hi / 100 )) ]; do
  mid=$(( (lo + hi) / 2 ))
  if [ "$(run_limited "$mid")" -eq 0 ]; then hi=$mid; else lo=$mid; fi
done
peak=$hi
rm -rf "$work/scene/output"

# Limits from the peak downwards: every run that fails must end with the one-line message and
# status 1 (no signal, no abort), and at least one must fail inside a stage.
in_stage=0
limit=$peak
for _ in $(seq 1 40); do
  limit=$(( limit * 97 / 100 ))
  rc=$(run_limited "$limit")
  [ "$rc" -eq 0 ] && continue
  last=$(tail -n 1 "$work/run.log")
  [ "$rc" -eq 1 ] || fail "limit $limit KiB: exit status $rc, last line: $last"
  case "$last" in
    "vqr-retrieval: "*) ;;
    *) fail "limit $limit KiB: the run did not end with the host's line: $last" ;;
  esac
  case "$last" in
    "vqr-retrieval: out of memory during stage \""*"\" (configuration "*")")
      in_stage=1
      cp "$work/run.log" "$work/stage.log"
      break ;;
  esac
done
[ "$in_stage" -eq 1 ] || fail "no limit between $peak and $limit KiB made a stage run out of memory"
echo "out of memory during a stage ends with: $(tail -n 1 "$work/stage.log")"
