#!/usr/bin/env bash
# Prints the byte size of each firmware image beside its budget, one "name bytes budget" per
# line, marking an image over its budget with "OVER", then the total. The budgets are the
# deliverables' declared ones (board_deliverable, cmake/Deliverables.cmake), read from the
# deliverable list the build writes beside the image folder (IMAGE_DIR/../deliverables.txt,
# "Name kind budget" per line). It only prints: the exit status is 0 whatever the sizes.
# Usage: scripts/image-sizes.sh [IMAGE_DIR]   (default: build/images/metal)
set -euo pipefail
dir=${1:-"$(cd "$(dirname "$0")/.." && pwd)/build/images/metal"}
if [[ ! -d $dir ]]; then
  echo "image-sizes: no image folder $dir (build first: scripts/build.sh)" >&2
  exit 2
fi
list="$dir/../deliverables.txt"
if [[ ! -f $list ]]; then
  echo "image-sizes: no deliverable list $list (build first: scripts/build.sh)" >&2
  exit 2
fi

declare -A budgets
while read -r name _kind budget; do
  [[ -n $name ]] && budgets[$name]=$budget
done <"$list"

total=0
shopt -s nullglob
printf '%-20s %8s %8s\n' image bytes budget
for image in "$dir"/*.efi; do
  name=$(basename "$image" .efi)
  bytes=$(stat -c %s "$image")
  budget=${budgets[$name]:-0}
  mark=""
  if ((budget == 0)); then
    mark="  (no budget: not a declared deliverable)"
  elif ((bytes > budget)); then
    mark="  OVER by $((bytes - budget))"
  fi
  printf '%-20s %8d %8d%s\n' "$name" "$bytes" "$budget" "$mark"
  total=$((total + bytes))
done
printf '%-20s %8d\n' total "$total"
