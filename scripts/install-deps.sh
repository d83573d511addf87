#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# Runs as root (or through sudo) on a Debian machine with the ordinary package mirror.
set -euo pipefail

packages=(cmake ninja-build g++ clang lld clang-format clang-tidy libgtest-dev libgmock-dev nlohmann-json3-dev
          libcli11-dev libbenchmark-dev qemu-system-x86 ovmf acpica-tools librsvg2-bin uefitool-cli python3-pefile
          libunicorn-dev)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
