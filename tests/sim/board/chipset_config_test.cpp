// The simulator's ChipsetConfig field table and its JSON form: every named field written lands
// at its offset with its width and nowhere else; the offsets and widths agree with the driver's
// own layout, which was written separately; a value that does not fit is refused naming it.
#include <gtest/gtest.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "sim/board/board_config.h"
#include "sim/board/board_file.h"
#include "sim/board/chipset_config_block.h"

namespace {

using sim::ChipsetConfigBlock;
using sim::ChipsetConfigField;

// The block is taken by value and starts as all zeros unless one is passed, so bytes the document
// does not name read back as 0. The empty path makes error messages begin with the field name
// itself. No table list is passed, so documents applied this way can give tables only as raw
// pointers.
ChipsetConfigBlock Apply(const nlohmann::json& document, ChipsetConfigBlock block = {}) {
  sim::ApplyChipsetConfigJson(sim::BoardFileValue(document, ""), block);
  return block;
}

struct Refusal {
  const char* document;
  const char* message;  // part of the error's text
};

// Each document is refused with its message; `tables` as a board passes them.
void ExpectRefused(std::initializer_list<Refusal> cases, std::vector<sim::ChipsetConfigTable>* tables = nullptr) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.document);
    ChipsetConfigBlock block{};
    try {
      sim::ApplyChipsetConfigJson(sim::BoardFileValue(nlohmann::json::parse(c.document), ""), block, tables);
      // ADD_FAILURE records the failure without leaving the function, so the remaining cases still
      // run. An exception of another type is not caught here and fails the test.
      ADD_FAILURE() << "accepted";
    } catch (const sim::BoardFileError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

// Writes bytes in memory order, high digit first, in capitals and without spaces. A little-endian
// 0xFEC01000 therefore reads "0010C0FE". ValueFor uses the same form to build hex string values.
std::string HexOf(const uint8_t* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

// The JSON for `field` whose bytes are `pattern` (its size), in the form the field takes.
nlohmann::json ValueFor(const ChipsetConfigField& field, const std::vector<uint8_t>& pattern) {
  // Joins bytes with the lowest address as the low byte, the reverse of how the block stores
  // numbers: the bytes 81 82 become 0x8281. Results of up to 8 bytes fit.
  auto number = [&](size_t at, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value |= uint64_t{pattern[at + i]} << (8 * i);
    return value;
  };
  using Kind = ChipsetConfigField::Kind;
  nlohmann::json list = nlohmann::json::array();
  for (size_t e = 0; e < field.count; ++e) {
    const size_t at = e * field.elementBytes;
    switch (field.kind) {
      // Single numbers and blobs return during the first pass and never become a list. The other
      // kinds add one list entry per element.
      case Kind::kNumber: return number(0, field.elementBytes);
      case Kind::kBlob: return HexOf(pattern.data(), pattern.size());
      case Kind::kNumbers: list.push_back(number(at, field.elementBytes)); break;
      case Kind::kBlobs: list.push_back(HexOf(pattern.data() + at, field.elementBytes)); break;
      case Kind::kGppPorts:
        list.push_back({{"Enable", number(at, 1)},
                        {"LinkUp", number(at + 1, 1)},
                        {"Speed", number(at + 2, 1)},
                        {"HotPlug", number(at + 3, 1)}});
        break;
      case Kind::kTempChannels:
        // Two 2-byte values and a single byte make a 5-byte element, so Type sits at offset 4 with
        // no padding after it.
        list.push_back({{"Gain", number(at, 2)}, {"Offset", number(at + 2, 2)}, {"Type", number(at + 4, 1)}});
        break;
    }
  }
  return list;
}

TEST(ChipsetConfigBlock, EveryNamedFieldLandsAtItsOffsetAndNowhereElse) {
  uint8_t seed = 1;
  for (const ChipsetConfigField& field : sim::ChipsetConfigFields()) {
    SCOPED_TRACE(field.name);
    std::vector<uint8_t> pattern(field.bytes());
    // The seed runs on from field to field, so neighbouring bytes differ and a swapped or shifted
    // byte shows up. Setting the top bit gives 0x81, 0x82 and so on, and keeps that true when the
    // seed wraps past 255.
    for (uint8_t& byte : pattern) byte = seed++ | 0x80;  // no byte 0: each one must be seen
    // Each field is applied alone to a zeroed block. Any stray write then shows as a non-zero byte
    // outside the field's range, which includes its offset and excludes offset + bytes().
    const ChipsetConfigBlock block = Apply({{field.name, ValueFor(field, pattern)}});
    for (size_t i = 0; i < block.size(); ++i) {
      const bool inside = i >= field.offset && i < field.offset + field.bytes();
      EXPECT_EQ(block[i], inside ? pattern[i - field.offset] : 0) << "byte " << i;
    }
  }
}

TEST(ChipsetConfigBlock, FieldsAreInOrderAndDoNotOverlap) {
  size_t end = 0x20;  // after the producer's header
  for (const ChipsetConfigField& field : sim::ChipsetConfigFields()) {
    // Gaps between fields are allowed but overlaps are not, and the table has to be sorted by
    // offset for this single pass to work.
    EXPECT_GE(field.offset, end) << field.name;
    end = field.offset + field.bytes();
  }
  EXPECT_LE(end, sim::kChipsetConfigBytes);
}

TEST(ChipsetConfigBlock, EachFormLandsLittleEndianWhereTheBlockDefinesIt) {
  const ChipsetConfigBlock block = Apply(nlohmann::json::parse(R"({
    "SataMode": 5,
    "SataAbarDefault": "0xFEC01000",
    "CodecTablePointer": "0x00000000FFFFFFFF",
    "SataPortSpeed": [1, 2, 0, 0, 0, 0, 0, "0x0102"],
    "GppPort": [{"Enable": 1, "HotPlug": 1}, {}, {"Speed": 2}, {"LinkUp": 1}],
    "TempChannel": [{"Gain": "0x1234", "Offset": 7, "Type": 2}, {}, {}, {}, {}],
    "FanSetting": ["0000000000000000000000000000", "0000000000000000000000000000",
                   "0000000000000000000000000000", "0000000000000000000000000000",
                   "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D"],
    "raw": {"0x000": "0x5A", "0x0A9": "0x06"}
  })"));
  EXPECT_EQ(block[0x000], 0x5A);
  EXPECT_EQ(block[0x0A9], 0x06);  // raw comes after the named fields
  EXPECT_EQ(HexOf(&block[0x14D], 4), "0010C0FE");
  // Eight bytes are written even though the upper half is zero; the low half comes first.
  EXPECT_EQ(HexOf(&block[0x108], 8), "FFFFFFFF00000000");
  // Eight 2-byte elements: 1 becomes 01 00, 2 becomes 02 00, and the hex string 0x0102 in the last
  // place becomes 02 01. Numbers and hex strings can be mixed in one array.
  EXPECT_EQ(HexOf(&block[0x0C6], 16), "01000200000000000000000000000201");
  // Four ports of four bytes each, in the order Enable, LinkUp, Speed, HotPlug. Port 0 gives 01 00
  // 00 01, port 2 gives 00 00 02 00 and port 3 gives 00 01 00 00. Members left out, and the whole
  // empty port 1, stay 0.
  EXPECT_EQ(HexOf(&block[0x12E], 16), "01000001000000000000020000010000");
  EXPECT_EQ(HexOf(&block[0x277], 5), "3412070002");
  // The fifth row starts at 0x290 + 56 = 0x2C8. Its input has spaces between the bytes, which the
  // hex parser accepts.
  EXPECT_EQ(HexOf(&block[0x290 + 4 * 14], 14), "000102030405060708090A0B0C0D");
}

TEST(ChipsetConfigBlock, ValuesThatDoNotFitAreRefusedNamingTheField) {
  // The out-of-range values lie just past a limit: 256 for one byte, 0x10000 and 65536 for two,
  // 0x3D8 for the raw offset. The array holding 65536 has the right length, so the length check
  // passes and the element itself, [7], is named.
  ExpectRefused({
      {R"({"SataMod": 2})", "SataMod: unknown ChipsetConfig field"},
      {R"({"SataMode": 256})", "SataMode: expected an integer from 0 to 0xFF"},
      {R"({"SmbusIoBase": "0x10000"})", "SmbusIoBase: expected an integer from 0 to 0xFFFF"},
      {R"({"SataPortSpeed": [1, 2]})", "SataPortSpeed: expected an array of 8 elements"},
      {R"({"SataPortSpeed": [0, 0, 0, 0, 0, 0, 0, 65536]})", "SataPortSpeed[7]: expected an integer"},
      {R"({"GppPort": [{"Enabled": 1}, {}, {}, {}]})", "GppPort[0].Enabled: unknown key"},
      {R"({"McuParams": "00"})", "McuParams: expected a hex string of 172 bytes"},
      {R"({"FanSetting": ["00", "", "", "", ""]})", "FanSetting[0]: expected a hex string of 14 bytes"},
      {R"({"CodecTablePointer": -1})", "CodecTablePointer: expected an integer"},
      {R"({"raw": {"0x3D8": 1}})", "raw.0x3D8: key \"0x3D8\" is not an integer from 0 to 0x3D7"},
      {R"({"raw": {"0x10": "0x100"}})", "raw.0x10: expected an integer from 0 to 0xFF"},
      // Where no board places tables, only the raw pointer can be given.
      {R"({"MmioTable": []})", "MmioTable: expected a raw pointer field"},
  });
}

TEST(ChipsetConfigBlock, TableObjectsAreRefusedNamingTheirPart) {
  // Passing a table list is what lets these keys take table objects. Without it MmioTable is
  // refused outright, as the last case of the previous test shows.
  std::vector<sim::ChipsetConfigTable> tables;
  ExpectRefused(
      {
          {R"({"MmioTable": [[1, 2, 3]]})", "MmioTable[0]: expected a unit [block, register, and, or]"},
          {R"({"MmioTable": [[1, 2, 3, 256]]})", "MmioTable[0][3]: expected an integer from 0 to 0xFF"},
          {R"({"CodecTable": [{"id": "0xFFFFFFFF", "verbs": []}]})",
           "CodecTable[0].id: expected a codec ID other than 0xFFFFFFFF"},
          {R"({"CodecTable": [{"id": 1}]})", "CodecTable[0].verbs: missing"},
          {R"({"CodecTable": [{"id": 1, "verbs": [], "name": "x"}]})", "CodecTable[0].name: unknown key"},
          {R"({"FrontPanelTable": [[255, 1]]})", "FrontPanelTable[0][0]: expected an integer from 0 to 0xFE"},
          {R"({"FrontPanelTable": [[1]]})", "FrontPanelTable[0]: expected a pair [node, value]"},
          {R"({"NetImage": "00"})", "NetImage: expected a hex string of 256 bytes"},
          {R"({"MmioTable": [], "MmioTablePointer": 0})",
           "MmioTable: expected the table or its raw pointer MmioTablePointer, not both"},
      },
      &tables);
}

TEST(ChipsetConfigBlock, ALaterRawPointerOrTableReplacesAnEarlierTable) {
  sim::BoardConfig config = sim::DefaultBoardConfig();
  sim::ApplyBoardFile(config, nlohmann::json::parse(R"({"chipset_config": {
      "MmioTable": [[3, 1, 2, 4]], "FrontPanelTable": [[25, 1]]}})"),
                      "b.json");
  // The board file's two tables are kept in the list. The second document then acts on each in a
  // different way: a raw pointer for one, a new table for the other.
  ASSERT_EQ(config.chipsetConfigTables.size(), 2u);
  // As --chipset-config does after the board file.
  sim::ApplyChipsetConfigJson(sim::BoardFileValue(nlohmann::json::parse(R"({"MmioTablePointer": "0x1000",
      "FrontPanelTable": [[26, 2]]})"),
                                                  ""),
                              config.chipsetConfig, &config.chipsetConfigTables);
  // One is left because the raw pointer drops the stored MmioTable, and the new FrontPanelTable
  // takes the place of the old one instead of being added beside it.
  ASSERT_EQ(config.chipsetConfigTables.size(), 1u);
  EXPECT_EQ(config.chipsetConfigTables[0].pointerField, 0x110);  // FrontPanelTablePointer
  // The pair [26, 2] becomes the node byte, the value as four bytes with the low byte first, and a
  // closing 0xFF. Node 255 would look like that end mark, so nodes stop at 0xFE.
  EXPECT_EQ(config.chipsetConfigTables[0].bytes, (std::vector<uint8_t>{26, 2, 0, 0, 0, 0xFF}));
  // The raw pointer 0x1000 is written into the block itself as eight bytes.
  EXPECT_EQ(HexOf(&config.chipsetConfig[0x126], 8), "0010000000000000");
}

TEST(ChipsetConfigBlock, DefaultIsATypicalBoardAndTheBoardKeyChangesIt) {
  sim::BoardConfig config = sim::DefaultBoardConfig();
  const ChipsetConfigBlock& block = config.chipsetConfig;
  EXPECT_EQ(block[0x09B], 1);  // SataEnable
  EXPECT_EQ(block[0x0A9], 2);  // SataMode AHCI
  EXPECT_EQ(block[0x09C], 0);  // neither six ports
  EXPECT_EQ(block[0x09E], 0);  // nor eight: four
  EXPECT_EQ(block[0x0FC], 1);  // XhciEnable
  EXPECT_EQ(block[0x141], 1);  // GppEnable
  EXPECT_EQ(block[0x13E], 4);  // GppLinkConfig
  // Ports 0 and 1 have only Enable set; ports 2 and 3 are all zero.
  EXPECT_EQ(HexOf(&block[0x12E], 16), "01000000010000000000000000000000");
  EXPECT_EQ(block[0x0FD], 0);                           // AudioMode: enabled when a codec answers
  EXPECT_EQ(block[0x0FE], 1);                           // CodecInitEnable
  EXPECT_EQ(block[0x103], 2);                           // SDIN 0
  EXPECT_EQ(block[0x221], 1);                           // FanControlEnable
  EXPECT_EQ(block[0x040] | block[0x041] << 8, 0x0B00);  // SmbusIoBase: the board's SMBus host

  // A board file is laid over the configuration it is given, so one key changes one field and the
  // defaults around it survive.
  sim::ApplyBoardFile(config, nlohmann::json::parse(R"({"chipset_config": {"GppLinkConfig": 5}})"), "b.json");
  EXPECT_EQ(config.chipsetConfig[0x13E], 5);  // taken at its width: the driver must refuse it
  EXPECT_EQ(config.chipsetConfig[0x0A9], 2);  // the rest kept
}

}  // namespace
