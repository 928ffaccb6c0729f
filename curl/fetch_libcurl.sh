#!/usr/bin/env bash
# fetch_libcurl.sh <dir>: unpacks Debian's libcurl source package (with its patches)
# into <dir>. Needs the deb-src entries that ./run's set-up adds.
set -euo pipefail
dest=$1
work=$(mktemp -d "${dest%/}.fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -qq --only-source curl 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'curl-*' | head -n 1)
if [[ -z $src || ! -x $src/configure ]]; then
  echo "fetch_libcurl.sh: apt-get source curl gave no source tree (deb-src entries missing?)" >&2
  exit 1
fi
rm -rf "$dest"
mv "$src" "$dest"
# The package's patches touch configure.ac and Makefile.am; the generated files are
# current already, so keep make from asking for autotools.
find "$dest" \( -name Makefile.in -o -name configure -o -name aclocal.m4 -o -name curl_config.h.in \) \
  -exec touch {} +
