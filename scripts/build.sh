#!/usr/bin/env bash
# Configures with Ninja into build/ and builds everything: native libraries, tests, boardsim,
# and both image flavours (build/images/metal/*.efi, build/images/sim/*.efi).
# Extra arguments go to the configure step, e.g. scripts/build.sh -DBOARD_SANITIZE=ON
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$root/build"
