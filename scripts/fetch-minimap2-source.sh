#!/usr/bin/env bash
# Fetches the source of Debian's minimap2 package (the version of the
# installed minimap2 program) into third_party/minimap2-src, where CMake builds
# its library with -fPIC: Debian ships libminimap2.a only without -fPIC, which
# cannot go into the extension module. Adds a deb-src entry that mirrors the
# machine's Debian binary sources when none is configured. Does nothing when
# the source is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

dest="third_party/minimap2-src"
[ -f "$dest/minimap.h" ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

version=$(dpkg-query -W -f='${source:Version}' minimap2 2>/dev/null || true)
if [ -z "$version" ]; then
  echo "minimap2 is not installed; run scripts/install-deps.sh" >&2
  exit 1
fi

have_deb_src() {
  grep -qsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources
}

if ! have_deb_src; then
  # The same mirrors, suites and components as the binary entries.
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    grep -qs 'debian' "$f" || continue
    sed -n '/^Types:[[:space:]]*deb$/,/^$/p' "$f" | sed 's/^Types:[[:space:]]*deb$/Types: deb-src/' >>"$tmp"
    echo >>"$tmp"
  done
  if [ -s "$tmp" ] && grep -q '^Types: deb-src' "$tmp"; then
    $sudo install -m 0644 "$tmp" /etc/apt/sources.list.d/brennvik-deb-src.sources
  else
    grep -hsE '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list |
      grep debian | sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' >"$tmp" || true
    if [ ! -s "$tmp" ]; then
      rm -f "$tmp"
      echo "No Debian source list found to mirror for a deb-src entry" >&2
      exit 1
    fi
    $sudo install -m 0644 "$tmp" /etc/apt/sources.list.d/brennvik-deb-src.list
  fi
  rm -f "$tmp"
  $sudo apt-get update -q
fi

work=$(mktemp -d)
chmod 755 "$work"  # apt downloads as its own user
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -q "minimap2=$version")
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'minimap2-*' | head -n1)
if [ -z "$src" ] || [ ! -f "$src/minimap.h" ]; then
  echo "apt-get source minimap2=$version gave no unpacked source" >&2
  exit 1
fi
mkdir -p third_party
rm -rf "$dest"
mv "$src" "$dest"
echo "minimap2 $version source in $dest"
