/*
 * Keeps two eight-byte register windows on the I/O bus at a base that firmware can move through
 * the index registers, and turns a write with the sleep-enable bit into a sleep request or the end
 * of the run. Port accesses are split into bytes and ByteAt finds the storage of each, so status,
 * control and plain bytes follow their own rules within one wide access. Unmap must run while
 * base_ still holds the old address, and Map after the new one is stored. An S3 or S4 request
 * waits in sleepRequest_ until it is taken.
 */
#include "sim/chipset/pm1_block.h"

#include <stdexcept>

#include "sim/bus/bus.h"

namespace sim {

// The starting base comes from the two bytes the index space already holds, low byte first: 0x00
// and 0x08 give 0x0800.
Pm1Block::Pm1Block(ChipsetCore& core, SmmFoundation& smm)
    : bus_(core.bus()),
      smm_(smm),
      sleepTypes_(core.defaults().sleep_types),
      base_(static_cast<uint16_t>(core.Pm().Peek(kBaseRegister) | core.Pm().Peek(kBaseRegister + 1) << 8)) {
  core.Pm().Claim(kBaseRegister, 2, *this);
  Map();
}

// A base of 0, or one whose ports are reserved on the bus (a chipset space keeps them),
// decodes nothing: the block is off the bus until the base names free ports.
void Pm1Block::Map() {
  if (base_ == 0) return;
  try {
    bus_.MapIo(base_, kLowSize, *this);
    try {
      bus_.MapIo(static_cast<uint16_t>(base_ + kFirstExtra), kExtraSize, *this);
    } catch (const std::logic_error&) {
      // Both windows are held or neither: when the second range is refused, the first is given
      // back.
      bus_.UnmapIo(base_, kLowSize);
      throw;
    }
    mapped_ = true;
  } catch (const std::logic_error&) {
    mapped_ = false;
  }
}

void Pm1Block::Unmap() {
  // Without this test, a block that got no ports would release ports that may belong to another
  // device.
  if (!mapped_) return;
  bus_.UnmapIo(base_, kLowSize);
  bus_.UnmapIo(static_cast<uint16_t>(base_ + kFirstExtra), kExtraSize);
  mapped_ = false;
}

uint8_t Pm1Block::ReadRegister(uint8_t index) {
  return static_cast<uint8_t>(index == kBaseRegister ? base_ : base_ >> 8);
}

void Pm1Block::WriteRegister(uint8_t index, uint8_t value) {
  // Each byte written moves the block at once. Going from 0x0400 to 0x0810 low byte first passes
  // through 0x0410.
  Unmap();
  base_ = index == kBaseRegister ? static_cast<uint16_t>((base_ & 0xFF00) | value)
                                 : static_cast<uint16_t>((base_ & 0x00FF) | value << 8);
  Map();
}

uint8_t* Pm1Block::ByteAt(uint16_t port) {
  // A port below the base wraps to a huge unsigned offset, so it fails both range tests and needs
  // no test of its own.
  const uint32_t offset = uint32_t{port} - base_;
  if (offset < kLowSize) return &low_[offset];
  if (offset >= kFirstExtra && offset < kFirstExtra + kExtraSize) return &extra_[offset - kFirstExtra];
  return nullptr;
}

uint32_t Pm1Block::IoRead(uint16_t port, uint8_t bytes) {
  uint32_t value = 0;
  for (uint8_t i = 0; i < bytes; ++i) {
    const uint8_t* byte = ByteAt(static_cast<uint16_t>(port + i));
    value |= uint32_t{byte != nullptr ? *byte : uint8_t{0xFF}} << (8 * i);
  }
  return value;
}

bool Pm1Block::Preset(uint16_t port, uint8_t bytes, uint32_t value) {
  for (uint8_t i = 0; i < bytes; ++i) {
    const auto at = static_cast<uint16_t>(port + i);
    if (uint8_t* byte = ByteAt(at)) {
      const bool control = uint32_t{at} - base_ == kControl + 1u;
      *byte = static_cast<uint8_t>(value >> (8 * i)) & (control ? ~(kSleepEnable >> 8) : 0xFF);
    }
  }
  return true;
}

void Pm1Block::IoWrite(uint16_t port, uint8_t bytes, uint32_t value) {
  constexpr uint8_t kSleepEnableInHighByte = kSleepEnable >> 8;
  bool sleepEnable = false;
  for (uint8_t i = 0; i < bytes; ++i) {
    const uint16_t at = static_cast<uint16_t>(port + i);
    uint8_t* byte = ByteAt(at);
    if (byte == nullptr) continue;
    const uint8_t written = static_cast<uint8_t>(value >> (8 * i));
    const uint32_t offset = uint32_t{at} - base_;
    // Status bits clear where a 1 is written: a stored 0x01 stays when 0x00 is written.
    if (offset == kStatus || offset == kStatus + 1) {
      *byte &= static_cast<uint8_t>(~written);
    } else if (offset == kControl + 1) {
      sleepEnable = (written & kSleepEnableInHighByte) != 0;
      *byte = static_cast<uint8_t>(written & ~kSleepEnableInHighByte);
    } else {
      *byte = written;
    }
  }
  if (!sleepEnable) return;
  // Decoded after the loop, when all bytes of the write are stored. With the default types, 0x3400
  // has the enable bit set and type 5, found at index 2, which is S5.
  const uint8_t type = static_cast<uint8_t>((control() & kSleepTypeMask) >> kSleepTypeShift);
  for (uint8_t i = 0; i < sleepTypes_.size(); ++i) {
    if (sleepTypes_[i] != type) continue;
    const auto state = static_cast<EFI_SLEEP_TYPE>(SxS3 + i);
    if (smm_.inSmm()) {
      Sleep(state);
    } else {
      bus_.AfterAccess([this, state] {
        smm_.RaiseSleepSmi(state);
        Sleep(state);
      });
    }
    return;
  }
}

void Pm1Block::Sleep(EFI_SLEEP_TYPE state) {
  if (state == SxS5) {
    bus_.EndRun({PlatformEnd::Kind::kPoweredOffS5});
  } else {
    sleepRequest_ = state;
  }
}

uint8_t Pm1Block::SleepTypeOf(EFI_SLEEP_TYPE state) const {
  if (state < SxS3 || state > SxS5) throw std::invalid_argument("sleep types are mapped for S3, S4 and S5 only");
  return sleepTypes_[state - SxS3];
}

void Pm1Block::PressPowerButton() {
  // Set before the SMI is raised, so that a handler reading the status finds the bit.
  low_[kStatus + 1] |= kPowerButtonStatus >> 8;
  smm_.RaisePowerButtonSmi();
}

std::optional<EFI_SLEEP_TYPE> Pm1Block::TakeSleepRequest() {
  std::optional<EFI_SLEEP_TYPE> request = sleepRequest_;
  sleepRequest_.reset();
  return request;
}

}  // namespace sim
