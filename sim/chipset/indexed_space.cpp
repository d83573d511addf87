/*
 * Turns port accesses into accesses to single registers. The index port sets the current index,
 * and the data port works from it without advancing it. Both directions end in Peek and Poke,
 * which pick the claiming model or the storage array for each byte, so one wide access can reach
 * several models.
 */
#include "sim/chipset/indexed_space.h"

#include <utility>

#include "sim/bus/trace.h"

namespace sim {

IndexedSpace::IndexedSpace(Target::Space space, uint16_t index_port, uint16_t data_port, uint8_t reset)
    : space_(space), indexPort_(index_port), dataPort_(data_port) {
  registers_.fill(reset);
}

void IndexedSpace::Claim(uint8_t first, uint16_t count, RegisterDevice& device) {
  // The bound of 256 keeps a larger count from going round twice. With first 0xFE and count 4, the
  // claim covers 0xFE, 0xFF, 0x00 and 0x01.
  for (uint16_t i = 0; i < count && i < 256; ++i) claims_[static_cast<uint8_t>(first + i)] = &device;
}

uint8_t IndexedSpace::Peek(uint8_t index) const {
  RegisterDevice* model = claims_[index];
  return model != nullptr ? model->ReadRegister(index) : registers_[index];
}

void IndexedSpace::Poke(uint8_t index, uint8_t value) {
  if (RegisterDevice* model = claims_[index]) {
    model->WriteRegister(index, value);
  } else {
    registers_[index] = value;
  }
}

uint32_t IndexedSpace::IoRead(uint16_t port, uint8_t bytes) {
  if (port == indexPort_) return index_;
  uint32_t value = 0;
  // Two bytes read at index 0xFF give register 0xFF in bits 7:0 and register 0x00 in bits 15:8.
  for (uint8_t i = 0; i < bytes; ++i) value |= uint32_t{Peek(static_cast<uint8_t>(index_ + i))} << (8 * i);
  return value;
}

void IndexedSpace::IoWrite(uint16_t port, uint8_t bytes, uint32_t value) {
  if (port == indexPort_) {
    index_ = static_cast<uint8_t>(value);
    return;
  }
  PokeLittleEndian(index_, bytes, value);
}

std::optional<Target> IndexedSpace::IoTarget(uint16_t port) const {
  if (port != dataPort_) return std::nullopt;
  return Target{space_, {}, index_};
}

void IndexedSpace::PokeLittleEndian(uint8_t index, uint8_t bytes, uint32_t value) {
  for (uint8_t i = 0; i < bytes; ++i) {
    Poke(static_cast<uint8_t>(index + i), static_cast<uint8_t>(value >> (8 * i)));
  }
}

void IndexedSpace::PresetNumbered(uint64_t index, uint8_t bytes, uint64_t value) {
  RequirePresetWithin(index, bytes, 256);
  PokeLittleEndian(static_cast<uint8_t>(index), bytes, static_cast<uint32_t>(value));
  // The check runs after the bytes are written, so a throw leaves those writes in place.
  for (uint8_t i = 0; i < bytes; ++i) {
    if (Peek(static_cast<uint8_t>(index + i)) != static_cast<uint8_t>(value >> (8 * i))) {
      throw std::invalid_argument("the register's model does not keep the value");
    }
  }
}

}  // namespace sim
