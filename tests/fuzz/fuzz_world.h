// What the register-level fuzz targets share: a small board world (the bus, the firmware core
// with its pool mapped as host memory, the SMM foundation and its SMRAM map captured, as an SMM
// copy's globals have them), built afresh for each input so nothing one input does reaches the
// next; the input reader; and the checks every target makes of the bus trace afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/driver_tables.h"
#include "foundation/host_bus.h"
#include "foundation/smram_ranges.h"
#include "sim/bus/bus.h"
#include "sim/chipset/chipset_core.h"
#include "sim/firmware/firmware.h"
#include "sim/smm/smm_foundation.h"

namespace fuzz {

// Reads an input front to back; past its end every read answers zeros.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : data_(data), end_(data + size) {}
  uint8_t Byte() { return data_ < end_ ? *data_++ : 0; }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t U32() { return U16() | static_cast<uint32_t>(U16()) << 16; }
  uint64_t U64() { return U32() | static_cast<uint64_t>(U32()) << 32; }
  // Up to `count` bytes (fewer when the input ends first).
  std::vector<uint8_t> Bytes(size_t count) {
    const size_t n = std::min(count, Remaining());
    std::vector<uint8_t> bytes(data_, data_ + n);
    data_ += n;
    return bytes;
  }
  std::vector<uint8_t> Rest() { return Bytes(Remaining()); }
  // Fills `bytes` bytes at `out` from the input, zeros where it ends.
  void Fill(void* out, size_t bytes) {
    auto* to = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < bytes; ++i) to[i] = Byte();
  }
  size_t Remaining() const { return static_cast<size_t>(end_ - data_); }

 private:
  const uint8_t* data_;
  const uint8_t* end_;
};

// A broken invariant: prints what and aborts, so libFuzzer keeps the input as a finding.
[[noreturn]] inline void Finding(const std::string& what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what.c_str());
  std::abort();
}

// The pool and SMRAM are kept small: the world is built for every input.
inline constexpr size_t kWorldPoolBytes = size_t{1} << 20;
inline constexpr size_t kWorldSmramBytes = size_t{1} << 20;

// Whether the world publishes the SMM foundation's protocols (and captures the SMRAM map through
// its access protocol), or leaves them to the target.
enum class SmmProtocols { kInstalled, kLeftOut };

struct SmmWorld {
  explicit SmmWorld(sim::SmmOptions options = {.smramBytes = kWorldSmramBytes},
                    SmmProtocols protocols = SmmProtocols::kInstalled)
      : smm(firmware, bus, options) {
    bus.Trace().SetNotesKept(false);  // no target reads the notes
    gHostBus = bus.Host();
    bus.MapHostMemory(firmware.pool().base(), firmware.pool().size());
    gDriverTables = DriverTables{};
    CaptureDriverTables(nullptr, firmware.systemTable());
    if (protocols == SmmProtocols::kLeftOut) return;
    smm.Install();
    if (EfiError(CaptureSmramRanges())) Finding("the SMRAM map cannot be captured");
  }
  ~SmmWorld() { gHostBus = nullptr; }
  SmmWorld(const SmmWorld&) = delete;
  SmmWorld& operator=(const SmmWorld&) = delete;

  // `bytes` copied into memory another component owns (outside SMRAM), or into SMRAM.
  uint64_t PlaceOutsideSmram(const std::vector<uint8_t>& bytes) {
    return Place(firmware.pool().Allocate(EfiBootServicesData, bytes.size() + 1, "fuzz"), bytes);
  }
  uint64_t PlaceInsideSmram(const std::vector<uint8_t>& bytes) {
    return Place(smm.smram().AllocatePool(EfiRuntimeServicesData, bytes.size() + 1, "fuzz"), bytes);
  }
  // `bytes` ending exactly where SMRAM begins, so a walk past them reads SMRAM's first bytes.
  uint64_t PlaceBelowSmram(const std::vector<uint8_t>& bytes) {
    const uint64_t at = smm.smram().base() - bytes.size();
    for (size_t i = 0; i < bytes.size(); ++i) bus.MemWrite(at + i, 1, bytes[i]);
    bus.Trace().Clear();
    return at;
  }

  // From here on each read of the ACPI PM timer takes `readNs` of simulated time. The timer
  // still counts the bus clock, so every stall and every wait bounded by time lasts at least as
  // long as it asks; it only takes a few reads instead of one per microsecond, which keeps an
  // input that waits for milliseconds cheap. A stall then lasts up to two reads longer than asked,
  // so code that bounds a wait by a count of short delays (AHCI's polls of 100 us) wants a read
  // cost well below its delay, or its waits grow by as much.
  void SlowTimerReads(uint64_t readNs) {
    slowTimer_.readNs = readNs;
    const uint16_t named = static_cast<uint16_t>(core.Chipset().Peek(sim::ChipsetMmio::kPmTimerPort, 2));
    bus.MapIo(sim::ChipsetCore::kFixedPmTimerPort, 4, slowTimer_);
    if (named != 0 && named != sim::ChipsetCore::kFixedPmTimerPort) bus.MapIo(named, 4, slowTimer_);
  }

  // From here on an access through the bus to SMRAM is a finding: SMM code reads and writes
  // nothing through an address that came from outside SMRAM before checking the whole range.
  // (The SMM foundation's own work on SMRAM, the save states, is not a bus access.)
  void ArmSmramTripwire(const char* what) {
    tripwire_.what = what;
    bus.MapMmio(smm.smram().base(), smm.smram().size(), tripwire_);
  }

  sim::Bus bus;
  sim::ChipsetCore core{bus};
  sim::Firmware firmware{sim::FirmwareOptions{.poolBytes = kWorldPoolBytes}};
  sim::SmmFoundation smm;

 private:
  struct SlowTimer : sim::IoDevice {
    explicit SlowTimer(sim::Bus& bus) : bus(bus) {}
    uint32_t IoRead(uint16_t, uint8_t bytes) override {
      bus.Advance(readNs);
      return bytes >= 4 ? bus.PmTimer() : bus.PmTimer() & ((1u << (8 * bytes)) - 1);
    }
    void IoWrite(uint16_t, uint8_t, uint32_t) override {}  // the timer is read-only
    sim::Bus& bus;
    uint64_t readNs = 0;
  };

  struct SmramTripwire : sim::MmioDevice {
    uint64_t MmioRead(uint64_t address, uint8_t bytes) override { Trip(address, bytes); }
    void MmioWrite(uint64_t address, uint8_t bytes, uint64_t) override { Trip(address, bytes); }
    [[noreturn]] void Trip(uint64_t address, uint8_t bytes) const {
      Finding(std::string(what) + ": a " + std::to_string(bytes) + "-byte access in SMRAM at " +
              sim::HexDigits(address, 8));
    }
    const char* what = "";
  };

  static uint64_t Place(void* memory, const std::vector<uint8_t>& bytes) {
    if (memory == nullptr) Finding("the world's memory is exhausted");
    if (!bytes.empty()) std::memcpy(memory, bytes.data(), bytes.size());
    return reinterpret_cast<uint64_t>(memory);
  }

  SmramTripwire tripwire_;
  SlowTimer slowTimer_{bus};
};

}  // namespace fuzz
