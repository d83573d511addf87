#!/usr/bin/env bash
# The include rule (scripts/check-includes.sh) holds on this tree, and the checker finds each kind
# of include that breaks it, planted in a copy of the tree.
# Usage: include_rule_test.sh SOURCE_ROOT
set -euo pipefail
root=$1
checker=$root/scripts/check-includes.sh

if ! output=$("$checker" "$root"); then
  echo "FAIL: the source tree breaks the include rule:"
  echo "$output"
  exit 1
fi

copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
for folder in sim tools foundation platform firewire chipset_smm ahci_smm acpi_bridge setup_support rom_table; do
  cp -r "$root/$folder" "$copy/"
done

# folder of the planted file | the include planted
plants=(
  'sim|"chipset_smm/chipset_registers.h"'
  'sim|<firewire/guid_record.h>'
  'tools/boardsim|"foundation/cmos_access.h"'
  'chipset_smm|"firewire/guid_record.h"'
  'foundation|"sim/bus/bus.h"'
  'rom_table|<cstdint>'
)
failures=0
for plant in "${plants[@]}"; do
  folder=${plant%%|*}
  include=${plant#*|}
  planted=$folder/planted_include.cpp
  echo "#include $include" >"$copy/$planted"
  if output=$("$checker" "$copy"); then
    echo "FAIL: $planted including $include passes the check"
    failures=$((failures + 1))
  elif [[ $output != "$planted:1: includes $include "* ]]; then
    echo "FAIL: $planted including $include: the check reports something else:"
    echo "$output"
    failures=$((failures + 1))
  fi
  rm "$copy/$planted"
done
exit $((failures == 0 ? 0 : 1))
