#!/usr/bin/env bash
# Prints the byte size of each firmware image, one "name bytes" per line, then the total.
# Usage: scripts/image-sizes.sh [IMAGE_DIR]   (default: build/images/metal)
set -euo pipefail
dir=${1:-"$(cd "$(dirname "$0")/.." && pwd)/build/images/metal"}
if [[ ! -d $dir ]]; then
  echo "image-sizes: no image folder $dir (build first: scripts/build.sh)" >&2
  exit 2
fi
total=0
shopt -s nullglob
for image in "$dir"/*.efi; do
  bytes=$(stat -c %s "$image")
  printf '%-20s %8d\n' "$(basename "$image" .efi)" "$bytes"
  total=$((total + bytes))
done
printf '%-20s %8d\n' total "$total"
