#!/usr/bin/env bash
# Long chats and long chat lists in headless Chromium (web/bench/long.mjs): this tree's app
# beside the app of BASE (a commit, default a4e8ee1, built once into build/base-web), both
# behind nginx in front of the same release server and MariaDB, in alternating rounds
# (ROUNDS, default 2); prints each round and a table of the best figures.
#   BENCH_LOCK=FILE takes that lock (flock) for the measuring only, after the builds;
#   BENCH_CORES (default 10-14) pins the server, database, nginx and Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
base=${BASE:-a4e8ee1}
base_dir="$root/build/base-web"
if [ "$(cat "$base_dir/commit" 2>/dev/null)" != "$base" ] || [ ! -f "$base_dir/web/dist/index.html" ]; then
  rm -rf "$base_dir"
  mkdir -p "$base_dir"
  git archive "$base" web | tar -x -C "$base_dir"
  (cd "$base_dir/web" && npm ci --no-audit --no-fund --loglevel=error >/dev/null && npm run --silent build >/dev/null)
  echo "$base" >"$base_dir/commit"
fi
(cd web && npm ci --no-audit --no-fund --loglevel=error >/dev/null && npm run --silent build >/dev/null)
if [ ! -x build/release/vesperine ] || [ ! -x build/release/tests/fake_upstream ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target vesperine fake_upstream
fi
lock=()
[ -n "${BENCH_LOCK:-}" ] && lock=(flock "$BENCH_LOCK")
"${lock[@]}" taskset -c "${BENCH_CORES:-10-14}" env VESPERINE_PRESET=release VESPERINE_WEB_NO_DEPS=1 \
  VESPERINE_WEB_UNIT=0 VESPERINE_WEB_BUILT=1 VESPERINE_FAKE_PPS=200 BASE_DIST="$base_dir/web/dist" \
  VESPERINE_WEB_SCRIPT=web/bench/long.mjs scripts/web_test.sh
