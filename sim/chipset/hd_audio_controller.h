// The HD audio controller, PCI 00:14.2, with its codecs.
//
// PCI header: storage, except BAR0 (register 0x10), a 16 KiB 32-bit memory BAR holding the base
// the platform's PCI enumeration assigned (or reading 0 when the board says so; writes of the
// address bits are taken, so sizing reads back 0xFFFFC000). The register block answers at the
// BAR while memory decoding (command bit 1) is on; otherwise it reads all ones and drops writes.
//
// Registers (offsets from BAR0):
//   0x08 GCTL      bit 0 (controller reset, 1 = running). Writing 1 takes the controller out of
//                  reset kLeaveResetNs later; writing 0 puts it into reset at once. Board
//                  options: it never leaves reset, or it never enters it.
//   0x0C WAKEEN    storage.
//   0x0E STATESTS  bit s set when the codec on SDIN line s is present and the controller has
//                  left reset; write 1 to clear.
//   0x60 command   a write while running and not busy is taken: the codec named by bits 31:28
//                  executes it, its response goes to 0x64 and busy (0x68 bit 0) is set for
//                  kCommandNs. A write while busy or in reset is dropped. Board option: busy
//                  never clears.
//   0x64 response  the last response (0 when no codec sits on the line).
//   0x68 status    bit 0 busy, bit 1 response valid (write 1 to clear).
//   any other      storage.
// What S3 takes: GCTL (the controller is in reset), STATESTS, WAKEEN, the command register and
// every codec's configuration. BAR0 is restored by the platform's resume path, outside the
// board firmware, and is kept. Held lists every codec's pin configurations written and its
// subsystem ID, which after a resume must be what they were before sleep.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "sim/chipset/chipset_core.h"
#include "sim/chipset/hd_audio_codec.h"
#include "sim/parts/component.h"

namespace sim {

struct HdAudioOptions {
  enum class Reset { kNormal, kNeverLeaves, kNeverEnters };
  uint32_t bar = 0xFEB00000;
  bool bar_reads_zero = false;
  Reset reset = Reset::kNormal;
  bool stuck_busy = false;
  std::map<uint8_t, uint32_t> codecs;  // SDIN line (0-3) -> vendor and device ID
};

class HdAudioController : public Component {
 public:
  static constexpr PciLocation kLocation{0, 0x14, 2};
  static constexpr uint32_t kBarSize = 0x4000;
  static constexpr uint64_t kLeaveResetNs = 100'000;  // 100 us
  static constexpr uint64_t kCommandNs = 20'000;      // 20 us

  HdAudioController(ChipsetCore& core, const HdAudioOptions& options);
  ~HdAudioController() override;

  // The codec on SDIN line `sdin`, or null.
  const HdAudioCodec* Codec(uint8_t sdin) const;

  void LoseStateForS3() override;
  std::optional<HeldState> Held() override;
  std::optional<ReportSection> Section() override;

 private:
  class Function;
  class Registers;

  Bus& bus_;
  ChipsetMmio& chipset_;
  Registers& registers_;  // owned by the bus
  Function& function_;    // owned by the bus
};

}  // namespace sim
