#!/usr/bin/env bash
# A 400-piece answer at 20 pieces a second in headless Chromium: long tasks and the delay
# from the last piece's arrival to its paint. Same setting as the browser tests.
set -euo pipefail
cd "$(dirname "$0")/.."
VESPERINE_WEB_UNIT=0 VESPERINE_WEB_SCRIPT=web/bench/stream.mjs scripts/web_test.sh "$@"
