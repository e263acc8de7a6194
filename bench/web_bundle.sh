#!/usr/bin/env bash
# The web app's first load, gzipped: the scripts and styles index.html names (the grammars
# for code highlighting come later, on demand). Builds the app first.
set -euo pipefail
cd "$(dirname "$0")/../web"
npm ci --no-audit --no-fund --loglevel=error >/dev/null && npm run --silent build >/dev/null
total=0
for f in $(grep -oE '/assets/[^"]+\.(js|css)' dist/index.html) index.html; do
  path="dist/${f#/}"
  n=$(gzip -9c "$path" | wc -c)
  printf '%8d  %s\n' "$n" "$f"
  total=$((total + n))
done
printf '%8d  bytes gzipped in all (limit 153600)\n' "$total"
