#!/usr/bin/env bash
# Boots OVMF under QEMU with a FAT drive holding the firmware-check application as the
# removable-media boot program, the metal images and the ROM table volume, then reads the
# application's serial log: every expected check must be there and PASS.
#
#   run_ovmf.sh APP.efi IMAGES_DIR ROMTABLE.FV WORK_DIR CHECK...
set -euo pipefail
app=$1 images=$2 volume=$3 work=$4
shift 4

code=/usr/share/OVMF/OVMF_CODE_4M.fd
vars=/usr/share/OVMF/OVMF_VARS_4M.fd
for needed in "$code" "$vars"; do
  [[ -f $needed ]] || { echo "run_ovmf: $needed is missing (package ovmf)"; exit 1; }
done
command -v qemu-system-x86_64 >/dev/null || { echo "run_ovmf: qemu-system-x86_64 is missing"; exit 1; }

rm -rf "$work"
mkdir -p "$work/drive/EFI/BOOT" "$work/drive/EFI/BOARD"
cp "$app" "$work/drive/EFI/BOOT/BOOTX64.EFI"
cp "$images"/*.efi "$work/drive/EFI/BOARD/"
cp "$volume" "$work/drive/EFI/BOARD/ROMTABLE.FV"
cp "$vars" "$work/vars.fd"   # a fresh variable store for every run
log=$work/serial.log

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
  -device ide-hd,drive=boot,bus=ide.0,bootindex=0 \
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
