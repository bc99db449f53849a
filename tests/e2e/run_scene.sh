# Sourced by the end-to-end scripts, which set $make_scene, $retrieval and $work: makes a
# preset's scene in $work/scene, applies an optional sed expression to its configuration, and
# runs the processor on it, the log in $work/run.log; a failed run ends the script.
# Usage: run_scene PRESET [SED_EXPRESSION]
run_scene() {
  rm -rf "$work"
  mkdir -p "$work"
  "$make_scene" "$1" "$work/scene" >/dev/null
  if [ -n "${2:-}" ]; then sed -i "$2" "$work/scene/config.yaml"; fi
  if ! "$retrieval" run "$work/scene/config.yaml" >/dev/null 2>"$work/run.log"; then
    echo "the run failed:"
    tail -n 20 "$work/run.log"
    exit 1
  fi
}
