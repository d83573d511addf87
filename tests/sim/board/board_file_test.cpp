// Board files: every key applied where it belongs, and every bad key or value refused with a
// message that names it.
#include "sim/board/board_config.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "sim/board/board_file.h"
#include "sim/parts/text.h"

namespace {

// One document sets keys from every kind of section and mixes the accepted notations on purpose:
// decimal numbers, "0x" strings, and hex bytes with or without spaces. A new key belongs both in
// the document and in the checks below it.
TEST(BoardFile, AppliesEveryKey) {
  sim::BoardConfig config = sim::DefaultBoardConfig();
  sim::ApplyBoardFile(config, nlohmann::json::parse(R"({
    "name": "bench",
    "dispatch": ["RomTableDxe", "ChipsetSmm"],
    "chip": {"revision": "0x12", "misc_status": 7, "straps": {"0x10": 255}, "cpuid": {"1": [1, 2, 3, "0x4"]},
             "acpi_mmio_base_high": "0xFED9", "pm1_event_base": 2048, "pm_timer_port": "0x808",
             "cfg_port_base": "0x4E", "pm2_control_port": "0x0860", "bridge_timing_byte": "0x13"},
    "cmos": {"default": "0xFF", "tokens": {"0x82B8": 18, "33328": "0x84"}},
    "variables": [{"name": "Setup", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "attributes": 7,
                   "data": "01 02 0a"}],
    "boot_mode": "s4-resume",
    "watchdog_ms": 5,
    "rom_table": {"value": "0x00010002", "records": [{"key": 1, "subkey": "18", "data": "0A0B"}]},
    "oprom_watcher": "veto"
  })"),
                      "bench.json");
  EXPECT_EQ(config.name, "bench");
  EXPECT_EQ(config.dispatchOrder, (std::vector<std::string>{"RomTableDxe", "ChipsetSmm"}));
  EXPECT_EQ(config.chipset.identity.revision, 0x12);
  EXPECT_EQ(config.chipset.identity.misc_status, 7u);
  // JSON object keys are strings, so the strap index arrives as "0x10" and must be converted
  // before it selects the entry; the value 255 is stored as 0xFF.
  EXPECT_EQ(config.chipset.identity.straps[0x10], 0xFF);
  // The leaf is the key "1" and the array gives eax, ebx, ecx, edx in that order. The last
  // register is written "0x4" to show that one array may mix both notations.
  EXPECT_EQ(config.chipset.identity.cpuid[1], (std::array<uint32_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(config.chipset.acpi_mmio_base_high, 0xFED9);
  // The document gives 2048 in decimal, which is 0x800.
  EXPECT_EQ(config.chipset.pm1_event_base, 0x800);
  EXPECT_EQ(config.chipset.pm_timer_port, 0x808);
  EXPECT_EQ(config.chipset.cfg_port_base, 0x4E);
  EXPECT_EQ(config.chipset.pm2_control_port, 0x0860);
  EXPECT_EQ(config.chipset.bridge_timing_byte, 0x13);
  EXPECT_EQ(config.cmosDefault, 0xFF);
  // Token keys may be hex or decimal strings: "33328" is 0x8230, and the value 18 under 0x82B8 is
  // 0x12. Comparing the whole map also proves that no other token was added.
  EXPECT_EQ(config.cmos, (std::map<uint16_t, uint8_t>{{0x82B8, 0x12}, {0x8230, 0x84}}));
  // ASSERT ends the test here if the entry is absent, since the lines below index element 0.
  ASSERT_EQ(config.variables.size(), 1u);
  EXPECT_EQ(config.variables[0].name, u"Setup");
  EXPECT_EQ(sim::FormatGuid(config.variables[0].guid), "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
  EXPECT_EQ(config.variables[0].attributes, 7u);
  // "01 02 0a" has spaces and a lowercase digit, while the rom_table data "0A0B" has neither; both
  // forms must give plain bytes.
  EXPECT_EQ(config.variables[0].data, (std::vector<uint8_t>{1, 2, 0x0A}));
  EXPECT_EQ(config.bootMode, BOOT_ON_S4_RESUME);
  // The file counts milliseconds and the config nanoseconds: 5 ms times 1,000,000 is 5,000,000.
  EXPECT_EQ(config.watchdogNs, 5'000'000u);
  EXPECT_EQ(config.romTable.value, 0x00010002u);
  ASSERT_EQ(config.romTable.records.size(), 1u);
  EXPECT_EQ(config.romTable.records[0].key, 1);
  EXPECT_EQ(config.romTable.records[0].subKey, 18);  // a decimal string, as every other key takes
  EXPECT_EQ(config.romTable.records[0].data, (std::vector<uint8_t>{0x0A, 0x0B}));
  EXPECT_EQ(config.opromWatcher, sim::BoardConfig::OpromWatcher::Veto);
}

// A board file is laid over the default board. Naming one key of "chip" must leave its sibling
// keys alone, not reset the whole section.
TEST(BoardFile, KeysNotGivenKeepTheDefaultBoard) {
  sim::BoardConfig config = sim::DefaultBoardConfig();
  sim::ApplyBoardFile(config, nlohmann::json::parse(R"({"chip": {"revision": 16}})"), "b.json");
  // An untouched default board supplies the expected values, so changing those defaults does not
  // break this test.
  sim::BoardConfig defaults = sim::DefaultBoardConfig();
  EXPECT_EQ(config.chipset.identity.revision, 0x10);
  EXPECT_EQ(config.chipset.identity.cpuid, defaults.chipset.identity.cpuid);
  EXPECT_EQ(config.chipset.pm1_event_base, defaults.chipset.pm1_event_base);
  EXPECT_TRUE(config.dispatchOrder.empty());
  EXPECT_EQ(config.bootMode, BOOT_WITH_FULL_CONFIGURATION);
}

// Position in the array is the port number, and the array must have four entries, so the last port
// is given as an empty object. The four entries cover a full description, a silent link with
// explicit numbers, a null endpoint and no keys at all.
TEST(BoardFile, GppPortsSetWhatIsAttachedToEachPort) {
  sim::BoardConfig config = sim::DefaultBoardConfig();
  sim::ApplyBoardFile(config, nlohmann::json::parse(R"({"gpp_ports": [
    {"link": "fails-gen2", "polls": 7, "fail_state": "0x2A",
     "endpoint": {"class_code": "0x030000", "function_aspm": [1, 2], "capability_list": "next-ff"}},
    {"link": "silent", "silent_state": 3, "polls": 0},
    {"link": "gen1", "endpoint": null},
    {}
  ]})"),
                      "b.json");
  const sim::LinkPartner& display = config.gppPorts[0];
  EXPECT_EQ(display.kind, sim::LinkPartnerKind::FailsGen2);
  EXPECT_EQ(display.polls, 7u);
  EXPECT_EQ(display.fail_state, 0x2A);
  // The optional must hold an endpoint before the checks below dereference it.
  ASSERT_TRUE(display.endpoint.has_value());
  EXPECT_EQ(display.endpoint->class_code, 0x030000u);
  EXPECT_EQ(display.endpoint->function_aspm, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(display.endpoint->capability_list, sim::CapabilityList::NextPointerFF);
  EXPECT_EQ(config.gppPorts[1].kind, sim::LinkPartnerKind::Silent);
  EXPECT_EQ(config.gppPorts[1].silent_state, 3);
  // An explicit 0 is a valid count of polls and must be stored as given.
  EXPECT_EQ(config.gppPorts[1].polls, 0u);
  EXPECT_FALSE(config.gppPorts[2].endpoint.has_value());  // the board's own device
  EXPECT_EQ(config.gppPorts[3].kind, sim::LinkPartnerKind::None);
}

// Each sata.ports[i].fault kind and the port's latency_us and reset_latency_us reach the port's
// fault set.
TEST(BoardFile, SataFaultKindsSetThePortFaults) {
  // A fault is a bare string when its kind needs no more data, and an object with "kind" when it
  // carries parameters. Each check looks at the fields of its own kind: delay_us 30 must become
  // 30,000 ns, and task_file_error must carry over both command 0x25 and error 0x84.
  const struct {
    // JSON text pasted into the document as it stands, so the plain kinds keep their own quotes
    // inside the raw string.
    const char* fault;
    std::function<bool(const sim::SataFaults&)> set;
  } cases[] = {
      {R"("no_cominit")", [](const sim::SataFaults& f) { return f.noCominit; }},
      {R"({"kind": "cominit_late", "delay_us": 30})",
       [](const sim::SataFaults& f) { return f.cominitDelayNs == 30'000; }},
      {R"("stuck_bsy")", [](const sim::SataFaults& f) { return f.stuckBusy; }},
      {R"({"kind": "task_file_error", "command": "0x25", "error": "0x84"})",
       [](const sim::SataFaults& f) { return f.failCommand == 0x25 && f.failError == 0x84; }},
      {R"("crc_error")", [](const sim::SataFaults& f) { return f.crcError; }},
      {R"("never_completes")", [](const sim::SataFaults& f) { return f.hangAll; }},
      {R"("dma_unmapped")", [](const sim::SataFaults& f) { return f.dmaUnmapped; }},
  };
  for (const auto& c : cases) {
    sim::BoardConfig config = sim::DefaultBoardConfig();
    // The fault comes last in the port object; the closing text then ends the port, the array, the
    // sata section and the document, in that order.
    const std::string document =
        std::string(R"({"sata": {"ports": [{"device": "ata", "latency_us": 7, "reset_latency_us": 9, "fault": )") +
        c.fault + "}]}}";
    sim::ApplyBoardFile(config, nlohmann::json::parse(document), "b.json");
    // One port is listed and one is expected: this array need not be padded, unlike gpp_ports. A
    // wrong size ends the whole test, as index 0 is used next.
    ASSERT_EQ(config.sata.ports.size(), 1u);
    EXPECT_TRUE(c.set(config.sata.ports[0].faults)) << c.fault;
    // Microseconds become nanoseconds, 7 to 7,000 and 9 to 9,000. Checked for every kind, because
    // setting a fault must not wipe the latencies given beside it.
    EXPECT_EQ(config.sata.ports[0].faults.latencyNs, 7'000u) << c.fault;
    EXPECT_EQ(config.sata.ports[0].faults.resetLatencyNs, 9'000u) << c.fault;
  }
}

struct BadFile {
  const char* document;
  const char* message;  // the start of the message after "b.json: " (lists of keys grow)
};

// GoogleTest finds this overload through the namespace of BadFile, so it must stay in the same
// one. It makes a failing case show its JSON document instead of the raw bytes of the struct.
void PrintTo(const BadFile& bad, std::ostream* out) {
  *out << bad.document;
}

// The path in a message joins object keys with dots and gives array elements an index, as in
// variables[0].guid. Range rows step just outside the limits, such as 256 and -1 for 0 to 0xFF. A
// gpp_ports row needs four entries, filled up with empty objects, or it would be refused for its
// length instead of the key under test. The variable with "colour" also lacks its guid and data,
// so that row fixes that unknown keys are reported before missing ones.
const BadFile kBadFiles[] = {
    {R"([1, 2])", "the board file must be a JSON object"},
    {R"({"colour": 1})", "colour: unknown key (known: name, dispatch, chip, cmos, variables, boot_mode, watchdog_ms"},
    {R"({"chip": {"speed": 1}})",
     "chip.speed: unknown key (known here: revision, misc_status, straps, cpuid, acpi_mmio_base_high, "
     "pm1_event_base, pm_timer_port, pm2_control_port, bridge_timing_byte, cfg_port_base, smi_command_port, "
     "sleep_types)"},
    {R"({"chip": {"revision": 256}})", "chip.revision: expected an integer from 0 to 0xFF, got 256"},
    {R"({"chip": {"revision": -1}})", "chip.revision: expected an integer from 0 to 0xFF, got -1"},
    {R"({"chip": {"revision": "0x1G"}})", "chip.revision: expected an integer from 0 to 0xFF, got \"0x1G\""},
    {R"({"chip": {"cpuid": {"1": [1, 2, 3]}}})",
     "chip.cpuid.1: expected four registers [eax, ebx, ecx, edx], got an array"},
    {R"({"chip": {"straps": {"0x100": 1}}})", "chip.straps.0x100: key \"0x100\" is not an integer from 0 to 0xFF"},
    {R"({"cmos": {"tokens": {"0x10000": 1}}})",
     "cmos.tokens.0x10000: key \"0x10000\" is not an integer from 0 to 0xFFFF"},
    {R"({"cmos": {"tokens": {"0x82B8": true}}})", "cmos.tokens.0x82B8: expected an integer from 0 to 0xFF, got true"},
    {R"({"dispatch": "FirewireDxe"})", "dispatch: expected an array, got \"FirewireDxe\""},
    {R"({"variables": [{"name": "A", "guid": "nope", "attributes": 7, "data": ""}]})",
     "variables[0].guid: expected a GUID such as \"9851740C-22E0-440D-9090-EF2D71C251C9\", got \"nope\""},
    {R"({"variables": [{"name": "A", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "attributes": 7}]})",
     "variables[0].data: missing"},
    {R"({"variables": [{"name": "A", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "attributes": 7, "data": "123"}]})",
     "variables[0].data: expected a string of hex bytes (an even number of digits), got \"123\""},
    {R"({"variables": [{"name": "A", "colour": 1}]})",
     "variables[0].colour: unknown key (known here: name, guid, attributes, data)"},
    {R"({"boot_mode": "s5"})", "boot_mode: expected \"full\", \"s4-resume\", \"s3-resume\" or an integer, got \"s5\""},
    {R"({"watchdog_ms": 0})", "watchdog_ms: expected a positive number of simulated milliseconds, got 0"},
    {R"({"oprom_watcher": "maybe"})", "oprom_watcher: expected \"allow\" or \"veto\", got \"maybe\""},
    {R"({"rom_table": {"records": [{"key": 1, "subkey": 2, "data": "0G"}]}})",
     "rom_table.records[0].data: expected a string of hex bytes, got \"0G\""},
    {R"({"gpp_ports": [{}, {}, {}]})", "gpp_ports: expected an array of 4 port objects, got an array"},
    {R"({"gpp_ports": [{"link": "gen3"}, {}, {}, {}]})", "gpp_ports[0].link: expected \"none\", \"gen2\""},
    {R"({"sata": {"ports": [{"device": "tape"}]}})",
     "sata.ports[0].device: expected \"none\", \"ata\", \"atapi\" or \"pm\", got \"tape\""},
    {R"({"sata": {"ports": [{"device": "ata", "fault": "slow"}]}})", "sata.ports[0].fault: expected \"no_cominit\""},
    {R"({"sata": {"ports": [{"device": "ata", "fault": {"kind": "cominit_late"}}]}})",
     "sata.ports[0].fault: expected a cominit_late fault with its delay_us"},
    {R"({"sata": {"ports": [{"device": "ata", "fault": {"kind": "task_file_error", "error": 4}}]}})",
     "sata.ports[0].fault: expected a task_file_error fault with the command it fails"},
    {R"({"firewire": {"placement": "bus9"}})",
     "firewire.placement: expected \"bus0\", \"one-bridge\" or \"two-bridges\", got \"bus9\""},
    {R"({"gpp_ports": [{}, {"fail_state": 4}, {}, {}]})", "gpp_ports[1].fail_state: expected 0x29 or 0x2A, got 4"},
    {R"({"gpp_ports": [{}, {}, {"endpoint": {"function_aspm": []}}, {}]})",
     "gpp_ports[2].endpoint.function_aspm: expected an array of 1 to 8 ASPM support values"},
    {R"({"gpp_ports": [{}, {}, {}, {"endpoint": {"capability_list": "loop"}}]})",
     "gpp_ports[3].endpoint.capability_list: expected \"normal\", \"next-ff\" or \"looping\", got \"loop\""},
};

// Adds nothing to the base class but a name and the parameter type; each row runs as a test of its
// own, so one failure does not hide the others.
class BadBoardFileTest : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadBoardFileTest, IsRefusedNamingTheKey) {
  sim::BoardConfig config = sim::DefaultBoardConfig();
  try {
    // The name passed here is the one that must open the error text. Only BoardFileError is
    // caught, so any unrelated exception type, such as a JSON syntax error from a mistyped row,
    // fails the test instead of passing as a refusal.
    sim::ApplyBoardFile(config, nlohmann::json::parse(GetParam().document), "b.json");
    FAIL() << "accepted";
  } catch (const sim::BoardFileError& error) {
    // Matches at position 0 only, so the text must begin with the file name and the row's message;
    // whatever follows is free to change.
    EXPECT_EQ(std::string(error.what()).rfind(std::string("b.json: ") + GetParam().message, 0), 0u) << error.what();
  }
}

// Without a name generator the cases are numbered by their place in the table, so inserting a row
// in the middle shifts the numbers of the later ones, which matters to a test filter that names
// them.
INSTANTIATE_TEST_SUITE_P(BoardFile, BadBoardFileTest, ::testing::ValuesIn(kBadFiles));

}  // namespace
