// Register-level expectations against the bus trace, one row per access-layer operation.
//
// A test writes the defining table as data and compares it with what the code under test did:
//
//   using namespace test_support;
//   const std::vector<sim::Access> seen = RegisterAccesses(bus.Trace().All(), {.phase = "smi"});
//   EXPECT_TRUE(MatchesRows(seen, {
//       PciMod(0x00, 0x14, 0x0, 0x10, 8, 0x00, 0x01),   // PciModify(0xA00010, 8-bit, AND, OR)
//       AbMod(0xC0000090, 0xFFFFFFFE, 0x1),             // AbModify, windows of spaces 0 and 2 too
//       MemMod(0xFED803C9, 8, 0xBF, 0x00),              // MemModify
//       PmWr(0xBE, 8, 0x5A),                            // PmWrite, byte by byte for 16/32 bits
//       IoWr(0x0CF9, 8, 0x06),                          // IoWrite
//   }));
//
// RegisterAccesses drops the index-port writes of the index/data pairs (0xCF8, 0xCD6, 0xCD0,
// 0xCD8, 0xC00, 0xCD4, 0x3E and the configuration port's index), so a row names only the
// register it reaches. Each row expands to the accesses its operation makes, in order: a modify
// row is a read and a write of the same target whose written value must be (read AND mask) OR
// value in the row's width; a read row takes any value unless one is given
// (`PciRd(0, 0x14, 0, 0x08, 8, 0x11)`). Widths are in bits (8, 16, 32). MatchesRows wants exactly
// the rows, in order; ContainsRowsInOrder wants them in order with other accesses allowed between
// them. A mismatch prints the expected accesses beside the seen ones, marked where they differ.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/bus/trace.h"

namespace test_support {

struct AccessRow {
  enum class Op : uint8_t { kRead, kWrite, kModify };
  enum class Space : uint8_t { kPci, kMem, kIo, kAb, kPm, kPm2, kRoute, kCd4, kMbox, kCfgPort, kCfgPortKey };
  Op op;
  Space space;
  uint32_t reg;        // kPci: bus << 24 | device << 19 | function << 16 | register; kCfgPortKey:
                       // the base port; else the register
  uint8_t bits;        // 8, 16 or 32
  uint32_t mask;       // kModify: the AND mask
  uint32_t value;      // kWrite: the value; kModify: the OR value; kRead: the expected value if checked
  bool value_checked;  // false for a read that takes any value

  std::string Describe() const;
};

// PCI configuration space (either mechanism), target pci:BB:DD.F:RRR.
AccessRow PciRd(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg, uint8_t bits);
AccessRow PciRd(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg, uint8_t bits, uint32_t value);
AccessRow PciWr(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg, uint8_t bits, uint32_t value);
AccessRow PciMod(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg, uint8_t bits, uint32_t mask,
                 uint32_t value);

// Memory: mem:AAAAAAAA, or pci:... inside the configuration window at 0xE0000000.
AccessRow MemRd(uint32_t address, uint8_t bits);
AccessRow MemRd(uint32_t address, uint8_t bits, uint32_t value);
AccessRow MemWr(uint32_t address, uint8_t bits, uint32_t value);
AccessRow MemMod(uint32_t address, uint8_t bits, uint32_t mask, uint32_t value);

// Ports, io:PPPP.
AccessRow IoRd(uint16_t port, uint8_t bits);
AccessRow IoRd(uint16_t port, uint8_t bits, uint32_t value);
AccessRow IoWr(uint16_t port, uint8_t bits, uint32_t value);
AccessRow IoMod(uint16_t port, uint8_t bits, uint32_t mask, uint32_t value);

// The bridge space, ab:XXXXXXXX, 32-bit. AbMod of an address in space 0 or 2 (bits 31:29) goes
// through its window: pointer 0x30 (0x40000038) written, data 0x34 (0x4000003C) read and written.
AccessRow AbRd(uint32_t index);
AccessRow AbRd(uint32_t index, uint32_t value);
AccessRow AbWr(uint32_t index, uint32_t value);
AccessRow AbMod(uint32_t address, uint32_t mask, uint32_t value);

// The power-management spaces, pm:II and pm2:II, one access per byte (the index wraps at 256).
AccessRow PmRd(uint8_t index, uint8_t bits);
AccessRow PmRd(uint8_t index, uint8_t bits, uint32_t value);
AccessRow PmWr(uint8_t index, uint8_t bits, uint32_t value);
AccessRow PmMod(uint8_t index, uint8_t bits, uint32_t mask, uint32_t value);
AccessRow Pm2Rd(uint8_t index, uint8_t bits);
AccessRow Pm2Wr(uint8_t index, uint8_t bits, uint32_t value);
AccessRow Pm2Mod(uint8_t index, uint8_t bits, uint32_t mask, uint32_t value);  // read, then write

// The 8-bit spaces route:II (0xC00/0xC01), cd4:II (0xCD4/0xCD5) and mbox:RR (0x3E/0x3F).
AccessRow RouteRd(uint8_t index);
AccessRow RouteWr(uint8_t index, uint8_t value);
AccessRow Cd4Rd(uint8_t index);
AccessRow Cd4Wr(uint8_t index, uint8_t value);
AccessRow MboxRd(uint8_t index);
AccessRow MboxWr(uint8_t index, uint8_t value);

// The configuration port, cfgport:RR. Every operation first reads its base from 00:14.3 register
// 0xA4 (that read belongs to the row). CfgPortUnlock and CfgPortLock are CfgPortEnter and
// CfgPortExit: a read of the base port and a write of the key to it; `base` is the port the board
// decodes (0x2E on the default board).
AccessRow CfgPortRd(uint8_t reg);
AccessRow CfgPortWr(uint8_t reg, uint8_t value);
AccessRow CfgPortMod(uint8_t reg, uint8_t mask, uint8_t value);
AccessRow CfgPortUnlock(uint16_t base = 0x2E);
AccessRow CfgPortLock(uint16_t base = 0x2E);

struct AccessFilter {
  std::optional<std::string> phase{};  // only accesses of this phase
  std::vector<std::string> ignore{};   // target prefixes left out ("io:0080", "io:0808")
  uint64_t from_seq = 0;               // only accesses with seq >= from_seq
};

// The accesses that reach registers, without the index-port writes, narrowed by the filter.
std::vector<sim::Access> RegisterAccesses(const std::vector<sim::Access>& trace, const AccessFilter& filter = {});

// The waits the code said ran out (NoteWaitExpired), in order, as "what at 0x00000B16".
std::vector<std::string> ExpiredWaits(const sim::TraceLog& trace);

::testing::AssertionResult MatchesRows(const std::vector<sim::Access>& seen, const std::vector<AccessRow>& expected);
::testing::AssertionResult ContainsRowsInOrder(const std::vector<sim::Access>& seen,
                                               const std::vector<AccessRow>& expected);

}  // namespace test_support
