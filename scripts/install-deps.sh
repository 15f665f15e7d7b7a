#!/usr/bin/env bash
# Installs the Debian packages brennvik needs and fetches the minimap2 source
# it builds; does nothing (and uses no network) when all are present.
set -euo pipefail

packages=(
  build-essential cmake git
  libboost-python-dev libboost-program-options-dev libboost-filesystem-dev
  libboost-system-dev libboost-dev
  libeigen3-dev rapidjson-dev libopenblas-dev
  python3 python3-dev python3-numpy python3-pytest
  libgtest-dev minimap2
  dpkg-dev zlib1g-dev libsimde-dev
  clang-14 libfuzzer-14-dev libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# minimap2's library is built from Debian's source package (see the script).
"$(dirname "$0")/fetch-minimap2-source.sh"
