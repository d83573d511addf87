#!/usr/bin/env bash
# Formats the tree's C++ sources with .clang-format, or with --check lists the files that are not
# formatted and fails. Tables laid out by hand sit between "// clang-format off" and
# "// clang-format on".
#
# --check also holds the naming of .clang-tidy (readability-identifier-naming: members camelBack_
# with the trailing underscore, locals camelBack) over the files it covers: the drivers, the
# foundation, sim/ and tools/. clang-tidy needs the build's compile database and generated
# sources, so that part runs once build/ is built (scripts/build.sh) and says so when it is not.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
covered='(sim|tools|foundation|firewire|chipset_smm|ahci_smm|acpi_bridge|setup_support|rom_table|platform)/'

check_naming() {
  if [[ ! -f build/compile_commands.json || ! -f build/build.ninja ]]; then
    echo "format: naming not checked: build/ is not built yet (scripts/build.sh)"
    return 0
  fi
  local log database
  log=$(mktemp)
  # boardsim's files are compiled with GCC's precompiled header, which clang cannot read: clang-tidy
  # gets them without it (each file includes what it uses).
  database=$(mktemp -d)
  sed -e 's| -Winvalid-pch||g' -e 's| -include [^ ]*/cmake_pch\.hxx||g' build/compile_commands.json \
    >"$database/compile_commands.json"
  run-clang-tidy -p "$database" -quiet -header-filter="$root/$covered" "$root/${covered/|platform/}" >"$log" 2>&1 ||
    true
  # A file clang-tidy could not compile is a failure too: its names went unchecked.
  mapfile -t problems < <(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^/.*: (warning|error): |^Error while processing' |
    sort -u)
  rm -rf "$log" "$database"
  if ((${#problems[@]})); then
    echo "format: names that break .clang-tidy:"
    printf '  %s\n' "${problems[@]#"$root/"}"
    return 1
  fi
  echo "format: naming holds (.clang-tidy)"
}

if [[ ${1:-} == --check ]]; then
  # clang-format names each file it would change in its warnings ("FILE:LINE:COL: error: ...").
  mapfile -t unformatted < <(clang-format --dry-run -Werror "${sources[@]}" 2>&1 |
    sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
  if ((${#unformatted[@]})); then
    echo "format: not formatted (run scripts/format.sh):"
    printf '  %s\n' "${unformatted[@]}"
    exit 1
  fi
  echo "format: ${#sources[@]} files formatted"
  check_naming
else
  clang-format -i "${sources[@]}"
fi
