#!/usr/bin/env bash
# Configures with Ninja into build/ and builds everything: native libraries, tests, boardsim,
# and both image flavours (build/images/metal/*.efi, build/images/sim/*.efi).
# Extra arguments go to the configure step, e.g. scripts/build.sh -DBOARD_SANITIZE=ON;
# --configure-only (first) stops after it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
configure_only=0
if [[ ${1:-} == --configure-only ]]; then
  configure_only=1
  shift
fi
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
((configure_only)) || cmake --build "$root/build"
