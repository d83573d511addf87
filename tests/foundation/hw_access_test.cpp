// The access layer against the simulated bus: each operation's port and memory accesses, in
// order, as the trace records them.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/host_bus.h"
#include "foundation/hw_access.h"
#include "sim/bus/bus.h"
#include "sim/chipset/chipset_core.h"

namespace {

using sim::Space;

// The defaulted comparison lets a test compare whole sequences, so an extra, missing or reordered
// access fails just as a wrong value does.
struct Op {
  char op;
  Space space;
  uint64_t addr;
  uint8_t width;
  uint64_t value;
  bool operator==(const Op&) const = default;
};

// Lets GoogleTest print an Op in a failure message; it has to stay in the namespace of Op to be
// found.
std::ostream& operator<<(std::ostream& out, const Op& op) {
  return out << op.op << (op.space == Space::Io ? " io " : " mem ") << std::hex << "0x" << op.addr << " w" << std::dec
             << int{op.width} << " 0x" << std::hex << op.value << std::dec;
}

// Short builders for the expected sequences: R and W for ports, MR and MW for memory. The value is
// the data moved, so for a read it is what the bus returned.
constexpr Op R(uint64_t port, uint8_t width, uint64_t value) {
  return {'r', Space::Io, port, width, value};
}
constexpr Op W(uint64_t port, uint8_t width, uint64_t value) {
  return {'w', Space::Io, port, width, value};
}
constexpr Op MR(uint64_t address, uint8_t width, uint64_t value) {
  return {'r', Space::Mem, address, width, value};
}
constexpr Op MW(uint64_t address, uint8_t width, uint64_t value) {
  return {'w', Space::Mem, address, width, value};
}

// A boot-script service that keeps the operands of each Write call.
struct ScriptEntry {
  UINT16 table;
  UINT16 opcode;
  UINTN width;
  UINT64 address;
  UINTN count;
  std::vector<uint8_t> value;
  bool operator==(const ScriptEntry&) const = default;
};
// A global, because the service function has no context of its own to store into. SetUp empties it
// for each fixture test.
std::vector<ScriptEntry> gScript;

EfiStatus EFIAPI RecordScriptWrite(EFI_BOOT_SCRIPT_SAVE_PROTOCOL*, UINT16 table, UINT16 opcode, ...) {
  __builtin_ms_va_list args;
  // Every Microsoft x64 argument has its own 8-byte slot, the 16-bit opcode's too, so the
  // operands start at the next slot; the promotion warning is about other conventions.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
  __builtin_ms_va_start(args, opcode);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
  // The operands carry no type information, so they must be taken in exactly this order and with
  // these types.
  UINTN width = __builtin_va_arg(args, UINTN);
  UINT64 address = __builtin_va_arg(args, UINT64);
  UINTN count = __builtin_va_arg(args, UINTN);
  const uint8_t* value = __builtin_va_arg(args, const uint8_t*);
  __builtin_ms_va_end(args);
  // width is a power of two: 0 copies 1 byte, 1 copies 2, 2 copies 4. One item is copied whatever
  // count says, and it is copied now because the memory belongs to the caller.
  gScript.push_back({table, opcode, width, address, count, std::vector<uint8_t>(value, value + (size_t{1} << width))});
  return EFI_SUCCESS;
}

// Fills the protocol's second slot, so that the slot holds a callable function rather than null.
EfiStatus EFIAPI UnusedCloseTable(EFI_BOOT_SCRIPT_SAVE_PROTOCOL*, UINT16, EFI_PHYSICAL_ADDRESS*) {
  return EFI_UNSUPPORTED;
}

EFI_BOOT_SCRIPT_SAVE_PROTOCOL gFakeScript{RecordScriptWrite, UnusedCloseTable};

// Connects the access layer to a simulated bus through the global gHostBus. No boot-script service
// is set by default, so a test that wants recording sets gAccessBootScript itself.
class HwAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    gHostBus = bus.Host();
    gScript.clear();
  }
  void TearDown() override {
    // Both globals are cleared while the bus member still exists, so neither the bus pointer nor a
    // script service carries over into the next test.
    gHostBus = nullptr;
    gAccessBootScript = nullptr;
  }

  // Returns everything traced since the start of the test or the last Trace().Clear(), without
  // clearing it. Each expected list must therefore include the accesses of earlier calls in the
  // same test.
  std::vector<Op> Ops() const {
    std::vector<Op> ops;
    for (const sim::Access& a : bus.Trace().All()) ops.push_back({a.op, a.space, a.addr, a.width, a.value});
    return ops;
  }

  sim::Bus bus;
  // Declared after bus, which it is built on, so it is constructed later and destroyed first.
  sim::ChipsetCore core{bus};
};

// --- PCI configuration -------------------------------------------------------------------

struct PciCase {
  // The bus is in bits 24 and up, device and function in bits 16-23 and the register in the low
  // 16. 0xA30046 thus gives the word 0x8000A344: the enable bit, function byte 0xA3 and register
  // 0x46 rounded down to 0x44.
  PciAddress address;
  AccessWidth width;
  uint32_t config_word;
  // 0xCFC plus the low two bits of the register: 0x46 goes through 0xCFE.
  uint16_t data_port;
  uint8_t bytes;
};

void PrintTo(const PciCase& c, std::ostream* out) {
  *out << std::hex << "0x" << c.address << " width 0x" << int{c.width};
}

// Every function absent, so each read returns all ones of its width.
class PciConfigWord : public HwAccess, public ::testing::WithParamInterface<PciCase> {
 protected:
  void SetUp() override {
    // The base version is not run by itself once overridden, and without it gHostBus would stay
    // null.
    HwAccess::SetUp();
    bus.RemovePciFunction({0, 0x14, 0});
    bus.RemovePciFunction({0, 0x14, 3});
  }
};

TEST_P(PciConfigWord, ReadWritesTheWordThenReadsTheDataLane) {
  const PciCase& c = GetParam();
  uint32_t buffer = 0;
  PciRead(c.address, c.width, &buffer);
  // Four bytes are handled apart because shifting a 32-bit one by 32 is undefined. One byte gives
  // 0xFF and two give 0xFFFF.
  uint64_t ones = c.bytes == 4 ? 0xFFFFFFFF : (1u << (8 * c.bytes)) - 1;
  EXPECT_EQ(Ops(), (std::vector<Op>{W(0xCF8, 4, c.config_word), R(c.data_port, c.bytes, ones)}));
}

TEST_P(PciConfigWord, WriteWritesTheWordThenTheDataLane) {
  const PciCase& c = GetParam();
  // Four different bytes, so a wrong lane or byte order shows: one byte writes 0x11 and two write
  // 0x2211.
  uint32_t value = 0x44332211;
  PciWrite(c.address, c.width, &value);
  uint64_t expected = c.bytes == 4 ? 0x44332211 : 0x44332211 & ((1u << (8 * c.bytes)) - 1);
  EXPECT_EQ(Ops(), (std::vector<Op>{W(0xCF8, 4, c.config_word), W(c.data_port, c.bytes, expected)}));
}

INSTANTIATE_TEST_SUITE_P(Offsets, PciConfigWord,
                         ::testing::Values(PciCase{0xA00008, 0, 0x8000A008, 0xCFC, 1},  // 00:14.0 revision
                                           PciCase{0xA300A4, 1, 0x8000A3A4, 0xCFC, 2},  // 00:14.3 0xA4
                                           PciCase{0x880088, 2, 0x80008888, 0xCFC, 4},  // 00:11.0 0x88
                                           PciCase{0xA30046, 1, 0x8000A344, 0xCFE, 2},
                                           PciCase{0xA00041, 0, 0x8000A040, 0xCFD, 1},
                                           PciCase{0x0AA00043, 0, 0x800AA040, 0xCFF, 1},     // bus 0x0A
                                           PciCase{0xFFFF00FE, 0, 0x80FFFFFC, 0xCFE, 1},     // 0xFE is the last offset
                                           PciCase{0xA00010, 0x82, 0x8000A010, 0xCFC, 4}));  // bit 7 ignored

// The limit applies to the whole 16-bit register field, here 0xFF, 0x100 and 0xFFFF. A refused
// read leaves the buffer as it was, so a caller that needs a defined value has to set one
// beforehand.
TEST_F(HwAccess, PciRegisterFFAndAboveIsRefusedWithoutAnyPortAccess) {
  for (PciAddress address : {0xA000FFu, 0xA00100u, 0xA0FFFFu}) {
    uint32_t buffer = 0xA5A5A5A5;
    PciRead(address, kWidth32, &buffer);
    EXPECT_EQ(buffer, 0xA5A5A5A5u);
    PciWrite(address, kWidth8, &buffer);
    PciModify(address, kWidth8, 0, 1);
  }
  EXPECT_TRUE(Ops().empty());
}

// Unlike the port and memory routines, the PCI ones select the register before they look at the
// width, so a bad code still leaves one write to 0xCF8 for each call.
TEST_F(HwAccess, PciBadWidthStillWritesTheAddressPortButMovesNoData) {
  uint32_t buffer = 0x12345678;
  PciRead(0xA00008, 3, &buffer);
  PciWrite(0xA00008, 0x7F, &buffer);
  EXPECT_EQ(buffer, 0x12345678u);
  EXPECT_EQ(Ops(), (std::vector<Op>{W(0xCF8, 4, 0x8000A008), W(0xCF8, 4, 0x8000A008)}));
}

// A modify is a full read followed by a full write, so the address word is sent twice. (0x5A &
// 0x00) | 0x03 gives 0x03, and the one-byte write leaves the upper 0xFFFFFF of the register
// untouched.
TEST_F(HwAccess, PciModify8BitStartsFromAZeroedTemporary) {
  bus.PciFunction({0, 0x14, 0})->Poke(0x40, 4, 0xFFFFFF5A);
  PciModify(0xA00040, kWidth8, 0x00, 0x03);
  EXPECT_EQ(Ops(),
            (std::vector<Op>{W(0xCF8, 4, 0x8000A040), R(0xCFC, 1, 0x5A), W(0xCF8, 4, 0x8000A040), W(0xCFC, 1, 0x03)}));
  EXPECT_EQ(bus.PciFunction({0, 0x14, 0})->Peek(0x40, 4), 0xFFFFFF03u);
}

TEST_F(HwAccess, PciReadStoresExactlyTheWidth) {
  bus.PciFunction({0, 0x14, 0})->Poke(0x44, 4, 0x11223344);
  // The filler shows how far the read stores: the last two bytes must still be 0xEE.
  uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  PciRead(0xA00044, kWidth16, buffer);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{0x44, 0x33, 0xEE, 0xEE}));
}

// --- Ports and memory ---------------------------------------------------------------------

TEST_F(HwAccess, IoModifyWithZeroMaskStillReadsFirst) {
  // The mask discards everything read, here 0xFFFF from a port with no device, yet the read must
  // still be made: on hardware a read can have effects of its own.
  IoModify(0x1234, kWidth16, 0x0000, 0xBEEF);
  EXPECT_EQ(Ops(), (std::vector<Op>{R(0x1234, 2, 0xFFFF), W(0x1234, 2, 0xBEEF)}));
}

// Codes 0, 1 and 2 select 1, 2 and 4 bytes once bit 7 is dropped, so 0x83 and 3 both select
// nothing. No access is made and the buffer is not changed.
TEST_F(HwAccess, IoAndMemoryIgnoreWidthCodesThatSelectNoAccess) {
  uint32_t buffer = 0x5555;
  IoRead(0x1234, 3, &buffer);
  IoWrite(0x1234, 0x83, &buffer);
  MemRead(0xFED80100, 0x7F, &buffer);
  MemWrite(0xFED80100, 3, &buffer);
  IoModify(0x1234, 3, 0, 1);
  MemModify(0xFED80100, 3, 0, 1);
  EXPECT_EQ(buffer, 0x5555u);
  EXPECT_TRUE(Ops().empty());
}

// Bit 7 asks for recording only in the scripted routines. The plain ones drop it, so nothing is
// recorded even with a service present. PmWrite splits the value into four index and data pairs,
// low byte first.
TEST_F(HwAccess, Width82IsAPlain32BitWriteThatRecordsNothing) {
  gAccessBootScript = &gFakeScript;
  uint32_t value = 0x01020304;
  IoWrite(0x1234, 0x82, &value);
  MemWrite(0xFED80100, 0x82, &value);
  PciWrite(0xA00040, 0x82, &value);
  PmWrite(0x10, 0x82, &value);
  // clang-format off
  EXPECT_EQ(Ops(), (std::vector<Op>{
                       W(0x1234, 4, 0x01020304), MW(0xFED80100, 4, 0x01020304),
                       W(0xCF8, 4, 0x8000A040), W(0xCFC, 4, 0x01020304),
                       W(0xCD6, 1, 0x10), W(0xCD7, 1, 0x04), W(0xCD6, 1, 0x11), W(0xCD7, 1, 0x03),
                       W(0xCD6, 1, 0x12), W(0xCD7, 1, 0x02), W(0xCD6, 1, 0x13), W(0xCD7, 1, 0x01)}));
  // clang-format on
  EXPECT_TRUE(gScript.empty());
}

// The dword is stored as 0D F0 FE CA, so two bytes from offset 0x101 are F0 FE, read as 0xFEF0 in
// a single access even though the address is odd.
TEST_F(HwAccess, MemReadIsOneLoadOfTheWidth) {
  core.Chipset().Poke(0x100, 4, 0xCAFEF00D);
  uint8_t buffer[4] = {0, 0, 0, 0};
  MemRead(0xFED80101, kWidth16, buffer);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{0xF0, 0xFE, 0, 0}));
  EXPECT_EQ(Ops(), (std::vector<Op>{MR(0xFED80101, 2, 0xFEF0)}));
}

// --- Scripted memory writes ----------------------------------------------------------------

TEST_F(HwAccess, MemModifyScriptedRecordsTheFinalValueAsOneMemoryWrite) {
  gAccessBootScript = &gFakeScript;
  core.Chipset().Poke(0x3D2, 1, 0x01);
  // 0x80 is the one-byte width with the recording bit. (0x01 & 0xBF) | 0x40 gives 0x41, and that
  // result is what the script keeps, so a replay does not depend on what the register holds then.
  MemModifyScripted(0xFED803D2, 0x80, 0xBF, 0x40);
  EXPECT_EQ(Ops(), (std::vector<Op>{MR(0xFED803D2, 1, 0x01), MW(0xFED803D2, 1, 0x41)}));
  EXPECT_EQ(gScript, (std::vector<ScriptEntry>{{0, 0x02, 0, 0xFED803D2, 1, {0x41}}}));
}

TEST_F(HwAccess, MemWriteScriptedRecordsOnlyWithBit7) {
  gAccessBootScript = &gFakeScript;
  uint32_t value = 0xAABBCCDD;
  MemWriteScripted(0xFED80200, kWidth32, &value);
  EXPECT_TRUE(gScript.empty());
  // Code 0x81 stores and records just the low two bytes, DD CC. The script entry holds width 1,
  // without bit 7.
  MemWriteScripted(0xFED80200, 0x81, &value);
  EXPECT_EQ(gScript, (std::vector<ScriptEntry>{{0, 0x02, 1, 0xFED80200, 1, {0xDD, 0xCC}}}));
  EXPECT_EQ(Ops(), (std::vector<Op>{MW(0xFED80200, 4, 0xAABBCCDD), MW(0xFED80200, 2, 0xCCDD)}));
}

// gAccessBootScript is null here. The recording is skipped but the store must not be.
TEST_F(HwAccess, MemWriteScriptedWithoutServiceStillWrites) {
  uint8_t value = 0x77;
  MemWriteScripted(0xFED80300, 0x80, &value);
  EXPECT_EQ(core.Chipset().Peek(0x300, 1), 0x77u);
}

// With bit 7 dropped, 0x83 is code 3, which stores nothing. An entry for it would make a replay
// perform a write that never happened.
TEST_F(HwAccess, MemWriteScriptedRecordsNothingForAWidthThatStoredNothing) {
  gAccessBootScript = &gFakeScript;
  uint64_t value = 0x1122334455667788;
  MemWriteScripted(0xFED80300, 0x83, &value);
  MemModifyScripted(0xFED80300, 0x83, 0, 1);
  EXPECT_TRUE(Ops().empty());
  EXPECT_TRUE(gScript.empty());
}

// --- Power-management spaces ---------------------------------------------------------------

TEST_F(HwAccess, PmRead32AtFEWrapsTheIndex) {
  // The index is one byte wide, so four bytes from 0xFE come from 0xFE, 0xFF, 0x00 and 0x01. The
  // four values differ to show that order.
  core.Pm().Poke(0xFE, 0xA1);
  core.Pm().Poke(0xFF, 0xA2);
  core.Pm().Poke(0x00, 0xA3);
  core.Pm().Poke(0x01, 0xA4);
  uint8_t buffer[4] = {};
  PmRead(0xFE, kWidth32, buffer);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{0xA1, 0xA2, 0xA3, 0xA4}));
  // clang-format off
  EXPECT_EQ(Ops(), (std::vector<Op>{W(0xCD6, 1, 0xFE), R(0xCD7, 1, 0xA1), W(0xCD6, 1, 0xFF),
                                    R(0xCD7, 1, 0xA2), W(0xCD6, 1, 0x00), R(0xCD7, 1, 0xA3),
                                    W(0xCD6, 1, 0x01), R(0xCD7, 1, 0xA4)}));
  // clang-format on
}

// The first space is reached through 0xCD6/0xCD7 and the second through 0xCD0/0xCD1. The modify
// writes its index again before the data, and (0x0F & 0xF0) | 0x80 gives 0x80.
TEST_F(HwAccess, PmModifyAndPm2UseTheirOwnPairs) {
  core.Pm().Poke(0x10, 0x0F);
  PmModify(0x10, kWidth8, 0xF0, 0x80);
  uint8_t value = 0x5C;
  Pm2Write(0x63, kWidth8, &value);
  uint8_t back = 0;
  Pm2Read(0x63, kWidth8, &back);
  // clang-format off
  EXPECT_EQ(Ops(), (std::vector<Op>{W(0xCD6, 1, 0x10), R(0xCD7, 1, 0x0F), W(0xCD6, 1, 0x10),
                                    W(0xCD7, 1, 0x80), W(0xCD0, 1, 0x63), W(0xCD1, 1, 0x5C),
                                    W(0xCD0, 1, 0x63), R(0xCD1, 1, 0x5C)}));
  // clang-format on
  EXPECT_EQ(back, 0x5C);
}

// --- Bridge space --------------------------------------------------------------------------

TEST_F(HwAccess, AbModifySpaceZeroGoesThroughIndirectPair30And34) {
  // The space is the top three bits of the address, 0 here. The target register 0x12 is written
  // once through 0x30, then 0x34 serves both the read and the write. The index goes back to 0
  // after every step. 0x0F & 0xFFFFFFFE gives 0x0E.
  core.Bridge().Poke({sim::BridgeSpace::Bank::WindowA, 0x12}, 0x0000000F);
  AbModify(0x00000012, 0xFFFFFFFE, 0);
  EXPECT_EQ(Ops(),
            (std::vector<Op>{W(0xCD8, 4, 0x30), W(0xCDC, 4, 0x12), W(0xCD8, 4, 0), W(0xCD8, 4, 0x34), R(0xCDC, 4, 0x0F),
                             W(0xCD8, 4, 0), W(0xCD8, 4, 0x34), W(0xCDC, 4, 0x0E), W(0xCD8, 4, 0)}));
  EXPECT_EQ(core.Bridge().Peek({sim::BridgeSpace::Bank::WindowA, 0x12}), 0x0Eu);
}

// 0x400000A4 has 2 in its top three bits. Those bits stay in the index values 0x40000038 and
// 0x4000003C, while the data written to the first of them is the bare register, 0xA4.
TEST_F(HwAccess, AbModifySpace2GoesThroughIndirectPair38And3C) {
  AbModify(0x400000A4, 0xFFFFFFFF, 0x40000);
  EXPECT_EQ(Ops(), (std::vector<Op>{W(0xCD8, 4, 0x40000038), W(0xCDC, 4, 0xA4), W(0xCD8, 4, 0), W(0xCD8, 4, 0x4000003C),
                                    R(0xCDC, 4, 0), W(0xCD8, 4, 0), W(0xCD8, 4, 0x4000003C), W(0xCDC, 4, 0x40000),
                                    W(0xCD8, 4, 0)}));
  EXPECT_EQ(core.Bridge().Peek({sim::BridgeSpace::Bank::WindowB, 0xA4}), 0x40000u);
}

// 0xC0000094 has 6 in its top three bits and needs no indirect step. 0xFFFF0000 & 0x00FFFFFF
// leaves 0x00FF0000, which already contains bit 20, so the OR does not change the value written.
TEST_F(HwAccess, AbModifyOtherSpacesUseTheAddressAsDataRegister) {
  core.Bridge().Poke({sim::BridgeSpace::Bank::Direct, 0xC0000094}, 0xFFFF0000);
  AbModify(0xC0000094, 0x00FFFFFF, 0x100000);
  // clang-format off
  EXPECT_EQ(Ops(), (std::vector<Op>{W(0xCD8, 4, 0xC0000094), R(0xCDC, 4, 0xFFFF0000),
                                    W(0xCD8, 4, 0), W(0xCD8, 4, 0xC0000094),
                                    W(0xCDC, 4, 0x00FF0000 | 0x100000), W(0xCD8, 4, 0)}));
  // clang-format on
}

// The index register is shared by all bridge accesses, so both routines have to return it to 0
// when they are done.
TEST_F(HwAccess, AbReadAndWriteLeaveIndexZero) {
  AbWrite(0x600000A5, 0x10);
  EXPECT_EQ(AbRead(0x600000A5), 0x10u);
  EXPECT_EQ(core.Bridge().Index(), 0u);
}

// --- Configuration port ---------------------------------------------------------------------

TEST_F(HwAccess, CfgPortUsesTheBaseFromRegisterA4WithBit0Cleared) {
  // Enter has to come first, since the port ignores indexed access while locked, and Exit last, to
  // lock it again.
  CfgPortEnter();
  UINT8 value = 0x05;
  CfgPortWrite(0x07, &value);
  CfgPortRead(0x07, &value);
  CfgPortExit();
  // Register 0xA4 of 00:14.3 holds 0x002F. With bit 0 cleared that is 0x2E for the index port, and
  // the data port is the next one, 0x2F.
  const Op base_read[] = {W(0xCF8, 4, 0x8000A3A4), R(0xCFC, 2, 0x002F)};
  std::vector<Op> expected;
  // Puts the two base accesses before each operation's own, because the base is looked up again
  // every time.
  auto with_base = [&](std::initializer_list<Op> ops) {
    expected.insert(expected.end(), std::begin(base_read), std::end(base_read));
    expected.insert(expected.end(), ops);
  };
  with_base({R(0x2E, 1, 0xFF), W(0x2E, 1, 0x5A)});  // locked: reads 0xFF
  with_base({W(0x2E, 1, 0x07), W(0x2F, 1, 0x05)});
  with_base({W(0x2E, 1, 0x07), R(0x2F, 1, 0x05)});
  // Exit reads the index port before it writes 0xA5, and gets back 0x07, the last index selected.
  with_base({R(0x2E, 1, 0x07), W(0x2E, 1, 0xA5)});
  EXPECT_EQ(Ops(), expected);
  EXPECT_TRUE(core.CfgPort().Locked());
}

// Poking another base shows that the value is not fixed in the code: the accesses move to 0x4E and
// 0x4F.
TEST_F(HwAccess, CfgPortModifyFindsTheBaseForEachHalf) {
  bus.PciFunction({0, 0x14, 3})->Poke(0xA4, 2, 0x004E);
  CfgPortEnter();
  // Drops the accesses of CfgPortEnter, so the expected list starts with the modify.
  bus.Trace().Clear();
  CfgPortModify(0x30, 0xF0, 0x01);
  // clang-format off
  EXPECT_EQ(Ops(), (std::vector<Op>{W(0xCF8, 4, 0x8000A3A4), R(0xCFC, 2, 0x004E), W(0x4E, 1, 0x30),
                             R(0x4F, 1, 0x00), W(0xCF8, 4, 0x8000A3A4), R(0xCFC, 2, 0x004E),
                             W(0x4E, 1, 0x30), W(0x4F, 1, 0x01)}));
  // clang-format on
}

// --- Stall -----------------------------------------------------------------------------------

TEST_F(HwAccess, StallWithoutTimerPortReadsPort80HalfTheMicroseconds) {
  // Stall takes the timer's port number from this register, and 0 means there is none. It then
  // counts reads of port 0x80, half the microseconds rounded down: 1 gives none, 2 gives one and 7
  // gives three.
  core.Chipset().Poke(0x364, 2, 0);
  for (UINT32 microseconds : {0u, 1u, 2u, 7u}) {
    bus.Trace().Clear();
    Stall(microseconds);
    std::vector<Op> expected{MR(0xFED80364, 2, 0)};
    for (UINT32 i = 0; i < microseconds / 2; ++i) expected.push_back(R(0x80, 1, 0xFF));
    EXPECT_EQ(Ops(), expected) << microseconds;
  }
}

// A timer whose readings are given in advance.
class ScriptedTimer : public sim::IoDevice {
 public:
  explicit ScriptedTimer(std::vector<uint32_t> readings) : readings_(std::move(readings)) {}
  uint32_t IoRead(uint16_t, uint8_t) override {
    // at() throws if the list is empty, so a timer needs at least one reading.
    uint32_t value = readings_.at(next_);
    // The last reading repeats for ever, so a stall that waits too long does not run off the list.
    if (next_ + 1 < readings_.size()) ++next_;
    return value;
  }
  void IoWrite(uint16_t, uint8_t, uint32_t) override {}
  size_t Reads() const { return next_; }

 private:
  std::vector<uint32_t> readings_;
  size_t next_ = 0;
};

// Across the wrap from 0xFFFFFF00 to 0x10, elapsed is 0x10 + 0xFFFFFFFF - 0xFFFFFF00 = 0x10F
// ticks, 75 microseconds by the 28/100 conversion: enough for Stall(74), not for Stall(75),
// which needs the next reading (0x110 ticks, 76 microseconds).
TEST_F(HwAccess, StallElapsedAcrossTheTimerWrap) {
  // The wait ends when the elapsed time exceeds the request, not when it equals it: 75
  // microseconds ends Stall(74) but not Stall(75). timer_reads includes the starting reading.
  struct Case {
    UINT32 microseconds;
    size_t timer_reads;
  };
  for (Case c : {Case{74, 2}, Case{75, 3}}) {
    ScriptedTimer timer({0xFFFFFF00, 0x00000010, 0x00000011, 0x00000012});
    core.Chipset().Poke(0x364, 2, 0x1200);
    bus.MapIo(0x1200, 1, timer);
    bus.Trace().Clear();
    Stall(c.microseconds);
    std::vector<Op> ops = Ops();
    // The extra access is the memory read that finds the timer's port.
    ASSERT_EQ(ops.size(), 1 + c.timer_reads) << c.microseconds;
    EXPECT_EQ(ops[0], MR(0xFED80364, 2, 0x1200));
    for (size_t i = 1; i < ops.size(); ++i) EXPECT_EQ(ops[i].addr, 0x1200u);
  }
}

// A reading equal to the start is no time at all (not a full wrap): Stall(74) goes on to the
// reading 0x10F ticks later.
TEST_F(HwAccess, StallWaitsOnATimerThatHasNotMoved) {
  ScriptedTimer timer({0x100, 0x100, 0x20F});
  core.Chipset().Poke(0x364, 2, 0x1200);
  bus.MapIo(0x1200, 1, timer);
  bus.Trace().Clear();
  Stall(74);
  // One port lookup and three timer reads. Were the equal reading taken for a wrap, it would count
  // as 0xFFFFFFFF ticks and end the stall after the second.
  EXPECT_EQ(Ops().size(), 1u + 3u);
}

TEST_F(HwAccess, StallOnTheSimulatedTimerAcrossItsWrap) {
  // Start 0x80 ticks before the 32-bit timer wraps.
  uint64_t wrap_ns = (uint64_t{1} << 32) * 1'000'000'000 / sim::Bus::kPmTimerHz;
  // Exceeding 500 microseconds takes 1790 ticks, so starting 0x80 ticks before the wrap puts the
  // end of the wait well beyond it.
  bus.SetTime(wrap_ns - 0x80 * 1'000'000'000ull / sim::Bus::kPmTimerHz);
  Stall(500);
  std::vector<sim::Access> reads = bus.Trace().Select({.target = "io:0808"});
  ASSERT_GE(reads.size(), 3u);
  uint32_t start = static_cast<uint32_t>(reads.front().value);
  EXPECT_GT(start, 0xFFFFFF00u);
  // Repeats the tick arithmetic in 32-bit unsigned form: a reading below the start means one wrap,
  // and 28/100 converts ticks to microseconds.
  auto elapsed_us = [&](uint32_t now) {
    uint32_t elapsed = now >= start ? now - start : now + 0xFFFFFFFFu - start;
    return elapsed * 28u / 100u;
  };
  EXPECT_LT(reads[reads.size() - 1].value, 0x1000u);  // the timer wrapped
  EXPECT_GT(elapsed_us(static_cast<uint32_t>(reads.back().value)), 500u);
  // The last reading but one must still be within the time, so the stall ends at the first reading
  // that passes it and does not read on.
  EXPECT_LE(elapsed_us(static_cast<uint32_t>(reads[reads.size() - 2].value)), 500u);
}

// --- Probes and lookups ------------------------------------------------------------------------

TEST_F(HwAccess, BaseLookupsReadTheDefaultBoard) {
  // Each base is put together from two bytes, low one first: 0xD8 and 0xFE form the upper half of
  // 0xFED80000, and 0x00 and 0x08 form 0x0800.
  EXPECT_EQ(AcpiMmioBase(), 0xFED80000u);
  EXPECT_EQ(Pm1EventBase(), 0x0800u);
  // clang-format off
  EXPECT_EQ(Ops(), (std::vector<Op>{W(0xCD6, 1, 0x26), R(0xCD7, 1, 0xD8), W(0xCD6, 1, 0x27),
                                    R(0xCD7, 1, 0xFE), W(0xCD6, 1, 0x60), R(0xCD7, 1, 0x00),
                                    W(0xCD6, 1, 0x61), R(0xCD7, 1, 0x08)}));
  // clang-format on
}

// Revision 0xFF is the case that matters: as a signed byte it would be -1 and fail both "at least"
// probes. Each case builds its own chipset, as the revision is given at construction.
TEST(HwAccessProbes, RevisionProbesCompareUnsigned) {
  struct Case {
    uint8_t revision;
    bool is11, atLeast12, atLeast13;
  };
  // clang-format off
  for (Case c : {Case{0x10, false, false, false}, Case{0x11, true, false, false},
                 Case{0x12, false, true, false}, Case{0x13, false, true, true},
                 Case{0xFF, false, true, true}}) {
    sim::ChipsetDefaults board;
    board.identity.revision = c.revision;
    sim::Bus bus;
    sim::ChipsetCore core{bus, board};
    gHostBus = bus.Host();
    EXPECT_EQ(ChipsetRevision(), c.revision);
    EXPECT_EQ(IsChipsetRevision11(), c.is11) << int{c.revision};
    EXPECT_EQ(IsChipsetRevisionAtLeast12(), c.atLeast12) << int{c.revision};
    EXPECT_EQ(IsChipsetRevisionAtLeast13(), c.atLeast13) << int{c.revision};
    // bus is destroyed at the end of each pass, so the global must not go on pointing to it.
    gHostBus = nullptr;
  }
}

TEST_F(HwAccess, MiscStatusProbesReadEveryCall) {
  // The value 4 has bit 2 set and bit 1 clear, so both probes hold; the value 2 below reverses
  // both. One probe reads four bytes and the other a single byte, and neither keeps its result
  // between calls.
  core.Chipset().Poke(0xE80, 4, 0x00000004);
  // clang-format on
  EXPECT_TRUE(IsMiscStatusBit1Clear());
  EXPECT_TRUE(IsMiscStatusBit2Set());
  core.Chipset().Poke(0xE80, 4, 0x00000002);
  EXPECT_FALSE(IsMiscStatusBit1Clear());
  EXPECT_FALSE(IsMiscStatusBit2Set());
  EXPECT_EQ(Ops(),
            (std::vector<Op>{MR(0xFED80E80, 4, 4), MR(0xFED80E80, 1, 4), MR(0xFED80E80, 4, 2), MR(0xFED80E80, 1, 2)}));
}

// The byte passes the index in and the value out. Bit 5 of 0x3C8 opens the window (0x81 becomes
// 0xA1), 0x3D8 takes the index, 0x3D9 gives the value, and a new read and write clear the bit
// again, leaving the other bits as they were.
TEST_F(HwAccess, PmIndexedReadSelectsTheStrapWindowAroundTheRead) {
  core.Chipset().Straps()[0x18] = 0x03;
  core.Chipset().Poke(0x3C8, 1, 0x81);
  UINT8 byte = 0x18;
  PmIndexedRead(&byte);
  EXPECT_EQ(byte, 0x03);
  // clang-format off
  EXPECT_EQ(Ops(), (std::vector<Op>{MR(0xFED803C8, 1, 0x81), MW(0xFED803C8, 1, 0xA1),
                                    MW(0xFED803D8, 1, 0x18), MR(0xFED803D9, 1, 0x03),
                                    MR(0xFED803C8, 1, 0xA1), MW(0xFED803C8, 1, 0x81)}));
  // clang-format on
}

TEST_F(HwAccess, CpuIdAndPostCode) {
  // The four registers get different values, so swapped outputs would show. CpuId leaves nothing
  // in the trace; the only access at the end is the post code.
  bus.SetCpuId(1, {0x00500F20, 1, 2, 3});
  UINT32 eax = 0, ebx = 0, ecx = 0, edx = 0;
  CpuId(1, &eax, &ebx, &ecx, &edx);
  EXPECT_EQ((std::array<UINT32, 4>{eax, ebx, ecx, edx}), (std::array<UINT32, 4>{0x00500F20, 1, 2, 3}));
  PostCode(0xB3);
  EXPECT_EQ(core.PostCodes().Codes(), std::vector<uint8_t>{0xB3});
  EXPECT_EQ(Ops(), (std::vector<Op>{W(0x80, 1, 0xB3)}));
}

TEST_F(HwAccess, MemRead64ReachesHostMemory) {
  alignas(8) static uint64_t cell = 0x0102030405060708;
  auto address = reinterpret_cast<uint64_t>(&cell);
  // The address is that of a real variable in the test process, so it has to be mapped before the
  // bus can reach it.
  bus.MapHostMemory(address, sizeof cell);
  EXPECT_EQ(MemRead64(address), 0x0102030405060708u);
  MemWrite64(address, 0xA0B0C0D0E0F00010);
  EXPECT_EQ(cell, 0xA0B0C0D0E0F00010u);
}

// Notes sit between the accesses in the order they were made, carry the seq of the access that
// follows and cost no time; the trace writes them as lines of their own.
TEST_F(HwAccess, NotesAreKeptInOrderBesideTheAccessesAndCostNothing) {
  bus.SetPhase("smi");
  NotePhase("ResumeEarlyPhase");
  IoOut8(0x80, 0x01);
  const uint64_t before = bus.Now();
  NoteStep("early chipset setup");
  NoteWaitExpired("SMBus host idle", 0x0B00);
  EXPECT_EQ(bus.Now(), before);
  IoOut8(0x80, 0x02);
  NoteStep("late");
  // Notes are stored apart from the accesses, so Ops() sees just the two port writes.
  EXPECT_EQ(Ops(), (std::vector<Op>{W(0x80, 1, 0x01), W(0x80, 1, 0x02)}));

  std::ostringstream out;
  bus.Trace().WriteJsonLines(out);
  // The first note comes before access 0 and shares seq 0. The next two share seq 1 and time 1000,
  // since one port write costs 1000 ns. The last has no access after it and carries 2, the number
  // the next one would get.
  EXPECT_EQ(out.str(),
            "{\"seq\":0,\"t_ns\":0,\"phase\":\"smi\",\"op\":\"note\",\"kind\":\"phase\","
            "\"text\":\"ResumeEarlyPhase\"}\n"
            "{\"seq\":0,\"t_ns\":0,\"phase\":\"smi\",\"op\":\"w\",\"space\":\"io\",\"addr\":\"0x0080\","
            "\"width\":1,\"value\":\"0x01\",\"target\":\"io:0080\"}\n"
            "{\"seq\":1,\"t_ns\":1000,\"phase\":\"smi\",\"op\":\"note\",\"kind\":\"step\","
            "\"text\":\"early chipset setup\"}\n"
            "{\"seq\":1,\"t_ns\":1000,\"phase\":\"smi\",\"op\":\"note\",\"kind\":\"wait-expired\","
            "\"text\":\"SMBus host idle\",\"register\":\"0x00000B00\"}\n"
            "{\"seq\":1,\"t_ns\":1000,\"phase\":\"smi\",\"op\":\"w\",\"space\":\"io\",\"addr\":\"0x0080\","
            "\"width\":1,\"value\":\"0x02\",\"target\":\"io:0080\"}\n"
            "{\"seq\":2,\"t_ns\":2000,\"phase\":\"smi\",\"op\":\"note\",\"kind\":\"step\","
            "\"text\":\"late\"}\n");
}

// The text is read from the caller's memory: copied up to the NUL or the limit, whichever comes
// first, with anything outside printable ASCII shown as '?'.
TEST_F(HwAccess, NoteTextIsCopiedBoundedAndPrintable) {
  // Must be longer than the note limit, or the cut would not be tested.
  std::string longName(200, 'x');
  // The literal is split because an unbroken \xA9c would be read as one hex escape. Replacement
  // goes byte by byte, so the two-byte UTF-8 character becomes two question marks.
  char withControls[] =
      "a\tb\x7F\xC3\xA9"
      "c";
  const struct {
    const CHAR8* text;
    std::string kept;
  } cases[] = {
      {longName.c_str(), std::string(sim::Bus::kNoteTextLimit, 'x')},
      {withControls, "a?b???c"},
      {"", ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) NoteStep(c.text);
  // The empty and the null text each still produce a note; neither is dropped.
  ASSERT_EQ(bus.Trace().Notes().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(bus.Trace().Notes()[i].text, cases[i].kept) << i;
  }
}

}  // namespace
