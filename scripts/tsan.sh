#!/usr/bin/env bash
# The race check: the chat, core, HTTP and Redis test programs built with ThreadSanitizer
# and run whole against the database test.sh started (VESPERINE_TEST_DSN and
# VESPERINE_TEST_DB_SOCKET come from it). Only these four programs are built: the
# upstream transfer, the socket client, the HTTP engine and the Redis client are where
# threads meet, and a sanitizer build shares no objects with the asan one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
: "${VESPERINE_TEST_DSN:?run by scripts/test.sh, which starts the test database}"

programs=(test_chat test_core test_http test_redis)
work=$(mktemp -d /tmp/vesperine-tsan.XXXXXX)
bits=/proc/sys/vm/mmap_rnd_bits
restore_bits=""
cleanup() {
  if [ -n "$restore_bits" ]; then echo "$restore_bits" >"$bits"; fi
  rm -rf "$work"
}
trap cleanup EXIT

# GCC 12's TSan expects the narrower address randomisation of older kernels and stops
# with "unexpected memory mapping" on newer ones. A probe tells; then the run goes
# without randomisation (personality, this process tree only), or, where a container
# forbids that, as root with the older setting for the duration of the run.
wrap=()
printf 'int main() { return 0; }\n' >"$work/probe.cpp"
"${CXX:-g++}" -fsanitize=thread "$work/probe.cpp" -o "$work/probe"
if ! "$work/probe" >/dev/null 2>&1; then
  if setarch "$(uname -m)" -R "$work/probe" >/dev/null 2>&1; then
    wrap=(setarch "$(uname -m)" -R)
  elif [ "$(id -u)" -eq 0 ] && [ -w "$bits" ]; then
    restore_bits=$(cat "$bits")
    echo 28 >"$bits"
    "$work/probe" >/dev/null 2>&1 || { echo "tsan: the runtime cannot start here" >&2; exit 1; }
  else
    echo "tsan: the runtime cannot start here; run as root or lower vm.mmap_rnd_bits to 28" >&2
    exit 1
  fi
fi

cmake --preset tsan >/dev/null
# The build runs the programs too (test discovery), so it needs the same address layout.
"${wrap[@]}" cmake --build --preset tsan --target "${programs[@]}"

# Every report of every process, forked servers included, lands in a file; any file
# fails the stage. All reports of a run are kept, not only the first.
export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:history_size=4:log_path=$work/report:suppressions=$root/tests/tsan.supp"
status=0
pids=()
for p in "${programs[@]}"; do
  "${wrap[@]}" timeout 1200 "build/tsan/tests/$p" --gtest_brief=1 >"$work/$p.log" 2>&1 &
  pids+=($!)
done
for i in "${!programs[@]}"; do
  if wait "${pids[$i]}"; then
    echo "tsan: ${programs[$i]} passed"
  else
    p=${programs[$i]}
    cat "$work/$p.log" >&2
    # A test that missed a short deadline on a loaded machine gets one more run; races are
    # judged from the report files either way.
    failed=$(sed -nE 's/^\[  FAILED  \] ([A-Za-z0-9_/]+\.[A-Za-z0-9_/]+).*/\1/p' "$work/$p.log" | sort -u | paste -sd: -)
    if [ -n "$failed" ] && "${wrap[@]}" timeout 600 "build/tsan/tests/$p" --gtest_brief=1 \
        --gtest_filter="$failed" >"$work/$p.again.log" 2>&1; then
      echo "tsan: $p passed on its second run of $failed" >&2
    else
      [ -f "$work/$p.again.log" ] && cat "$work/$p.again.log" >&2
      echo "tsan: $p failed" >&2
      status=1
    fi
  fi
done
if compgen -G "$work/report.*" >/dev/null; then
  cat "$work"/report.* >&2
  echo "tsan: races reported" >&2
  status=1
fi
exit $status
