#!/usr/bin/env bash
# Prints the byte size of each firmware image beside its budget, one "name bytes budget" per
# line, marking an image over its budget with "OVER", then the total. Budgets: DXE drivers
# (subsystem 11) 8 KiB, SMM drivers (subsystem 12) 16 KiB, ChipsetSmm 48 KiB. It only prints:
# the exit status is 0 whatever the sizes.
# Usage: scripts/image-sizes.sh [IMAGE_DIR]   (default: build/images/metal)
set -euo pipefail
dir=${1:-"$(cd "$(dirname "$0")/.." && pwd)/build/images/metal"}
if [[ ! -d $dir ]]; then
  echo "image-sizes: no image folder $dir (build first: scripts/build.sh)" >&2
  exit 2
fi

# Little-endian unsigned integer of $3 bytes at offset $2 of file $1.
read_le() {
  od -An -tu"$3" -j "$2" -N "$3" --endian=little "$1" | tr -d ' '
}

# The image's budget in bytes, from its name and its PE subsystem field.
budget_of() {
  local image=$1 name=$2
  if [[ $name == ChipsetSmm ]]; then
    echo $((48 * 1024))
    return
  fi
  local pe subsystem
  pe=$(read_le "$image" 60 4)                 # e_lfanew
  subsystem=$(read_le "$image" $((pe + 92)) 2)  # signature 4 + file header 20 + 68
  case $subsystem in
    11) echo $((8 * 1024)) ;;
    12) echo $((16 * 1024)) ;;
    *) echo 0 ;;  # not a driver image: no budget
  esac
}

total=0
shopt -s nullglob
printf '%-20s %8s %8s\n' image bytes budget
for image in "$dir"/*.efi; do
  name=$(basename "$image" .efi)
  bytes=$(stat -c %s "$image")
  budget=$(budget_of "$image" "$name")
  mark=""
  if ((budget == 0)); then
    mark="  (no budget: subsystem is neither 11 nor 12)"
  elif ((bytes > budget)); then
    mark="  OVER by $((bytes - budget))"
  fi
  printf '%-20s %8d %8d%s\n' "$name" "$bytes" "$budget" "$mark"
  total=$((total + bytes))
done
printf '%-20s %8d\n' total "$total"
