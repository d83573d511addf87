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
#include <type_traits>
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

// The row makers of a space, one of each kind: a read that takes any value or checks one, a
// write, a modify. A space whose accesses have a width takes it in bits after the register; a
// fixed-width space (kBits) takes none, and its values are bytes when kBits is 8.
namespace row_makers {

using Op = AccessRow::Op;
using Space = AccessRow::Space;

template <Space kSpace, typename Register>
struct Read {
  AccessRow operator()(Register reg, uint8_t bits) const { return {Op::kRead, kSpace, reg, bits, 0, 0, false}; }
  AccessRow operator()(Register reg, uint8_t bits, uint32_t value) const {
    return {Op::kRead, kSpace, reg, bits, 0, value, true};
  }
};
template <Space kSpace, typename Register>
struct Write {
  AccessRow operator()(Register reg, uint8_t bits, uint32_t value) const {
    return {Op::kWrite, kSpace, reg, bits, 0, value, true};
  }
};
template <Space kSpace, typename Register>
struct Modify {
  AccessRow operator()(Register reg, uint8_t bits, uint32_t mask, uint32_t value) const {
    return {Op::kModify, kSpace, reg, bits, mask, value, true};
  }
};

template <uint8_t kBits>
using FixedWidthValue = std::conditional_t<kBits == 8, uint8_t, uint32_t>;
template <Space kSpace, typename Register, uint8_t kBits>
struct FixedWidthRead {
  AccessRow operator()(Register reg) const { return {Op::kRead, kSpace, reg, kBits, 0, 0, false}; }
  AccessRow operator()(Register reg, FixedWidthValue<kBits> value) const {
    return {Op::kRead, kSpace, reg, kBits, 0, value, true};
  }
};
template <Space kSpace, typename Register, uint8_t kBits>
struct FixedWidthWrite {
  AccessRow operator()(Register reg, FixedWidthValue<kBits> value) const {
    return {Op::kWrite, kSpace, reg, kBits, 0, value, true};
  }
};
template <Space kSpace, typename Register, uint8_t kBits>
struct FixedWidthModify {
  AccessRow operator()(Register reg, FixedWidthValue<kBits> mask, FixedWidthValue<kBits> value) const {
    return {Op::kModify, kSpace, reg, kBits, mask, value, true};
  }
};

}  // namespace row_makers

// Memory: mem:AAAAAAAA, or pci:... inside the configuration window at 0xE0000000.
// MemRd(address, bits[, value]), MemWr(address, bits, value), MemMod(address, bits, mask, value).
inline constexpr row_makers::Read<AccessRow::Space::kMem, uint32_t> MemRd{};
inline constexpr row_makers::Write<AccessRow::Space::kMem, uint32_t> MemWr{};
inline constexpr row_makers::Modify<AccessRow::Space::kMem, uint32_t> MemMod{};

// Ports, io:PPPP: IoRd(port, bits[, value]), IoWr(port, bits, value), IoMod(port, bits, mask, value).
inline constexpr row_makers::Read<AccessRow::Space::kIo, uint16_t> IoRd{};
inline constexpr row_makers::Write<AccessRow::Space::kIo, uint16_t> IoWr{};
inline constexpr row_makers::Modify<AccessRow::Space::kIo, uint16_t> IoMod{};

// The bridge space, ab:XXXXXXXX, 32-bit: AbRd(index[, value]), AbWr(index, value),
// AbMod(address, mask, value). AbMod of an address in space 0 or 2 (bits 31:29) goes through its
// window: pointer 0x30 (0x40000038) written, data 0x34 (0x4000003C) read and written.
inline constexpr row_makers::FixedWidthRead<AccessRow::Space::kAb, uint32_t, 32> AbRd{};
inline constexpr row_makers::FixedWidthWrite<AccessRow::Space::kAb, uint32_t, 32> AbWr{};
inline constexpr row_makers::FixedWidthModify<AccessRow::Space::kAb, uint32_t, 32> AbMod{};

// The power-management spaces, pm:II and pm2:II, one access per byte (the index wraps at 256):
// PmRd(index, bits[, value]), PmWr(index, bits, value), PmMod(index, bits, mask, value) (reads,
// then writes), and the same for Pm2.
inline constexpr row_makers::Read<AccessRow::Space::kPm, uint8_t> PmRd{};
inline constexpr row_makers::Write<AccessRow::Space::kPm, uint8_t> PmWr{};
inline constexpr row_makers::Modify<AccessRow::Space::kPm, uint8_t> PmMod{};
inline constexpr row_makers::Read<AccessRow::Space::kPm2, uint8_t> Pm2Rd{};
inline constexpr row_makers::Write<AccessRow::Space::kPm2, uint8_t> Pm2Wr{};
inline constexpr row_makers::Modify<AccessRow::Space::kPm2, uint8_t> Pm2Mod{};

// The 8-bit spaces route:II (0xC00/0xC01), cd4:II (0xCD4/0xCD5) and mbox:RR (0x3E/0x3F):
// RouteRd(index[, value]), RouteWr(index, value), and the same for Cd4 and Mbox.
inline constexpr row_makers::FixedWidthRead<AccessRow::Space::kRoute, uint8_t, 8> RouteRd{};
inline constexpr row_makers::FixedWidthWrite<AccessRow::Space::kRoute, uint8_t, 8> RouteWr{};
inline constexpr row_makers::FixedWidthRead<AccessRow::Space::kCd4, uint8_t, 8> Cd4Rd{};
inline constexpr row_makers::FixedWidthWrite<AccessRow::Space::kCd4, uint8_t, 8> Cd4Wr{};
inline constexpr row_makers::FixedWidthRead<AccessRow::Space::kMbox, uint8_t, 8> MboxRd{};
inline constexpr row_makers::FixedWidthWrite<AccessRow::Space::kMbox, uint8_t, 8> MboxWr{};

// The configuration port, cfgport:RR: CfgPortRd(reg[, value]), CfgPortWr(reg, value),
// CfgPortMod(reg, mask, value). Every operation first reads its base from 00:14.3 register 0xA4
// (that read belongs to the row). CfgPortUnlock and CfgPortLock are CfgPortEnter and CfgPortExit:
// a read of the base port and a write of the key to it; `base` is the port the board decodes
// (0x2E on the default board).
inline constexpr row_makers::FixedWidthRead<AccessRow::Space::kCfgPort, uint8_t, 8> CfgPortRd{};
inline constexpr row_makers::FixedWidthWrite<AccessRow::Space::kCfgPort, uint8_t, 8> CfgPortWr{};
inline constexpr row_makers::FixedWidthModify<AccessRow::Space::kCfgPort, uint8_t, 8> CfgPortMod{};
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
