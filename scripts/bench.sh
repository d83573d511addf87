#!/usr/bin/env bash
# Runs the road benchmarks of build/benchmarks (configured by scripts/build.sh when missing) and
# prints one table: per road the wall time and the simulated time of one run, and how many runs
# fit in one real-firmware boot. The peer row is that boot: QEMU with OVMF starting an
# application that only powers the machine off (tests/firmware/run_ovmf.sh), timed once; without
# qemu-system-x86_64 and OVMF it is left out.
#
#   scripts/bench.sh              every road, Google Benchmark's own repetition count
#   scripts/bench.sh --quick      each road for about 0.2 s
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
min_time=()
[[ ${1-} == --quick ]] && min_time=(--benchmark_min_time=0.2)

[[ -f $build/build.ninja ]] || "$root/scripts/build.sh"
cmake --build "$build" --target boot_benchmark road_benchmark >/dev/null
results=$(mktemp)
trap 'rm -f "$results"' EXIT
for program in boot_benchmark road_benchmark; do
  "$build/benchmarks/$program" --benchmark_format=csv "${min_time[@]}" 2>/dev/null | grep '^"BM_' >>"$results"
done

peer_ms=
if command -v qemu-system-x86_64 >/dev/null && [[ -f /usr/share/OVMF/OVMF_CODE_4M.fd ]]; then
  cmake --build "$build" --target image_BootProbe >/dev/null
  start=$(date +%s%N)
  if "$root/tests/firmware/run_ovmf.sh" "$build/benchmarks/metal/BootProbe.efi" "$build/benchmarks/ovmf_peer" >/dev/null 2>&1; then
    peer_ms=$(( ($(date +%s%N) - start) / 1000000 ))
  else
    echo "bench: the OVMF boot did not reach the application's end; no peer row" >&2
  fi
fi

# CSV columns: name, iterations, real_time, cpu_time, time_unit, ..., then the counters (sim_ms).
awk -F, -v peer="$peer_ms" '
  function ms(value, unit) {
    if (unit == "ns") return value / 1e6
    if (unit == "us") return value / 1e3
    if (unit == "s") return value * 1e3
    return value
  }
  BEGIN {
    names["BM_ColdBootDefaultBoard"] = "cold boot of the default board"
    names["BM_S3Cycle"] = "S3 cycle (boot, sleep, replay, resume SMIs)"
    names["BM_GuidChange"] = "GUID change (boot, SMI 0x8A write, next boot)"
    names["BM_Hibernate"] = "hibernate (boot, S4 entry, S4-resume boot)"
    names["BM_AhciSectorRoundTrip"] = "AHCI sector round trip (write + read)"
    printf "%-48s %14s %16s %18s\n", "road", "wall ms/run", "simulated ms/run", "runs per OVMF boot"
  }
  {
    gsub(/"/, "")
    wall = ms($3, $5)
    fits = (peer != "" && wall > 0) ? sprintf("%.0f", peer / wall) : "-"
    printf "%-48s %14.3f %16.3f %18s\n", ($1 in names ? names[$1] : $1), wall, $NF, fits
  }
  END {
    if (peer != "") printf "%-48s %14.3f %16s %18s\n", "peer: QEMU + OVMF boot to a trivial EFI app", peer, "-", "1"
  }' "$results"
