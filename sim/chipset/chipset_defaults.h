// Board data of the simulated chipset, in one place so the board-file loader can fill it.
#pragma once

#include <array>
#include <cstdint>
#include <map>

namespace sim {

// What identifies this particular chip: the probes of the access layer read these.
struct ChipIdentity {
  uint8_t revision = 0x11;   // 00:14.0 register 0x08
  uint32_t misc_status = 0;  // 0xFED80E80
  // The strap bytes behind 0xFED803D8/0xFED803D9 (selected by bit 5 of 0xFED803C8).
  std::array<uint8_t, 256> straps{};
  // CPUID results by leaf: EAX, EBX, ECX, EDX. A leaf not listed returns zeros. The default
  // leaf 1 is a family 0x14 processor (base family 0xF + extended family 0x05), model 2.
  std::map<uint32_t, std::array<uint32_t, 4>> cpuid = {
      {1, {0x00500F20, 0x00020800, 0x00802209, 0x178BFBFF}},
  };
};

// Register contents the board firmware finds at power-on.
struct ChipsetDefaults {
  ChipIdentity identity;
  uint16_t acpi_mmio_base_high = 0xFED8;  // power-management index 0x26/0x27
  uint16_t pm1_event_base = 0x0800;       // power-management index 0x60/0x61
  uint16_t pm_timer_port = 0x0808;        // 0xFED80364
  // 0xFED8036C: the port of the ACPI PM2 control block (bit 0 disables the bus-master
  // arbiter), which the early resume setup reads and clears.
  uint16_t pm2_control_port = 0x0850;
  // 0xFED80354: the byte the late resume setup turns into PCI bridge 00:14.4 register 0x4C
  // ((3 × bits 5:2 + 2 × bits 1:0 + 59) OR 1, so 0x2F gives 0x63).
  uint8_t bridge_timing_byte = 0x2F;
  uint16_t cfg_port_base = 0x002F;     // 00:14.3 register 0xA4 (bit 0 is not part of the base)
  uint16_t smi_command_port = 0x00B0;  // a write of V raises software SMI V
  // The SLP_TYP values (PM1 control bits 12:10) that enter S3, S4 and S5; other values enter no
  // sleep state.
  std::array<uint8_t, 3> sleep_types = {3, 4, 5};
};

}  // namespace sim
