#!/usr/bin/env bash
# Mutation testing of the nine deliverables and the foundation (scripts/mutate.py does the work).
#
#   scripts/mutate.sh                          every mutant of every deliverable (long: hours)
#   scripts/mutate.sh --sample N [--seed S]    a reproducible sample of N, spread over the deliverables
#   scripts/mutate.sh FOLDER...                the mutants of those folders (chipset_smm, ahci_smm, ...)
#   scripts/mutate.sh --list [...]             the mutants, without running them
#   scripts/mutate.sh --only ID,ID [...]       only the mutants of those ids (a survivor rechecked)
#   scripts/mutate.sh --workers W              worker trees (default: cores / 4), each a copy of the
#                                              sources with its own incremental build in build-mutate/
# Prints each mutant's outcome as it comes, then the kill rate per deliverable and every survivor.
# Equivalent mutants, with the reason, are listed in scripts/mutate-equivalent.txt.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
exec python3 "$root/scripts/mutate.py" "$@"
