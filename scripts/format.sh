#!/usr/bin/env bash
# Formats the tree's C++ sources with .clang-format, or with --check lists the files that are not
# formatted and fails. Tables laid out by hand sit between "// clang-format off" and
# "// clang-format on".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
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
else
  clang-format -i "${sources[@]}"
fi
