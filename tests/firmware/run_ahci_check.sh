#!/usr/bin/env bash
# The AHCI check: a fresh disk image, the AHCI check application under OVMF with the image on
# its port and an empty ATAPI drive on another (run_ovmf.sh), then the image itself: the pattern on the sectors written, every other
# sector as it was made.
#
#   run_ahci_check.sh AHCI_DISK_TOOL APP.efi WORK_DIR CHECK...
set -euo pipefail
tool=$1 app=$2 work=$3
shift 3

mkdir -p "$work"
"$tool" create "$work/disk.img"
status=0
"$(dirname "$0")/run_ovmf.sh" --disk "$("$tool" port)" "$work/disk.img" --cdrom "$("$tool" cdrom-port)" "$app" "$work" "$@" ||
  status=$?
"$tool" verify "$work/disk.img" || status=1
exit $status
