#!/usr/bin/env bash
# Checks the systemd unit with `systemd-analyze verify`, which also wants the unit's
# programs to exist: it runs against a root made of this machine's units, the unit and a
# server binary in /usr/bin. Any line the check prints is a failure.
#   check_unit.sh [ROOT]   ROOT: an unpacked package (default: deploy/vesperine.service
#                          with the binary from build/$VESPERINE_PRESET, default asan)
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d /tmp/vesperine-unit.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/usr/bin" "$tmp/lib/systemd/system"
cp -a /lib/systemd/system/. "$tmp/lib/systemd/system/"
if [ $# -gt 0 ]; then
  cp "$1/lib/systemd/system/vesperine.service" "$tmp/lib/systemd/system/"
  cp "$1/usr/bin/vesperine" "$tmp/usr/bin/"
else
  bin="$root_dir/build/${VESPERINE_PRESET:-asan}/vesperine"
  [ -x "$bin" ] || { echo "unit: no server binary at $bin" >&2; exit 1; }
  cp "$root_dir/deploy/vesperine.service" "$tmp/lib/systemd/system/"
  ln "$bin" "$tmp/usr/bin/vesperine" 2>/dev/null || cp "$bin" "$tmp/usr/bin/vesperine"
fi
out=$(systemd-analyze --root="$tmp" verify vesperine.service 2>&1) || { echo "$out" >&2; exit 1; }
if [ -n "$out" ]; then
  echo "unit: systemd-analyze verify complained:" >&2
  echo "$out" >&2
  exit 1
fi
echo "unit: systemd-analyze verify passed"
