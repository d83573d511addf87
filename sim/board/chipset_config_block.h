// The ChipsetConfig block the simulated chipset publishes: 984 bytes of settings, here as the
// simulator's own field table (name, offset, width) and the board's JSON form of it.
//
// JSON (board key "chipset_config", or the file of `boardsim --chipset-config`): an object keyed
// by field names. A number field takes a JSON number or a "0x..." / decimal string that fits its
// width (little-endian in the block); a per-port field an array of exactly its count of numbers
// (SataKeepPort, SataDisablePort, SataPortSpeed, AudioSdinPin, CpuCtlOption); GppPort an array of
// 4 objects with Enable, LinkUp, Speed, HotPlug; TempChannel 5 objects with Gain, Offset, Type
// (members left out keep their bytes); McuParams a hex string of its 172 bytes; FanSetting and
// FanRegisterImage arrays of 5 hex strings of 14 bytes. The pointer fields (PlatformCallback,
// NetImageAddress, CodecTablePointer, FrontPanelTablePointer, MmioTablePointer, NetImagePointer)
// take the raw pointer value, or the simulator builds the table a pointer field names from a
// table object and stores its address there (at power-on, in memory that stays valid across S3):
//   "MmioTable":       [[block, register, and, or], ...]   the signature 00 00 B0 AC, the units
//                      and an end unit (block 0xFF); or a hex string, the table's bytes as given
//   "CodecTable":      [{"id": "0x10EC0880", "verbs": [[node, value], ...]}, ...]   12-byte
//                      entries {u32 ID, u64 address of its verb list} and the end entry (ID
//                      0xFFFFFFFF); each verb list 5-byte entries {u8 node, u32 value} and the end
//                      node 0xFF (so nodes are 0x00-0xFE)
//   "FrontPanelTable": [[node, value], ...]   one verb list
//   "NetImage":        a hex string of the 256 bytes
// A table object and its raw pointer field in one object are refused; across the board file and
// --chipset-config the later one wins. "raw": {"0x0A9": "0x05"} sets any byte, header included,
// after the named fields (a table's address is stored over its pointer field at power-on). An unknown name or a value
// that does not fit is refused naming it. Values are taken at their width only, so a test can hand the driver a value
// it must refuse (a GppLinkConfig of 5, say).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/outside/chipset_driver.h"

namespace sim {

class BoardFileValue;

inline constexpr size_t kChipsetConfigBytes = 984;
using ChipsetConfigBlock = std::array<uint8_t, kChipsetConfigBytes>;

struct ChipsetConfigField {
  enum class Kind : uint8_t { kNumber, kNumbers, kBlob, kBlobs, kGppPorts, kTempChannels };
  const char* name;
  uint16_t offset;
  uint16_t elementBytes;  // a number's width, a blob's or a record's size
  uint8_t count;          // elements of a per-port or per-record field, else 1
  Kind kind;
  size_t bytes() const { return size_t{elementBytes} * count; }
};

// Every named field, in offset order.
std::span<const ChipsetConfigField> ChipsetConfigFields();

// A typical board's block: SATA enabled in AHCI mode in the four-port configuration, xHCI on, the
// general-purpose ports trained in link configuration 4 at up to the second generation with
// ports 0 and 1 wanted (the board's two endpoints, sim/chipset/gpp_ports.h), HD audio
// enabled when a codec answers with codec verbs sent and SDIN 0 in use, fan control on with the
// SMBus host at 0x0B00 (the board's, see sim/chipset/smbus_host.h); every
// other byte 0.
ChipsetConfigBlock DefaultChipsetConfig();

// Applies the JSON object to `block`, and its table objects to `tables` (the board places them
// at power-on, sim/outside/chipset_driver.h); throws BoardFileError naming the field. Without
// `tables` a table object is refused: only a raw pointer can be given.
void ApplyChipsetConfigJson(const BoardFileValue& value, ChipsetConfigBlock& block,
                            std::vector<ChipsetConfigTable>* tables = nullptr);

}  // namespace sim
