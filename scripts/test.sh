#!/usr/bin/env bash
# The one test command: packages, sanitizer build, a throwaway MariaDB, ctest, a short
# run of each fuzz target, the web app's unit and browser tests, then the systemd unit and
# the Debian package.
#   VESPERINE_PRESET (default asan) chooses the build; extra arguments go to ctest.
#   VESPERINE_WEB=0 skips the web stage, VESPERINE_PACKAGE=0 the packaging stage.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/deps.sh

preset=${VESPERINE_PRESET:-asan}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"

source scripts/mariadb.sh
work=$(mktemp -d /tmp/vesperine-test.XXXXXX)
cleanup() { mariadb_stop; rm -rf "$work"; }
trap cleanup EXIT
port=$(free_port)
mariadb_start "$work/db" "$port"
mariadb --no-defaults -uroot --socket="$MARIADB_SOCKET" <<SQL
CREATE DATABASE vesperine_test CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE USER 'vesperine'@'127.0.0.1' IDENTIFIED BY 'vesperine';
GRANT ALL ON *.* TO 'vesperine'@'127.0.0.1';
SQL
if [ -f sql/schema.sql ]; then
  mariadb --no-defaults -uroot --socket="$MARIADB_SOCKET" vesperine_test <sql/schema.sql
fi
export VESPERINE_TEST_DSN="vesperine:vesperine@tcp(127.0.0.1:$port)/vesperine_test?charset=utf8mb4&parseTime=True&loc=Local"
export VESPERINE_TEST_DB_SOCKET="$MARIADB_SOCKET"
# Any sanitizer report ends the run with a failure.
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"
export TSAN_OPTIONS="halt_on_error=1:${TSAN_OPTIONS:-}"

# CI shows only the end of the log, so the run closes with the stages and tests that failed.
status=0
failed=()
fail() { failed+=("$1"); status=1; }
scripts/check_includes.sh || fail includes
# A test that fails once is run again (a loaded CI machine can miss a short deadline), and is
# named at the end either way.
ctest_log="$work/ctest.log"
(cd "build/$preset" && ctest --output-on-failure --repeat until-pass:2 -j "${CTEST_JOBS:-2}" "$@") \
  2>&1 | tee "$ctest_log" || fail ctest
# Races: on full runs (no ctest arguments) unless VESPERINE_TSAN=0; VESPERINE_TSAN=1 forces it.
if [ "${VESPERINE_TSAN:-$(($# == 0))}" = 1 ] && [ "$preset" = asan ]; then
  scripts/tsan.sh || fail tsan
fi

# Fuzz stage: each target briefly, on full runs only (ctest arguments mean a quick one).
# VESPERINE_FUZZ_SECONDS=0 skips it; scripts/fuzz.sh runs longer.
fuzz_seconds=${VESPERINE_FUZZ_SECONDS:-30}
if (($# == 0)) && [ "$fuzz_seconds" != 0 ]; then
  scripts/fuzz.sh "$fuzz_seconds" || fail fuzz
fi

# Web app: unit tests and browser tests against this run's MariaDB and build, on full runs
# unless VESPERINE_WEB=0; VESPERINE_WEB=1 forces it.
if [ "${VESPERINE_WEB:-$(($# == 0))}" = 1 ]; then
  VESPERINE_TEST_DB_SOCKET="$MARIADB_SOCKET" VESPERINE_TEST_DB_PORT="$port" \
    VESPERINE_WEB_NO_DEPS=1 VESPERINE_PRESET="$preset" scripts/web_test.sh || fail web
  web_built=1
fi

# Packaging: the systemd unit, then the Debian package from a release build of the server
# alone, on full runs unless VESPERINE_PACKAGE=0; VESPERINE_PACKAGE=1 forces it.
if [ "${VESPERINE_PACKAGE:-$(($# == 0))}" = 1 ]; then
  VESPERINE_PRESET="$preset" deploy/check_unit.sh || fail unit
  VESPERINE_PACKAGE_NO_DEPS=1 VESPERINE_WEB_BUILT="${web_built:-0}" deploy/check_package.sh || fail package
fi
flaky=$(grep -E '\*\*\*(Failed|Timeout|Exception)|Failed +[0-9.]+ sec' "$ctest_log" | sed -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+).*/\1/' | sort -u || true)
if [ -n "$flaky" ]; then
  echo "test: ctest tests that failed at least once:" >&2
  sed 's/^/  /' <<<"$flaky" >&2
fi
if ((status != 0)); then
  echo "test: FAILED stages: ${failed[*]}" >&2
  failed_tests="build/$preset/Testing/Temporary/LastTestsFailed.log"
  if [[ " ${failed[*]} " == *" ctest "* ]] && [ -f "$failed_tests" ]; then
    echo "test: failed ctest tests:" >&2
    sed 's/^/  /' "$failed_tests" >&2
  fi
else
  echo "test: all stages passed"
fi
exit $status
