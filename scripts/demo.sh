#!/usr/bin/env bash
# Installs missing dependencies, builds everything and cold-boots the default simulated board:
# every driver image runs, then ready-to-boot and the hand-off to the operating system.
# Extra arguments go to boardsim boot, e.g. scripts/demo.sh --json
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
"$root/scripts/image-sizes.sh" "$root/build/images/metal"
echo
exec "$root/build/tools/boardsim/boardsim" boot --fresh --state "$root/build/demo-state" "$@"
