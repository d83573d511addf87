#!/usr/bin/env bash
# Checks the include rule that keeps the simulator and the drivers apart:
#   - sim/ and tools/ include no driver folder and no foundation/ header but foundation/host_bus.h
#     (the host-bus seam): the simulator is written on its own, not from the drivers' code;
#   - the drivers (the six driver folders and foundation/) include only foundation/, platform/,
#     their own folder's headers and, as system headers, <stdint.h> and <stddef.h>: they depend
#     on nothing beyond the language.
# Prints one line per include that breaks the rule and exits 1 when there is any, 0 otherwise.
# Usage: scripts/check-includes.sh [ROOT]   (default: this source tree)
set -euo pipefail
root=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
if [[ ! -d $root/sim || ! -d $root/foundation ]]; then
  echo "check-includes: $root is not a source tree (no sim/ or foundation/)" >&2
  exit 2
fi
driver_folders=(firewire chipset_smm ahci_smm acpi_bridge setup_support rom_table)
driver_pattern="^($(IFS='|'; echo "${driver_folders[*]}"))/"

# Every include of the C++ files under the given folders of $root, as "file:line:<target>" or
# "file:line:\"target\"".
includes_under() {
  local folders=()
  for folder in "$@"; do [[ -d $root/$folder ]] && folders+=("$folder"); done
  ((${#folders[@]})) || return 0
  (cd "$root" && grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' \
    "${folders[@]}" || true) | sed -E 's/^([^:]*:[0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*([<"][^>"]*[>"]).*/\1:\2/'
}

violations=0
report() {
  echo "$1: includes $2 ($3)"
  violations=$((violations + 1))
}

while IFS= read -r entry; do
  [[ -n $entry ]] || continue
  target=${entry##*:}
  path=${target:1:-1}
  if [[ $path =~ $driver_pattern ]]; then
    report "${entry%:*}" "$target" "the simulator includes no driver header"
  elif [[ $path == foundation/* && $path != foundation/host_bus.h ]]; then
    report "${entry%:*}" "$target" "of the foundation the simulator includes only foundation/host_bus.h"
  fi
done < <(includes_under sim tools)

while IFS= read -r entry; do
  [[ -n $entry ]] || continue
  file=${entry%%:*}
  own=${file%%/*}
  target=${entry##*:}
  path=${target:1:-1}
  if [[ $target == \<* ]]; then
    [[ $path == stdint.h || $path == stddef.h ]] && continue
    report "${entry%:*}" "$target" "drivers use no system header but <stdint.h> and <stddef.h>"
  elif [[ $path != foundation/* && $path != platform/* && $path != "$own"/* ]]; then
    report "${entry%:*}" "$target" "drivers include only foundation/, platform/ and their own folder"
  fi
done < <(includes_under "${driver_folders[@]}" foundation)

exit $((violations == 0 ? 0 : 1))
