#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset) and runs each for SECONDS (default 60),
# starting from its committed seeds. New inputs go to a scratch corpus, never into
# fuzz/corpus; a finding is kept under build/fuzz/findings/ and fails the run.
#   VESPERINE_FUZZ_JOBS (default 2): targets run at once.
#   Extra arguments after SECONDS name the targets to run (e.g. json stream).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-60}
shift || true
jobs=${VESPERINE_FUZZ_JOBS:-2}
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer || true)}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

bin=build/fuzz/fuzz
targets=("$@")
if ((${#targets[@]} == 0)); then
  for t in "$bin"/fuzz_*; do targets+=("${t##*/fuzz_}"); done
fi
findings=build/fuzz/findings
scratch=$(mktemp -d /tmp/vesperine-fuzz.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$findings"

run_one() {
  local name=$1 work="$scratch/$1"
  mkdir -p "$work/corpus"
  if "$bin/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=16384 -print_final_stats=1 -artifact_prefix="$findings/$name-" \
      "$work/corpus" "fuzz/corpus/$name" >"$work/log" 2>&1; then
    echo "fuzz: $name ok ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" |
      grep -o '[0-9]*$') runs)"
  else
    echo "fuzz: $name FAILED; last lines of its log:"
    tail -n 40 "$work/log"
    return 1
  fi
}

status=0
running=0
for name in "${targets[@]}"; do
  run_one "$name" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while ((running > 0)); do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
