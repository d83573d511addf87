#!/usr/bin/env bash
# Runs the road benchmarks of build/benchmarks (configured by scripts/build.sh when missing) and
# prints one table: per road the wall time and the simulated time of one run in process, the same
# road as a whole boardsim process (the median of 11 runs, state file included), those processes
# again with the images that ship under the CPU runner (--images build/images/metal: the cost of
# emulation), the process floor (boardsim --help), the cost of one simulated register access with
# the trace off and on, and for each how many fit in one real-firmware boot. The peer row is that
# boot: QEMU with OVMF starting an application that only powers the machine off
# (tests/firmware/run_ovmf.sh), timed once; without qemu-system-x86_64 and OVMF it is left out.
# The machine's load average is printed first: timings on a busy machine are slower and noisier.
# When the fuzz build is there (scripts/fuzz.sh --build), a second table gives the inputs a second
# of the fuzz targets that run driver code against the board, each run for fuzz_seconds from its
# seeds alone in a corpus of its own.
#
#   scripts/bench.sh              every road, Google Benchmark's own repetition count
#   scripts/bench.sh --quick      each road for about 0.2 s
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
min_time=()
[[ ${1-} == --quick ]] && min_time=(--benchmark_min_time=0.2)

[[ -f $build/build.ninja ]] || "$root/scripts/build.sh"
cmake --build "$build" --target boot_benchmark road_benchmark bus_benchmark boardsim >/dev/null
results=$(mktemp)
work=$(mktemp -d)
trap 'rm -rf "$results" "$work"' EXIT
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"
for program in boot_benchmark road_benchmark; do
  "$build/benchmarks/$program" --benchmark_format=csv "${min_time[@]}" 2>/dev/null | grep '^"BM_' >>"$results"
done

# One simulated access: the port read of the bus benchmark (one access per iteration), trace off
# (argument 0) and on (1). Rows: name, ns.
"$build/benchmarks/bus_benchmark" --benchmark_filter='^PortRead/' --benchmark_format=csv "${min_time[@]}" 2>/dev/null |
  awk -F, '/^"PortRead\/0"/ { print "access-off," $3 } /^"PortRead\/1"/ { print "access-on," $3 }' >"$work/access"

# A road as the process a user starts: wall milliseconds, the median of process_runs runs, each
# from factory state. Rows: name, ms.
process_runs=11
boardsim=$build/tools/boardsim/boardsim
# The clock is bash's own (EPOCHREALTIME, in microseconds once its point is dropped): a `date`
# started to read it would add its own start, a millisecond or more, to every row.
time_process() {
  local name=$1
  shift
  local times=()
  for ((run = 0; run < process_runs; run++)); do
    rm -rf "$work/state"
    local start=${EPOCHREALTIME/[.,]/}
    "$boardsim" "$@" >/dev/null 2>&1 || { echo "bench: boardsim $* failed" >&2; exit 1; }
    local end=${EPOCHREALTIME/[.,]/}
    times+=($((end - start)))
  done
  local median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$((process_runs / 2 + 1))p")
  echo "$name,$median" | awk -F, '{ printf "%s,%.3f\n", $1, $2 / 1e3 }' >>"$work/process"
}
: >"$work/process"
time_process floor --help
time_process boot boot --state "$work/state" --fresh
time_process s3 s3 --state "$work/state" --fresh
time_process guid guid set 0123456789ABCDEF --state "$work/state" --fresh
time_process hibernate hibernate --state "$work/state" --fresh
time_process ahci ahci read --port 0 --lba 8 --count 1 --state "$work/state" --fresh
time_process smi smi 0x8A --esi 0xA010 --state "$work/state" --fresh
time_process run run smi:0x8A sleep:s3 power-button --state "$work/state" --fresh
# The same processes with the images that ship, run under the CPU runner: the cost of emulation.
metal=(--images "$build/images/metal")
time_process metal-boot boot --state "$work/state" --fresh "${metal[@]}"
time_process metal-s3 s3 --state "$work/state" --fresh "${metal[@]}"
time_process metal-guid guid set 0123456789ABCDEF --state "$work/state" --fresh "${metal[@]}"
time_process metal-hibernate hibernate --state "$work/state" --fresh "${metal[@]}"
time_process metal-ahci ahci read --port 0 --lba 8 --count 1 --state "$work/state" --fresh "${metal[@]}"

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
awk -F, -v peer="$peer_ms" -v process="$work/process" -v access="$work/access" '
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
    processes["floor"] = "process floor: boardsim --help"
    processes["boot"] = "process: boardsim boot"
    processes["s3"] = "process: boardsim s3"
    processes["guid"] = "process: boardsim guid set"
    processes["hibernate"] = "process: boardsim hibernate"
    processes["ahci"] = "process: boardsim ahci read (1 sector)"
    processes["smi"] = "process: boardsim smi 0x8A"
    processes["run"] = "process: boardsim run (SMI, S3, power button)"
    processes["metal-boot"] = "process, CPU runner: boardsim boot"
    processes["metal-s3"] = "process, CPU runner: boardsim s3"
    processes["metal-guid"] = "process, CPU runner: boardsim guid set"
    processes["metal-hibernate"] = "process, CPU runner: boardsim hibernate"
    processes["metal-ahci"] = "process, CPU runner: boardsim ahci read"
    printf "%-48s %14s %16s %18s\n", "road", "wall ms/run", "simulated ms/run", "runs per OVMF boot"
  }
  function fits(wall) { return (peer != "" && wall > 0) ? sprintf("%.0f", peer / wall) : "-" }
  {
    gsub(/"/, "")
    wall = ms($3, $5)
    printf "%-48s %14.3f %16.3f %18s\n", ($1 in names ? names[$1] : $1), wall, $NF, fits(wall)
  }
  END {
    while ((getline line < process) > 0) {
      split(line, row, ",")
      printf "%-48s %14.3f %16s %18s\n", processes[row[1]], row[2], "-", fits(row[2])
    }
    while ((getline line < access) > 0) {
      split(line, row, ",")
      label = row[1] == "access-off" ? "one register access, trace off (ns)" : "one register access, trace on (ns)"
      printf "%-48s %14.1f %16s %18s\n", label, row[2], "-", fits(row[2] / 1e6)
    }
    if (peer != "") printf "%-48s %14.3f %16s %18s\n", "peer: QEMU + OVMF boot to a trivial EFI app", peer, "-", "1"
  }' "$results"

fuzz_seconds=10
fuzz=$root/build-fuzz/tests/fuzz
if [[ -x $fuzz/fuzz_resume_phases && -d $root/build-fuzz/fuzz-seeds ]]; then
  printf '\n%-48s %14s\n' "fuzz target (${fuzz_seconds} s from its seeds)" "inputs a second"
  for target in resume_phases ahci_command ahci_waits codec_table guid_smi mmio_table; do
    [[ -x $fuzz/fuzz_$target ]] || continue
    rm -rf "$work/corpus"
    mkdir -p "$work/corpus"
    rate=$("$fuzz/fuzz_$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 "$work/corpus" \
      "$root/build-fuzz/fuzz-seeds/$target" 2>&1 | sed -n 's/^stat::average_exec_per_sec: *//p')
    printf '%-48s %14s\n' "$target" "${rate:-?}"
  done
fi
