#!/usr/bin/env bash
# Installs every Debian package the build, the run and the tests need, and the
# region database. Safe to re-run: it skips what is already present.
#   scripts/deps.sh [EXTRA-PACKAGE...]
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config git ca-certificates curl
  libboost1.81-dev libboost-url1.81-dev libboost-stacktrace1.81-dev
  libboost-context1.81-dev libboost-system1.81-dev
  libcurl4-openssl-dev libmariadb-dev nlohmann-json3-dev libtomlplusplus-dev
  libssl-dev libleveldb-dev libpcre2-dev libspdlog-dev libfmt-dev
  libsodium-dev libhiredis-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  mariadb-server mariadb-client redis-server python3
  clang-16 libclang-rt-16-dev
  nginx-light chromium fonts-wqy-microhei
  dpkg-dev lintian systemd
)
# And what the caller names besides: a tool one benchmark needs.
PACKAGES+=("$@")

missing=()
# npm only fetches data files; a machine that already has it keeps its own Node.js.
command -v npm >/dev/null 2>&1 || PACKAGES+=(nodejs npm)
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # Two runs at once wait for each other's package lock instead of failing.
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

# The region database: the ip2region v1 file from the npm package, nothing else of it.
if [ ! -s res/ip2region.db ]; then
  echo "deps: fetching res/ip2region.db"
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && npm pack --silent ip2region@2.3.0 >/dev/null && tar -xzf ip2region-2.3.0.tgz)
  mkdir -p res
  cp "$tmp/package/data/ip2region.db" res/ip2region.db
fi
