/*
 * Fills the ChipsetConfig block, a flat array of bytes, from defaults and from JSON by field name.
 * The kFields table gives the place and shape of each named field: DefaultChipsetConfig finds
 * fields through Field, and ApplyChipsetConfigJson matches JSON keys against the table and lets
 * StoreField write the checked values, low byte first. Objects that pointer fields refer to are
 * built as separate ChipsetConfigTable byte strings, tagged with the offset of their pointer
 * field; their addresses are not filled in here. Named members are applied first and "raw" bytes
 * last, so raw bytes win.
 */
#include "sim/board/chipset_config_block.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "sim/board/board_config.h"
#include "sim/board/board_file.h"

namespace sim {
namespace {

using FieldKind = ChipsetConfigField::Kind;

// Each row holds the name, the offset in the block, the bytes per element, the number of elements
// and the kind. Element i starts at offset + i * bytes: SataPortSpeed, with 8 elements of 2 bytes
// at 0x0C6, fills 0x0C6 to 0x0D5. Offsets follow no alignment, so fields are written byte by byte
// and not through a struct. Numbers may be at most 8 bytes wide, the most Store can shift out of
// its value. Bytes between the rows have no name and are reached through "raw".
constexpr ChipsetConfigField kFields[] = {
    {"PlatformCallback", 0x020, 8, 1, FieldKind::kNumber},
    {"AudioExtraEnable", 0x03B, 1, 1, FieldKind::kNumber},
    {"LpcOption78", 0x03C, 1, 1, FieldKind::kNumber},
    {"BridgeOption40", 0x03D, 1, 1, FieldKind::kNumber},
    {"AbOption94", 0x03E, 1, 1, FieldKind::kNumber},
    {"SmbusIoBase", 0x040, 2, 1, FieldKind::kNumber},
    {"NetImageAddress", 0x050, 4, 1, FieldKind::kNumber},
    {"HpetAddress", 0x066, 4, 1, FieldKind::kNumber},
    {"SataSsidIde", 0x06A, 4, 1, FieldKind::kNumber},
    {"SataSsidRaid", 0x06E, 4, 1, FieldKind::kNumber},
    {"SataSsidRaid5", 0x072, 4, 1, FieldKind::kNumber},
    {"SataSsidAhci", 0x076, 4, 1, FieldKind::kNumber},
    {"SmbusSsid", 0x086, 4, 1, FieldKind::kNumber},
    {"IdeSsid", 0x08A, 4, 1, FieldKind::kNumber},
    {"AudioSsid", 0x08E, 4, 1, FieldKind::kNumber},
    {"LpcSsid", 0x092, 4, 1, FieldKind::kNumber},
    {"SataEnable", 0x09B, 1, 1, FieldKind::kNumber},
    {"SataSixPorts", 0x09C, 1, 1, FieldKind::kNumber},
    {"SataEightPorts", 0x09E, 1, 1, FieldKind::kNumber},
    {"ResumeFlag", 0x0A0, 1, 1, FieldKind::kNumber},
    {"GppGen2Enable", 0x0A5, 1, 1, FieldKind::kNumber},
    {"GppCoreOption", 0x0A6, 1, 1, FieldKind::kNumber},
    {"XhciLateOption", 0x0A7, 1, 1, FieldKind::kNumber},
    {"ChipsetVariant", 0x0A8, 1, 1, FieldKind::kNumber},
    {"SataMode", 0x0A9, 1, 1, FieldKind::kNumber},
    {"IdeCombined", 0x0AA, 1, 1, FieldKind::kNumber},
    {"SataRegOptA", 0x0AE, 1, 1, FieldKind::kNumber},
    {"SataRegOptB", 0x0AF, 1, 1, FieldKind::kNumber},
    {"IdeRegOptA", 0x0B0, 1, 1, FieldKind::kNumber},
    {"IdeRegOptB", 0x0B1, 1, 1, FieldKind::kNumber},
    {"SataKeepMask", 0x0B2, 1, 1, FieldKind::kNumber},
    {"SataKeepPort", 0x0B3, 1, 8, FieldKind::kNumbers},
    {"SataDisableMask", 0x0BB, 1, 1, FieldKind::kNumber},
    {"SataDisablePort", 0x0BC, 1, 8, FieldKind::kNumbers},
    {"SataSpeedWord", 0x0C4, 2, 1, FieldKind::kNumber},
    {"SataPortSpeed", 0x0C6, 2, 8, FieldKind::kNumbers},
    {"SataVendorCap11", 0x0D7, 1, 1, FieldKind::kNumber},
    {"SataVendorCap12", 0x0D8, 1, 1, FieldKind::kNumber},
    {"SataDisableEmptyPorts", 0x0D9, 1, 1, FieldKind::kNumber},
    {"SataVendorCap1", 0x0DA, 1, 1, FieldKind::kNumber},
    {"SataCap2Bit0", 0x0DB, 1, 1, FieldKind::kNumber},
    {"SataVendorCap10", 0x0DC, 1, 1, FieldKind::kNumber},
    {"SataVendorCap19", 0x0DD, 1, 1, FieldKind::kNumber},
    {"SataVendorCap26", 0x0DE, 1, 1, FieldKind::kNumber},
    {"SataCapPointerOption", 0x0DF, 1, 1, FieldKind::kNumber},
    {"SataRaidAltId", 0x0E0, 1, 1, FieldKind::kNumber},
    {"SataPmBit12", 0x0E2, 1, 1, FieldKind::kNumber},
    {"SataPmBit13", 0x0E3, 1, 1, FieldKind::kNumber},
    {"SataVendorCap27", 0x0E4, 1, 1, FieldKind::kNumber},
    {"SataSgpioMode", 0x0E5, 1, 1, FieldKind::kNumber},
    {"SataSgpioRepeat", 0x0E6, 1, 1, FieldKind::kNumber},
    {"SataReg87Option", 0x0E7, 1, 1, FieldKind::kNumber},
    {"SataRegA8Option", 0x0E8, 1, 1, FieldKind::kNumber},
    {"UsbEnableByte", 0x0F2, 1, 1, FieldKind::kNumber},
    {"UsbPair1Enable", 0x0F3, 1, 1, FieldKind::kNumber},
    {"UsbPair2Enable", 0x0F5, 1, 1, FieldKind::kNumber},
    {"UsbPair3Enable", 0x0F7, 1, 1, FieldKind::kNumber},
    {"UsbSingleEnable", 0x0F9, 1, 1, FieldKind::kNumber},
    {"NetDisable", 0x0FA, 1, 1, FieldKind::kNumber},
    {"CfgDevice5Mode", 0x0FB, 1, 1, FieldKind::kNumber},
    {"XhciEnable", 0x0FC, 1, 1, FieldKind::kNumber},
    {"AudioMode", 0x0FD, 1, 1, FieldKind::kNumber},
    {"CodecInitEnable", 0x0FE, 1, 1, FieldKind::kNumber},
    {"FrontPanelMode", 0x0FF, 1, 1, FieldKind::kNumber},
    {"FrontPanelPresent", 0x100, 1, 1, FieldKind::kNumber},
    {"AudioReg42Option", 0x101, 1, 1, FieldKind::kNumber},
    {"AudioSdinConfig", 0x103, 1, 1, FieldKind::kNumber},
    {"AudioSdinPin", 0x104, 1, 4, FieldKind::kNumbers},
    {"CodecTablePointer", 0x108, 8, 1, FieldKind::kNumber},
    {"FrontPanelTablePointer", 0x110, 8, 1, FieldKind::kNumber},
    {"PmTimingOverride", 0x118, 1, 1, FieldKind::kNumber},
    {"HpetEnable", 0x119, 1, 1, FieldKind::kNumber},
    {"PciClockEnableMask", 0x11A, 1, 1, FieldKind::kNumber},
    {"PmReg77Bit0", 0x11E, 1, 1, FieldKind::kNumber},
    {"BridgeReg50Value", 0x121, 2, 1, FieldKind::kNumber},
    {"HpetMode", 0x123, 1, 1, FieldKind::kNumber},
    {"AbOption50", 0x124, 1, 1, FieldKind::kNumber},
    {"MmioTablePointer", 0x126, 8, 1, FieldKind::kNumber},
    {"GppPort", 0x12E, 4, 4, FieldKind::kGppPorts},
    {"GppLinkConfig", 0x13E, 1, 1, FieldKind::kNumber},
    {"GppDisplayMask", 0x13F, 1, 1, FieldKind::kNumber},
    {"GppGen2Capable", 0x140, 1, 1, FieldKind::kNumber},
    {"GppEnable", 0x141, 1, 1, FieldKind::kNumber},
    {"GppPortMaskFixed", 0x142, 1, 1, FieldKind::kNumber},
    {"GppCoreLinkPm", 0x143, 1, 1, FieldKind::kNumber},
    {"GppAspm", 0x144, 1, 1, FieldKind::kNumber},
    {"GppLaneReversal", 0x145, 1, 1, FieldKind::kNumber},
    {"GppPortLinkPm", 0x146, 1, 1, FieldKind::kNumber},
    {"GppLanePowerDown", 0x147, 1, 1, FieldKind::kNumber},
    {"GppOption310", 0x148, 1, 1, FieldKind::kNumber},
    {"GppOptionF4", 0x149, 1, 1, FieldKind::kNumber},
    {"GppReservedPort", 0x14A, 1, 1, FieldKind::kNumber},
    {"GppResetPulseEnable", 0x14B, 1, 1, FieldKind::kNumber},
    {"GppLanePowerDownInhibit", 0x14C, 1, 1, FieldKind::kNumber},
    {"SataAbarDefault", 0x14D, 4, 1, FieldKind::kNumber},
    {"NetPinMode", 0x153, 1, 1, FieldKind::kNumber},
    {"NetOption", 0x154, 1, 1, FieldKind::kNumber},
    {"AbPowerSaveMode", 0x155, 1, 1, FieldKind::kNumber},
    {"CpuCtlOption", 0x156, 1, 6, FieldKind::kNumbers},
    {"MiscClockOptionA", 0x15D, 1, 1, FieldKind::kNumber},
    {"MiscClockOptionB", 0x15E, 1, 1, FieldKind::kNumber},
    {"MiscE40Option", 0x160, 1, 1, FieldKind::kNumber},
    {"PmOption7A", 0x161, 1, 1, FieldKind::kNumber},
    {"NetImagePointer", 0x162, 8, 1, FieldKind::kNumber},
    {"AbOption54", 0x16A, 1, 1, FieldKind::kNumber},
    {"AbOption98", 0x16B, 1, 1, FieldKind::kNumber},
    {"AbOption90", 0x16C, 1, 1, FieldKind::kNumber},
    {"AbOptionA4", 0x16E, 1, 1, FieldKind::kNumber},
    {"AbOptionA8", 0x170, 1, 1, FieldKind::kNumber},
    {"PmReg5BValue", 0x171, 1, 1, FieldKind::kNumber},
    {"ResetRequest", 0x172, 1, 1, FieldKind::kNumber},
    {"McuParams", 0x173, 172, 1, FieldKind::kBlob},
    {"McuParamEnableMask", 0x21F, 2, 1, FieldKind::kNumber},
    {"FanControlEnable", 0x221, 1, 1, FieldKind::kNumber},
    {"FanPm2Reg63", 0x226, 1, 1, FieldKind::kNumber},
    {"ThermalSensorMode", 0x227, 1, 1, FieldKind::kNumber},
    {"ThermalSensorArmed", 0x228, 1, 1, FieldKind::kNumber},
    {"FanClockOption", 0x229, 1, 1, FieldKind::kNumber},
    {"FanMiscBit20Off", 0x22A, 1, 1, FieldKind::kNumber},
    {"FanPmB4Value", 0x22B, 1, 1, FieldKind::kNumber},
    {"FanGain", 0x22D, 2, 1, FieldKind::kNumber},
    {"TempChannel", 0x277, 5, 5, FieldKind::kTempChannels},
    {"FanSetting", 0x290, 14, 5, FieldKind::kBlobs},
    {"FanRegisterImage", 0x2D6, 14, 5, FieldKind::kBlobs},
    {"McuAckFlag", 0x31E, 1, 1, FieldKind::kNumber},
    {"NetForceDisable", 0x31F, 1, 1, FieldKind::kNumber},
    {"BridgeReg4cEnable", 0x320, 1, 1, FieldKind::kNumber},
};

// For names written in this source, not names from a board file. A miss is therefore a programming
// error and throws logic_error, which ApplyBoardFile does not turn into a message about the file.
const ChipsetConfigField& Field(const char* name) {
  for (const ChipsetConfigField& field : kFields) {
    if (std::string(field.name) == name) return field;
  }
  throw std::logic_error(std::string("no ChipsetConfig field ") + name);
}

// Writes the low byte first: 0x0B00 in two bytes becomes 00 0B. It overwrites bytes that must
// already exist, in the block or in a table's vector, and does not check the range. The count must
// not exceed 8, as a 64-bit value cannot be shifted further.
template <class Bytes>
void Store(Bytes& block, size_t offset, size_t bytes, uint64_t value) {
  for (size_t i = 0; i < bytes; ++i) block[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t MaxOf(size_t bytes) {
  // One byte gives 0xFF and two give 0xFFFF. Eight bytes are handled apart because shifting a
  // 64-bit value by 64 is undefined.
  return bytes >= 8 ? UINT64_MAX : (uint64_t{1} << (8 * bytes)) - 1;
}

void StoreNumber(ChipsetConfigBlock& block, size_t offset, size_t bytes, const BoardFileValue& value) {
  // The limit comes from the field's width, so Store never cuts off high bits: a one-byte field
  // refuses 256 instead of storing 0.
  Store(block, offset, bytes, value.Unsigned(MaxOf(bytes)));
}

void StoreBlob(ChipsetConfigBlock& block, size_t offset, size_t bytes, const BoardFileValue& value) {
  const std::vector<uint8_t> data = value.HexBytes();
  // The length must match exactly. A shorter string would leave old bytes at the end of the field,
  // and a longer one would run into the next field.
  if (data.size() != bytes) value.Fail("a hex string of " + std::to_string(bytes) + " bytes");
  for (size_t i = 0; i < bytes; ++i) block[offset + i] = data[i];
}

// One named part of a record; its offset counts from the start of the record, not of the block.
struct RecordMember {
  const char* name;
  uint8_t offset;
  uint8_t bytes;
};
// The members of each record add up to the element size in kFields: 1 + 1 + 1 + 1 = 4 bytes for
// GppPort and 2 + 2 + 1 = 5 for TempChannel. A change to one has to be made in the other.
constexpr RecordMember kGppPortMembers[] = {{"Enable", 0, 1}, {"LinkUp", 1, 1}, {"Speed", 2, 1}, {"HotPlug", 3, 1}};
constexpr RecordMember kTempChannelMembers[] = {{"Gain", 0, 2}, {"Offset", 2, 2}, {"Type", 4, 1}};

// Members that are not given keep the bytes they had, so a record can be changed in part. "Speed"
// of the third GppPort goes to 0x12E + 2 * 4 + 2 = 0x138. The error's list of names is collected
// while searching and is complete by the time the throw is reached.
template <size_t N>
void StoreRecord(ChipsetConfigBlock& block, size_t offset, const RecordMember (&members)[N],
                 const BoardFileValue& value) {
  value.ForEachMember([&](const std::string& key, const BoardFileValue& member) {
    std::string names;
    for (const RecordMember& m : members) {
      if (key == m.name) return StoreNumber(block, offset + m.offset, m.bytes, member);
      names += std::string(names.empty() ? "" : ", ") + m.name;
    }
    throw BoardFileError(member.path() + ": unknown key (known here: " + names + ")");
  });
}

// Single numbers and single blobs are given bare; the other kinds need an array with exactly the
// field's number of elements, so one element cannot be set alone. Elements are stored as they are
// checked, so those ahead of a bad one are already in the block when it fails.
void StoreField(ChipsetConfigBlock& block, const ChipsetConfigField& field, const BoardFileValue& value) {
  if (field.kind == FieldKind::kNumber) return StoreNumber(block, field.offset, field.elementBytes, value);
  if (field.kind == FieldKind::kBlob) return StoreBlob(block, field.offset, field.elementBytes, value);
  const std::vector<BoardFileValue> elements = value.Elements();
  if (elements.size() != field.count) {
    value.Fail("an array of " + std::to_string(field.count) + " elements");
  }
  for (size_t i = 0; i < elements.size(); ++i) {
    const size_t at = field.offset + i * field.elementBytes;
    switch (field.kind) {
      case FieldKind::kNumbers: StoreNumber(block, at, field.elementBytes, elements[i]); break;
      case FieldKind::kBlobs: StoreBlob(block, at, field.elementBytes, elements[i]); break;
      case FieldKind::kGppPorts: StoreRecord(block, at, kGppPortMembers, elements[i]); break;
      case FieldKind::kTempChannels: StoreRecord(block, at, kTempChannelMembers, elements[i]); break;
      // kNumber and kBlob have returned above and do not get here. A new array kind needs its own
      // case, or its elements would be skipped without an error.
      default: break;
    }
  }
}

// --- Table objects ---------------------------------------------------------------------------

void Append(std::vector<uint8_t>& bytes, uint64_t value, size_t count) {
  // The same byte order as Store, but it grows the vector instead of overwriting bytes in it.
  for (size_t i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

constexpr uint8_t kMmioTableSignature[] = {0x00, 0x00, 0xB0, 0xAC};
constexpr uint8_t kMmioTableEnd = 0xFF;  // a block byte of 0x1D or more ends the table
constexpr uint8_t kVerbListEnd = 0xFF;
constexpr uint32_t kCodecTableEnd = 0xFFFFFFFF;
constexpr size_t kCodecEntryBytes = 12;  // u32 codec ID, u64 address of its verb list
constexpr size_t kNetImageBytes = 256;

// [[node, value], ...]: 5-byte entries {node, u32 value}, then the end node. Node 0xFF would end
// the list early, so a list names nodes 0x00-0xFE.
void AppendVerbList(std::vector<uint8_t>& bytes, const BoardFileValue& value) {
  // The pair [0x14, 0x01020304] becomes 14 04 03 02 01, so a list of n pairs takes 5 * n + 1
  // bytes. An empty array gives the end byte alone.
  for (const BoardFileValue& entry : value.Elements()) {
    const std::vector<BoardFileValue> pair = entry.Elements();
    if (pair.size() != 2) entry.Fail("a pair [node, value]");
    Append(bytes, pair[0].Unsigned(0xFE), 1);
    Append(bytes, pair[1].Unsigned(0xFFFFFFFF), 4);
  }
  bytes.push_back(kVerbListEnd);
}

// [[block, register, and, or], ...] after the signature, then an end unit; a hex string is the
// table's bytes exactly as given (a table without its signature, say).
ChipsetConfigTable MmioTable(const BoardFileValue& value) {
  ChipsetConfigTable table;
  // The string form returns before the signature and the end unit are added, so it must bring
  // whatever of these it needs.
  if (value.json().is_string()) {
    table.bytes = value.HexBytes();
    return table;
  }
  table.bytes.assign(std::begin(kMmioTableSignature), std::end(kMmioTableSignature));
  for (const BoardFileValue& unit : value.Elements()) {
    const std::vector<BoardFileValue> fields = unit.Elements();
    if (fields.size() != 4) unit.Fail("a unit [block, register, and, or]");
    for (const BoardFileValue& field : fields) Append(table.bytes, field.Unsigned(0xFF), 1);
  }
  // The value 0xFF is appended as a four-byte number and gives FF 00 00 00: the end mark sits in
  // the block byte, and the other three only fill up the unit.
  Append(table.bytes, kMmioTableEnd, 4);
  return table;
}

// [{"id", "verbs": [[node, value], ...]}, ...]: the 12-byte entries and their end entry, then
// each entry's verb list, which its entry points to.
ChipsetConfigTable CodecTable(const BoardFileValue& value) {
  ChipsetConfigTable table;
  const std::vector<BoardFileValue> entries = value.Elements();
  // Room for the entries and the end entry is made first, so the verb lists are appended behind
  // them and entry offsets stay fixed while the vector grows. With two entries the lists start at
  // 3 * 12 = 36.
  table.bytes.resize((entries.size() + 1) * kCodecEntryBytes, 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].ForEachMember([](const std::string&, const BoardFileValue&) {}, {"id", "verbs"});
    const uint64_t id = entries[i].Member("id").Unsigned(0xFFFFFFFF);
    if (id == kCodecTableEnd) entries[i].Member("id").Fail("a codec ID other than 0xFFFFFFFF, which ends the table");
    Store(table.bytes, i * kCodecEntryBytes, 4, id);
    // Records where an address belongs and which offset in this table it refers to; the address
    // bytes themselves stay zero. This must come before the list is appended, while size() is
    // still its start. In a table of two entries whose first list is one pair, 6 bytes long, the
    // pairs are 4 and 36, then 16 and 42.
    table.innerPointers.emplace_back(i * kCodecEntryBytes + 4, table.bytes.size());
    AppendVerbList(table.bytes, entries[i].Member("verbs"));
  }
  // Only the ID is written; the pointer part of the end entry keeps the zeros from resize.
  Store(table.bytes, entries.size() * kCodecEntryBytes, 4, kCodecTableEnd);
  return table;
}

ChipsetConfigTable FrontPanelTable(const BoardFileValue& value) {
  ChipsetConfigTable table;
  // The table is one bare verb list without entries in front, so it has no inner pointers to
  // record.
  AppendVerbList(table.bytes, value);
  return table;
}

ChipsetConfigTable NetImage(const BoardFileValue& value) {
  ChipsetConfigTable table;
  table.bytes = value.HexBytes();
  // The size is fixed, so a shorter or longer image is refused instead of being padded or cut.
  if (table.bytes.size() != kNetImageBytes) value.Fail("a hex string of 256 bytes");
  return table;
}

// Links a JSON name to the pointer field it serves and the function that builds its bytes. The
// field must be a name from kFields, since Field throws for others. Builders fill in bytes and
// inner pointers only; ApplyChipsetConfigJson adds the name and the field's offset.
struct TableObject {
  const char* name;
  const char* pointerField;
  ChipsetConfigTable (*build)(const BoardFileValue& value);
};
constexpr TableObject kTableObjects[] = {
    {"CodecTable", "CodecTablePointer", CodecTable},
    {"FrontPanelTable", "FrontPanelTablePointer", FrontPanelTable},
    {"MmioTable", "MmioTablePointer", MmioTable},
    {"NetImage", "NetImagePointer", NetImage},
};

// A later table, or raw pointer, for the same field replaces an earlier one.
void DropTableOf(std::vector<ChipsetConfigTable>& tables, uint16_t pointerField) {
  // Tables are matched by the pointer field's offset. An offset that belongs to no table removes
  // nothing, so this may be called for ordinary fields as well.
  std::erase_if(tables, [&](const ChipsetConfigTable& table) { return table.pointerField == pointerField; });
}

}  // namespace

// The span refers to a static array, so it stays valid for the whole run.
std::span<const ChipsetConfigField> ChipsetConfigFields() {
  return kFields;
}

ChipsetConfigBlock DefaultChipsetConfig() {
  // The braces set every byte to zero, so a field that is not set below reads as zero.
  ChipsetConfigBlock block{};
  // Sets one element of a field, the first unless told otherwise. Unlike StoreNumber it does not
  // check the value against the width, so constants that are too large would lose their high bits.
  auto set = [&](const char* name, uint64_t value, size_t element = 0) {
    const ChipsetConfigField& field = Field(name);
    Store(block, field.offset + element * field.elementBytes, field.elementBytes, value);
  };
  set("SataEnable", 1);
  set("SataMode", 2);  // AHCI; neither six- nor eight-port: the four-port configuration
  set("XhciEnable", 1);
  set("GppEnable", 1);
  set("GppLinkConfig", 4);
  set("GppGen2Enable", 1);                     // second generation allowed, as the endpoints link
  // Only the Enable byte, the first of a port's four, is set: 0x12E for port 0 and 0x132 for port
  // 1. The LinkUp, Speed and HotPlug bytes stay zero.
  block[Field("GppPort").offset + 0 * 4] = 1;  // ports 0 and 1 wanted: the two endpoints
  block[Field("GppPort").offset + 1 * 4] = 1;
  set("AudioMode", 0);  // enabled when a codec answers
  set("CodecInitEnable", 1);
  set("AudioSdinConfig", 0x02);  // field 0 = 2: SDIN 0 carries a codec
  set("FanControlEnable", 1);
  set("SmbusIoBase", 0x0B00);  // the board's SMBus host, shared with the thermal sensor
  return block;
}

// The block is changed in place, and fields that are not named keep their value. With tables null,
// numbers, records and raw bytes still work, but table objects are refused because there is
// nowhere to keep them.
void ApplyChipsetConfigJson(const BoardFileValue& value, ChipsetConfigBlock& block,
                            std::vector<ChipsetConfigTable>* tables) {
  value.ForEachMember([&](const std::string& key, const BoardFileValue& member) {
    if (key == "raw") return;  // after the named fields, below
    for (const TableObject& object : kTableObjects) {
      if (key != object.name) continue;
      // Both set the same pointer, so one would silently undo the other. The whole object is
      // searched, which makes the check independent of the order in which the members are visited.
      if (value.json().contains(object.pointerField)) {
        member.Fail(std::string("the table or its raw pointer ") + object.pointerField + ", not both");
      }
      if (tables == nullptr) member.Fail("a raw pointer field: table objects are placed by a board");
      // Building comes before dropping, so a table that fails to build leaves the earlier one for
      // this field in the list.
      ChipsetConfigTable table = object.build(member);
      table.name = member.path();
      table.pointerField = Field(object.pointerField).offset;
      // Keeps the list to one table for each pointer field, also when settings are applied more
      // than once to the same list.
      DropTableOf(*tables, table.pointerField);
      tables->push_back(std::move(table));
      return;
    }
    for (const ChipsetConfigField& field : kFields) {
      if (key != field.name) continue;
      // A number given for a pointer field takes the place of a table set earlier for it. For the
      // other fields this finds nothing to remove.
      if (tables != nullptr) DropTableOf(*tables, field.offset);
      return StoreField(block, field, member);
    }
    throw BoardFileError(member.path() + ": unknown ChipsetConfig field");
  });
  // "raw" is optional, while Member throws for a missing key, so its absence is handled first.
  if (!value.json().contains("raw")) return;
  value.Member("raw").ForEachMember([&](const std::string& key, const BoardFileValue& member) {
    // The largest key accepted is the block's last offset, so the write below stays inside the
    // block. Given "SataMode": 2 and "raw": {"0x0A9": "0x05"}, the field first gets 2 and then
    // ends as 5, because 0x0A9 is its offset.
    const uint64_t offset = ParseUnsignedKey(key, kChipsetConfigBytes - 1, member.path());
    block[offset] = static_cast<uint8_t>(member.Unsigned(0xFF));
  });
}

// The block and its tables are passed together so that a pointer field and the table behind it are
// replaced in one go.
void ApplyChipsetConfigSettings(const BoardFileValue& value, BoardConfig& config) {
  ApplyChipsetConfigJson(value, config.chipsetConfig, &config.chipsetConfigTables);
}

}  // namespace sim
