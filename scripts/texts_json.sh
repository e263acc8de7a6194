#!/usr/bin/env bash
# Writes the web app's copy of the server's text table (src/types/texts.hpp) to
# web/src/api/texts.json, from a build of the given preset (default asan).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-asan}
cd "$root"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target texts_json >/dev/null
"build/$preset/tests/texts_json" >web/src/api/texts.json
echo "texts_json: wrote web/src/api/texts.json"
