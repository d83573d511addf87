#!/usr/bin/env bash
# Boots OVMF under QEMU with a FAT drive holding a check application as the removable-media boot
# program (and, below \EFI\BOARD\, the files it loads), then reads the application's serial
# log: every expected check must be there and PASS, and the application must reach its end.
#
#   run_ovmf.sh [--board FILE|DIR]... [--disk PORT IMAGE] [--cdrom PORT] APP.efi WORK_DIR CHECK...
#     --board  a file, or every .efi image of a folder, onto the drive's \EFI\BOARD\
#     --disk   a raw disk image on that port of the machine's AHCI controller (the boot drive
#              is on port 0)
#     --cdrom  an empty ATAPI drive on that port of the AHCI controller
set -euo pipefail
boards=() disk_port= disk_image= cdrom_port=
while [[ ${1-} == --* ]]; do
  case $1 in
    --board) boards+=("$2"); shift 2 ;;
    --disk) disk_port=$2 disk_image=$3; shift 3 ;;
    --cdrom) cdrom_port=$2; shift 2 ;;
    *) echo "run_ovmf: unknown option $1"; exit 2 ;;
  esac
done
app=$1 work=$2
shift 2

code=/usr/share/OVMF/OVMF_CODE_4M.fd
vars=/usr/share/OVMF/OVMF_VARS_4M.fd
for needed in "$code" "$vars"; do
  [[ -f $needed ]] || { echo "run_ovmf: $needed is missing (package ovmf)"; exit 1; }
done
command -v qemu-system-x86_64 >/dev/null || { echo "run_ovmf: qemu-system-x86_64 is missing"; exit 1; }

# The work folder may already hold the disk image of this run; everything else is made afresh.
rm -rf "$work/drive" "$work/serial.log" "$work/vars.fd"
mkdir -p "$work/drive/EFI/BOOT" "$work/drive/EFI/BOARD"
cp "$app" "$work/drive/EFI/BOOT/BOOTX64.EFI"
for board in "${boards[@]}"; do
  if [[ -d $board ]]; then cp "$board"/*.efi "$work/drive/EFI/BOARD/"; else cp "$board" "$work/drive/EFI/BOARD/"; fi
done
cp "$vars" "$work/vars.fd"   # a fresh variable store for every run
log=$work/serial.log
disk=()
if [[ -n $disk_image ]]; then
  disk=(-drive if=none,id=disk,format=raw,file="$disk_image"
        -device ide-hd,drive=disk,bus=ide.$disk_port)
fi
if [[ -n $cdrom_port ]]; then
  disk+=(-device ide-cd,bus=ide.$cdrom_port)
fi

accel=tcg
# Software emulation always: it behaves the same on every machine, and the checks take seconds.
# The drive is QEMU's FAT view of the folder, on the machine's AHCI controller; the
# network controller has no option ROM and no back end, so nothing is booted from it.
status=0
timeout 120 qemu-system-x86_64 -machine q35,accel=$accel -m 512 -smp 1 -nodefaults -display none \
  -no-reboot -net none \
  -drive if=pflash,format=raw,unit=0,readonly=on,file="$code" \
  -drive if=pflash,format=raw,unit=1,file="$work/vars.fd" \
  -drive if=none,id=boot,format=raw,file=fat:rw:"$work/drive" \
  -device ide-hd,drive=boot,bus=ide.0,bootindex=0 "${disk[@]}" \
  -device virtio-net-pci,romfile= \
  -serial file:"$log" || status=$?
if [[ $status -ne 0 ]]; then
  echo "run_ovmf: qemu ended with status $status (124: the time limit)"
fi

failed=0
grep -a '^CHECK ' "$log" | tr -d '\r' || true
for check in "$@"; do
  line=$(grep -a "^CHECK $check " "$log" | tr -d '\r' | head -n 1)
  if [[ -z $line ]]; then
    echo "missing: $check"
    failed=1
  elif [[ $line != "CHECK $check PASS"* ]]; then
    failed=1
  fi
done
if grep -aq '^CHECK .* FAIL ' "$log"; then failed=1; fi
grep -aq '^FIRMWARE-CHECK END' "$log" || { echo "the application did not reach its end"; failed=1; }
exit $failed
