// The chipset's integrated network controller, PCI function 00:14.6, and its register window.
//
// Configuration space: plain storage except BAR 0x10, a 32-bit memory BAR of kWindowBytes
// (bits 3:0 read 0; writing all ones sizes it; any other value moves the window there, and 0
// unmaps it). The board assigns kDefaultBar at power-on.
//
// Window: kWindowBytes of storage; a write to kImageLoadRegister (BAR + 0x6804) is the request
// to take the image the firmware copied, and the value is latched as ImageLoadRequest().
//
// NetworkController is the board's part: it installs the function and, at S3, takes the latched
// request (the controller forgets its image). Held lists the request when one was made, so a
// request made before sleep must be made again, with the same value, after the resume.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sim/bus/config_space.h"
#include "sim/bus/device.h"
#include "sim/parts/component.h"

namespace sim {

class Bus;

class NetworkFunction : public ConfigSpace, public MmioDevice {
 public:
  static constexpr PciLocation kLocation{0, 0x14, 6};
  static constexpr uint32_t kWindowBytes = 0x8000;
  static constexpr uint32_t kDefaultBar = 0xFEB20000;
  static constexpr uint32_t kImageLoadRegister = 0x6804;

  // Adds the function to the bus (which owns it) with its window at kDefaultBar.
  static NetworkFunction& Install(Bus& bus);
  explicit NetworkFunction(Bus& bus);
  ~NetworkFunction() override;

  uint32_t Read(uint16_t reg, uint8_t bytes) override;
  void Write(uint16_t reg, uint8_t bytes, uint32_t value) override;
  uint64_t MmioRead(uint64_t address, uint8_t bytes) override;
  void MmioWrite(uint64_t address, uint8_t bytes, uint64_t value) override;

  uint32_t Bar() const { return bar_; }
  std::optional<uint32_t> ImageLoadRequest() const { return imageLoad_; }
  void ForgetImage() { imageLoad_.reset(); }

 private:
  static constexpr uint16_t kBarRegister = 0x10;
  void MoveWindow(uint32_t bar);

  Bus& bus_;
  uint32_t bar_ = 0;  // 0: not mapped
  // Null until a nonzero byte is written: the window reads zeros until the firmware copies an
  // image in, and most boards built never do.
  std::unique_ptr<std::array<uint8_t, kWindowBytes>> window_;
  std::optional<uint32_t> imageLoad_;
};

class NetworkController : public Component {
 public:
  explicit NetworkController(Bus& bus) : function_(NetworkFunction::Install(bus)) {}
  NetworkFunction& Function() { return function_; }

  void LoseStateForS3() override { function_.ForgetImage(); }
  std::optional<HeldState> Held() override;

 private:
  NetworkFunction& function_;
};

}  // namespace sim
