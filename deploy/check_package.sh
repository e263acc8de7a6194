#!/usr/bin/env bash
# Builds the Debian package from the release build of the server (that target only) and
# checks it: its file list, its conffiles, that Depends names the package of every
# library the binary links, lintian without errors, and the unit and nginx site it ships.
#   The web app is built into web/dist first, unless VESPERINE_WEB_BUILT=1 says that this
#   run has just built it. The package lands in build/package/.
#   VESPERINE_PACKAGE_NO_DEPS=1 skips installing Debian packages.
set -euo pipefail
trap 'echo "check_package.sh: failed at line $LINENO" >&2' ERR
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out="$root/build/package"
fail() {
  echo "package: $*" >&2
  exit 1
}

if [ -z "${VESPERINE_PACKAGE_NO_DEPS:-}" ]; then scripts/deps.sh; fi
if [ "${VESPERINE_WEB_BUILT:-0}" != 1 ] || [ ! -f web/dist/index.html ]; then
  echo "package: building the web app"
  (cd web && npm ci --no-audit --no-fund --loglevel=error && npm run --silent build)
fi

echo "package: release build of the server"
cmake --preset release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build --preset release --target vesperine
rm -rf "$out"
(cd build/release && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/vesperine_*.deb)
echo "package: $deb"
tmp=$(mktemp -d /tmp/vesperine-package.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

# The file list: what must be there, and nothing outside the places it belongs.
dpkg-deb -c "$deb" | awk '{ p = $6; if ($7 == "->") p = p " -> " $8; print p }' >"$tmp/files"
for want in ./usr/bin/vesperine ./usr/share/vesperine/res/ip2region.db \
  ./usr/share/vesperine/sql/schema.sql ./usr/share/vesperine/web/index.html \
  ./usr/share/vesperine/web/images/avatar/gpt.png ./usr/share/vesperine/web/images/wx.png \
  ./lib/systemd/system/vesperine.service ./etc/nginx/sites-available/vesperine \
  ./usr/lib/sysusers.d/vesperine.conf "./var/lib/vesperine/res -> /usr/share/vesperine/res" \
  ./usr/share/doc/vesperine/copyright ./usr/share/doc/vesperine/changelog.gz \
  ./usr/share/man/man1/vesperine.1.gz; do
  grep -qxF -- "$want" "$tmp/files" || fail "missing from the package: $want"
done
grep -q '^\./usr/share/vesperine/web/assets/index-.*\.js$' "$tmp/files" || fail "no web app script in the package"
stray=$(grep -vE '^\./(usr/(bin|lib/sysusers\.d|share/(vesperine|doc/vesperine|man/man1))|lib/systemd/system|etc/nginx/sites-available|var/lib/vesperine)(/|$)' "$tmp/files" |
  grep -vxE '\./|\./(usr|usr/lib|usr/share|usr/share/doc|usr/share/man|lib|lib/systemd|etc|etc/nginx|var|var/lib)/' || true)
[ -z "$stray" ] || fail "files in unexpected places: $stray"

dpkg-deb -e "$deb" "$tmp/control"
grep -qxF /etc/nginx/sites-available/vesperine "$tmp/control/conffiles" || fail "the nginx site is no conffile"

owner() { dpkg -S "$1" 2>/dev/null | awk -F: 'NR == 1 { print $1 }' | grep .; }

# Depends: dpkg-shlibdeps' result must name the package of every linked library.
dpkg-deb -x "$deb" "$tmp/root"
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "no Depends"
for lib in $(objdump -p "$tmp/root/usr/bin/vesperine" | awk '$1 == "NEEDED" { print $2 }'); do
  path=$(ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64/ && !p { p = $NF } END { print p }')
  [ -n "$path" ] || fail "$lib is not on this machine"
  pkg=$(owner "$(readlink -f "$path")" || owner "$path") || fail "no package holds $path"

  # A library package may be named through a virtual package it provides.
  names="$pkg $(dpkg-query -W -f='${Provides}' "$pkg" | tr ',' '\n' | awk '{ printf "%s ", $1 }')"
  found=0
  for name in $names; do
    echo "$depends" | tr ',|' '\n\n' | awk -v n="$name" '$1 == n { f = 1 } END { exit !f }' && found=1
  done
  [ "$found" = 1 ] || fail "Depends lacks $pkg (for $lib): $depends"
done
echo "package: Depends: $depends"

version=$(dpkg-deb -f "$deb" Version)
"$tmp/root/usr/bin/vesperine" --help | head -n 1 | grep -qxF "Vesperine, Version: $version" ||
  fail "the package version $version is not the server's"

echo "package: lintian"
lintian --fail-on error --display-level '>=warning' "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"

deploy/check_unit.sh "$tmp/root"
cat >"$tmp/nginx.conf" <<CONF
pid $tmp/nginx.pid;
error_log stderr;
events {}
http { include /etc/nginx/mime.types; access_log off; include $tmp/root/etc/nginx/sites-available/vesperine; }
CONF
nginx -q -t -c "$tmp/nginx.conf" -p "$tmp" || fail "nginx refuses the site"
echo "package: passed"
