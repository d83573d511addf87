// The chipset's xHCI controller: PCI functions 00:10.0 and 00:10.1, each with a bank of 32-bit
// indirect registers behind its configuration registers 0x48 (index) and 0x4C (data).
//
// Configuration space of each function: plain storage with a memory BAR at 0x10 (board data,
// kBar0 / kBar1), command 0x0006, cache-line size 0x10 and interrupt line 0x0B preset; register
// 0x48 latches an index; an access of 0x4C..0x4F reaches the bytes of the indirect register the
// index names (every indirect register reads 0 until written). Peek/Poke of 0x4C reach storage.
//
// S3 takes the indirect registers (they read 0 again after the resume); the header registers
// are kept, as the firmware's resume path restores them. Held lists every indirect register
// written, of both functions (unlisted ones read 00000000): after the resume every register
// written before sleep must hold its value again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/bus/config_space.h"
#include "sim/parts/component.h"
#include "sim/parts/flat_map.h"

namespace sim {

class Bus;

class XhciFunction : public ConfigSpace {
 public:
  static constexpr uint16_t kIndexRegister = 0x48;
  static constexpr uint16_t kDataRegister = 0x4C;

  explicit XhciFunction(uint32_t bar);

  uint32_t Read(uint16_t reg, uint8_t bytes) override;
  void Write(uint16_t reg, uint8_t bytes, uint32_t value) override;

  // The indirect register `index` (0 when never written).
  uint32_t Indirect(uint32_t index) const;
  void SetIndirect(uint32_t index, uint32_t value) { bank_[index] = value; }
  const FlatMap<uint32_t, uint32_t>& Bank() const { return bank_; }
  void LoseBank() { bank_.clear(); }

 private:
  static bool IsData(uint16_t reg) { return reg >= kDataRegister && reg < kDataRegister + 4; }
  FlatMap<uint32_t, uint32_t> bank_;
};

class XhciController : public Component {
 public:
  static constexpr PciLocation kFunction0{0, 0x10, 0};
  static constexpr PciLocation kFunction1{0, 0x10, 1};
  static constexpr uint32_t kBar0 = 0xFEB04000;
  static constexpr uint32_t kBar1 = 0xFEB06000;

  // Adds both functions to the bus, which owns them.
  explicit XhciController(Bus& bus);

  XhciFunction& Function(int index) { return index == 0 ? *function0_ : *function1_; }

  void LoseStateForS3() override;
  std::optional<HeldState> Held() override;

 private:
  XhciFunction* function0_;
  XhciFunction* function1_;
};

}  // namespace sim
