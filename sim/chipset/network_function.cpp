#include "sim/chipset/network_function.h"

#include "sim/bus/bus.h"

namespace sim {

namespace {

constexpr uint32_t kBarAddressMask = ~(NetworkFunction::kWindowBytes - 1);

}  // namespace

NetworkFunction& NetworkFunction::Install(Bus& bus) {
  NetworkFunction& function = bus.AddPciFunction<NetworkFunction>(kLocation, bus);
  function.MoveWindow(kDefaultBar);
  return function;
}

NetworkFunction::NetworkFunction(Bus& bus) : bus_(bus) {}

NetworkFunction::~NetworkFunction() {
  if (bar_ != 0) bus_.UnmapMemory(bar_);
}

void NetworkFunction::MoveWindow(uint32_t bar) {
  if (bar_ != 0) bus_.UnmapMemory(bar_);
  bar_ = bar & kBarAddressMask;
  if (bar_ != 0) bus_.MapMmio(bar_, kWindowBytes, *this);
}

uint32_t NetworkFunction::Read(uint16_t reg, uint8_t bytes) {
  if (reg == kBarRegister && bytes == 4) return bar_ == 0 ? Peek(reg, 4) & kBarAddressMask : bar_;
  return ConfigSpace::Read(reg, bytes);
}

void NetworkFunction::Write(uint16_t reg, uint8_t bytes, uint32_t value) {
  if (reg != kBarRegister || bytes != 4) {
    ConfigSpace::Write(reg, bytes, value);
    return;
  }
  // Sizing: all ones reads back the size mask and leaves the window unmapped until a base is
  // written, as a controller whose BAR is being probed does not decode.
  ConfigSpace::Write(reg, 4, value & kBarAddressMask);
  MoveWindow(value == 0xFFFFFFFF ? 0 : value);
}

uint64_t NetworkFunction::MmioRead(uint64_t address, uint8_t bytes) {
  uint64_t value = 0;
  const uint64_t offset = address - bar_;
  if (!window_) return value;
  for (uint8_t i = 0; i < bytes && offset + i < kWindowBytes; ++i) {
    value |= uint64_t{(*window_)[offset + i]} << (8 * i);
  }
  return value;
}

void NetworkFunction::MmioWrite(uint64_t address, uint8_t bytes, uint64_t value) {
  const uint64_t offset = address - bar_;
  if (!window_ && value != 0) window_ = std::make_unique<std::array<uint8_t, kWindowBytes>>();
  for (uint8_t i = 0; window_ && i < bytes && offset + i < kWindowBytes; ++i) {
    (*window_)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  if (offset == kImageLoadRegister && bytes == 4) imageLoad_ = static_cast<uint32_t>(value);
}

// No request before sleep holds nothing against the resume, whether it makes one or not.
std::optional<HeldState> NetworkController::Held() {
  HeldState held{"network controller 00:14.6", {}, "none"};
  if (const std::optional<uint32_t> request = function_.ImageLoadRequest()) {
    held.values.push_back({"image load request", "0x" + HexDigits(*request, 8)});
  }
  return held;
}

}  // namespace sim
