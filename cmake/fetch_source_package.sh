#!/usr/bin/env bash
# fetch_source_package.sh <package> <dir>: unpacks Debian's source package <package>
# (with its patches applied) into <dir>. Needs the deb-src entries that ./run's set-up
# adds. Safe to run again: the tree is replaced only once a new one is complete.
set -euo pipefail
package=$1
dest=$2
work=$(mktemp -d "${dest%/}.fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -qq -o Acquire::Retries=3 --only-source "$package" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)
if [[ -z $src ]]; then
  echo "fetch_source_package.sh: apt-get source $package gave no source tree (deb-src entries missing?)" >&2
  exit 1
fi
rm -rf "$dest"
mv "$src" "$dest"
