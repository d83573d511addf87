// The board library against the fixture images: dispatch order, the loaded-image protocol,
// persisted state, watchdog stops and input it refuses.
#include "sim/board/board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/guids.h"
#include "platform/loaded_image.h"
#include "sim/loader/image_check.h"
#include "sim/parts/text.h"
#include "sim/report/report.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::TempDir;

// Together with the name u"BootCount" this is the key the counter images use for their variable.
// With any other value Find would return null and BootCount below would report 0.
constexpr EFI_GUID kBootCounterGuid = {0x6C0F4A0E, 0x2B7D, 0x4E55, {0x8A, 0x11, 0x3C, 0x5D, 0x7E, 0x90, 0xA1, 0xB2}};

// Names come out in run order, one for each dispatch, so an image dispatched twice appears twice.
// The dispatch-order tests rely on that.
std::vector<std::string> RunNames(const sim::Board& board) {
  std::vector<std::string> names;
  for (const sim::ImageRun& run : board.runs()) names.push_back(run.name);
  return names;
}

// Reads the variable straight from the board's store, without running an image. A missing variable
// or one that is not 4 bytes long gives 0, so the tests compare against non-zero counts to prove
// it is there.
uint32_t BootCount(sim::Board& board) {
  const sim::Variable* variable = board.firmware().variables().Find(u"BootCount", kBootCounterGuid);
  if (variable == nullptr || variable->data.size() != 4) return 0;
  uint32_t count;
  // The data is a plain byte buffer, so it is copied out rather than read through a uint32_t
  // pointer, which could break alignment and aliasing rules.
  std::memcpy(&count, variable->data.data(), 4);
  return count;
}

TEST(Board, DispatchesBootServiceDriversBeforeRuntimeDrivers) {
  // The simulator build natively, the board build under the CPU runner: the same run.
  for (const char* images : {COUNTER_IMAGES, COUNTER_METAL_IMAGES}) {
    SCOPED_TRACE(images);
    sim::Board board(sim::DefaultBoardConfig(), images);
    // With no state file the board starts from factory state, where the counter does not exist
    // yet. Each pass of the loop therefore counts from 1 again.
    board.PowerOn(std::nullopt);
    board.Boot();
    // AnSmmCounter sorts first by name but is a runtime (SMM) driver, so it runs second.
    EXPECT_EQ(RunNames(board), (std::vector<std::string>{"BootCounter", "AnSmmCounter"}));
    sim::BoardReport report = board.Report();
    ASSERT_EQ(report.images.size(), 2u);
    EXPECT_EQ(report.images[0].kind, "dxe");
    EXPECT_EQ(report.images[1].kind, "smm");
    for (const sim::ImageRun& run : report.images) {
      EXPECT_TRUE(run.completed);
      EXPECT_EQ(run.status, EFI_SUCCESS);
      EXPECT_EQ(run.phase, "dxe");
    }
    // Each counter image posts the count it has just stored: the first run makes it 1 and the
    // second 2. The board's own list joins the images' codes in run order, so the codes also prove
    // who ran first.
    EXPECT_EQ(report.images[0].postCodes, (std::vector<uint8_t>{0x01}));
    EXPECT_EQ(report.images[1].postCodes, (std::vector<uint8_t>{0x02}));
    EXPECT_EQ(report.postCodes, (std::vector<uint8_t>{0x01, 0x02}));
    // Boot goes on past the dispatch of the images: it also hands over to the operating system,
    // which is why the bus phase ends as "os" while both runs keep "dxe".
    EXPECT_TRUE(report.firmware.handedOff);
    EXPECT_EQ(board.bus().Phase(), "os");
    // The counter's variable: created by the first image, changed by the second.
    ASSERT_EQ(report.firmware.variableChanges.size(), 2u);
    EXPECT_EQ(report.firmware.variableChanges[0].kind, sim::VariableChange::Kind::Created);
    EXPECT_EQ(report.firmware.variableChanges[0].image, "BootCounter");
    EXPECT_EQ(report.firmware.variableChanges[1].kind, sim::VariableChange::Kind::Changed);
    EXPECT_EQ(report.firmware.variableChanges[1].image, "AnSmmCounter");
    EXPECT_EQ(BootCount(board), 2u);
  }
}

TEST(Board, FollowsTheBoardsDispatchOrder) {
  sim::BoardConfig config;
  // The order goes against the default one and names an image twice. A configured list is followed
  // as written, with no sorting by driver kind and no removal of duplicates.
  config.dispatchOrder = {"AnSmmCounter", "BootCounter", "AnSmmCounter"};
  sim::Board board(config, COUNTER_IMAGES);
  board.PowerOn(std::nullopt);
  board.DispatchImages();
  EXPECT_EQ(RunNames(board), config.dispatchOrder);
  // Each dispatch is a fresh copy of the image at its own address.
  EXPECT_NE(board.runs()[0].base, board.runs()[2].base);
  // The count lives in the variable store and not in the image, so the third run goes on to 3
  // although it is a new copy of an image that has already run.
  EXPECT_EQ(board.Report().postCodes, (std::vector<uint8_t>{0x01, 0x02, 0x03}));
}

TEST(Board, DefaultDispatchOrderIsTheDeclaredOrderOfTheDeliverables) {
  const std::string images = DELIVERABLE_SIM_IMAGES;
  std::vector<std::string> declared;
  // The list is found beside the image directory, hence the step up from it. Its order is the
  // expected value, so reordering the deliverables needs no change here.
  for (const sim::Deliverable& deliverable : sim::ReadDeliverableList(images + "/../deliverables.txt")) {
    declared.push_back(deliverable.name);
  }
  // The order is settled at construction: this board is never powered on and runs nothing.
  EXPECT_EQ(sim::Board(sim::DefaultBoardConfig(), images).DispatchOrder(), declared);
}

TEST(Board, EntersEachImageWithItsLoadedImageProtocol) {
  sim::Board board(sim::DefaultBoardConfig(), COUNTER_IMAGES);
  board.PowerOn(std::nullopt);
  board.DispatchImages();
  for (const sim::ImageRun& run : board.runs()) {
    SCOPED_TRACE(run.name);
    void* interface = nullptr;
    // The lookup happens after dispatch, so the protocol must still be on the handle once the
    // entry point has returned. ASSERT leaves the test on failure, before the null interface could
    // be dereferenced.
    ASSERT_EQ(board.firmware().protocols().HandleProtocol(run.handle, kLoadedImageProtocolGuid, &interface),
              EFI_SUCCESS);
    auto* loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(interface);
    EXPECT_EQ(loaded->Revision, EFI_LOADED_IMAGE_PROTOCOL_REVISION);
    EXPECT_EQ(reinterpret_cast<uint64_t>(loaded->ImageBase), run.base);
    EXPECT_EQ(loaded->ImageSize, run.size);
    EXPECT_EQ(loaded->SystemTable, board.firmware().systemTable());
    // The memory type follows the driver kind: code of an SMM driver is marked as runtime services
    // code and that of other drivers as boot services code.
    EXPECT_EQ(loaded->ImageCodeType, run.kind == "smm" ? EfiRuntimeServicesCode : EfiBootServicesCode);
    // The whole image must end below 4 GiB (0x100000000), not merely start there.
    EXPECT_LT(run.base + run.size, uint64_t{1} << 32);

    // The file path is one FV-file node naming the image's file, then the end node.
    const uint8_t* node = reinterpret_cast<const uint8_t*>(loaded->FilePath);
    EXPECT_EQ(node[0], kDevicePathTypeMedia);
    EXPECT_EQ(node[1], kDevicePathSubTypeMediaFvFile);
    // The node length is stored in two bytes, low byte first. It is 20 here: a 4-byte header and
    // the 16-byte GUID. That is why the GUID is read at node + 4 and the end node is expected at
    // node[20].
    EXPECT_EQ(node[2] | (node[3] << 8), 20);
    EFI_GUID file;
    std::memcpy(&file, node + 4, sizeof file);
    // The GUIDs are compared as text so that a mismatch prints both in readable form.
    EXPECT_EQ(sim::FormatGuid(file), sim::FormatGuid(sim::ImageFileGuid(run.name)));
    EXPECT_EQ(node[20], kDevicePathTypeEnd);
    // The way back must work too: the board finds the image's file from the device path alone. The
    // null check has to come first, as the next line dereferences the result.
    ASSERT_NE(board.ImageFileAt(loaded->FilePath), nullptr);
    EXPECT_EQ(board.ImageFileAt(loaded->FilePath)->name, run.name);

    // The device is the firmware volume: a handle with an FV device path.
    EXPECT_EQ(loaded->DeviceHandle, board.volumeHandle());
    void* volumePath = nullptr;
    ASSERT_EQ(board.firmware().protocols().HandleProtocol(loaded->DeviceHandle, kDevicePathProtocolGuid, &volumePath),
              EFI_SUCCESS);
    EXPECT_EQ(static_cast<uint8_t*>(volumePath)[1], kDevicePathSubTypeMediaFv);
  }
  // Guards the file GUID check in the loop, which would also pass if ImageFileGuid gave the same
  // GUID for every name.
  EXPECT_NE(sim::FormatGuid(sim::ImageFileGuid("BootCounter")), sim::FormatGuid(sim::ImageFileGuid("AnSmmCounter")));
}

TEST(Board, ReportsTheSmramCopyAfterTheBootTimeCopyThatRegisteredIt) {
  sim::Board board(sim::DefaultBoardConfig(), SMM_IMAGES);
  board.PowerOn(std::nullopt);
  board.Boot();
  sim::BoardReport report = board.Report();
  // A single image gives two runs here, because the copy placed in SMRAM has a run of its own
  // under the same name. The smramCopy flag and the phase tell them apart.
  ASSERT_EQ(report.images.size(), 2u);
  const sim::ImageRun& boot = report.images[0];
  const sim::ImageRun& smram = report.images[1];
  EXPECT_EQ(boot.name, "SmmProbe");
  EXPECT_FALSE(boot.smramCopy);
  EXPECT_EQ(boot.phase, "dxe");
  EXPECT_EQ(boot.status, EFI_SUCCESS);
  EXPECT_EQ(smram.name, "SmmProbe");
  EXPECT_TRUE(smram.smramCopy);
  EXPECT_EQ(smram.phase, "smm-init");
  EXPECT_EQ(smram.status, EFI_SUCCESS);
  EXPECT_NE(smram.base, boot.base);  // a second, independent copy
  // The SMM initialisation ran inside the boot-time copy's entry.
  EXPECT_EQ(boot.postCodes, (std::vector<uint8_t>{0x5A}));
}

// Every boot-script entry is listed under the image that wrote it, the SMRAM copies' own among
// them (ChipsetSmm's copy writes some as it initialises).
TEST(Board, TheTextReportListsEveryBootScriptEntry) {
  sim::Board board(sim::DefaultBoardConfig(), DELIVERABLE_SIM_IMAGES);
  board.PowerOn(std::nullopt);
  board.Boot();
  const sim::BoardReport report = board.Report();
  const std::string text = sim::ReportToText(report);
  size_t listed = 0;
  // The pattern starts with a newline, so it counts only lines that begin as script entries, not
  // the same words inside a line. Searching again from at + 1 moves past the match just counted.
  for (size_t at = text.find("\n  script   "); at != std::string::npos; at = text.find("\n  script   ", at + 1)) {
    ++listed;
  }
  const size_t fromSmram = static_cast<size_t>(
      std::count_if(report.firmware.bootScript.begin(), report.firmware.bootScript.end(),
                    [](const sim::BootScriptEntry& entry) { return entry.image == "ChipsetSmm (SMM)"; }));
  // Without this check the totals could agree even if no SMRAM copy had written an entry, and the
  // case the test is about would go unseen.
  EXPECT_GT(fromSmram, 0u);
  EXPECT_EQ(listed, report.firmware.bootScript.size()) << text;
}

// Without the SMRAM map (the access protocol's GetCapabilities fails), ChipsetSmm and AhciSmm
// refuse every outside address; each posts 0xE5 for it and the report says so under it.
TEST(Board, AnSmmDriverWithoutTheSmramMapPostsItAndTheReportSaysSo) {
  sim::Board board(sim::DefaultBoardConfig(), DELIVERABLE_SIM_IMAGES);
  board.PowerOn(std::nullopt);
  // Each call to FailCall marks one call by its number, so both 1 and 2 are needed to reach two
  // drivers. They are set before Boot because the drivers make these calls while they are
  // dispatched.
  for (uint64_t nth : {1, 2}) board.firmware().log().FailCall("SmmAccess.GetCapabilities", nth, EFI_DEVICE_ERROR);
  board.Boot();
  const sim::BoardReport report = board.Report();
  std::vector<std::string> posting;
  for (const sim::ImageRun& run : report.images) {
    // An image may post other codes as well, so the code is searched for among them. An SMRAM copy
    // that posted it too would add its name again and fail the exact comparison below.
    if (std::find(run.postCodes.begin(), run.postCodes.end(), 0xE5) != run.postCodes.end()) posting.push_back(run.name);
  }
  EXPECT_EQ(posting, (std::vector<std::string>{"ChipsetSmm", "AhciSmm"}));
  const std::string text = sim::ReportToText(report);
  const std::string line = "  SMRAM map unknown (post code 0xE5): no SMM access protocol answered";
  // The leading newline ties the match to the start of a heading, and "phase dxe" picks the
  // boot-time run rather than the SMRAM copy's.
  const size_t chipset = text.find("\nChipsetSmm (smm, phase dxe)");
  const size_t ahci = text.find("\nAhciSmm (smm, phase dxe)");
  ASSERT_NE(chipset, std::string::npos) << text;
  ASSERT_NE(ahci, std::string::npos) << text;
  EXPECT_NE(text.find(line, chipset), std::string::npos) << text;
  EXPECT_NE(text.find(line, ahci), std::string::npos) << text;
}

TEST(Board, PersistedStateCarriesIntoTheNextBoot) {
  TempDir dir;
  const std::filesystem::path state = dir.path() / "state.json";
  {
    // The inner scope destroys the first board before the second is built, so the state file is
    // all that passes between them.
    sim::Board first(sim::DefaultBoardConfig(), COUNTER_IMAGES);
    first.PowerOn(state);  // no file yet: factory state
    first.Boot();
    first.SaveState(state);
  }
  sim::Board second(sim::DefaultBoardConfig(), COUNTER_IMAGES);
  second.PowerOn(state);
  // Read before Boot, so the 2 can only have come from the file. The two images then carry it on
  // to 3 and 4, which the post codes show.
  EXPECT_EQ(BootCount(second), 2u);
  EXPECT_TRUE(second.Report().firmware.variableChanges.empty());  // loading is not the images' doing
  second.Boot();
  EXPECT_EQ(second.Report().postCodes, (std::vector<uint8_t>{0x03, 0x04}));
}

TEST(Board, FactoryStateComesFromTheBoardConfig) {
  sim::BoardConfig config;
  // The default fills the CMOS bytes that have no entry of their own: 0x8230 reads 0x5A, while
  // 0x82B8 keeps its explicit 0x12.
  config.cmosDefault = 0x5A;
  config.cmos[0x82B8] = 0x12;
  config.variables.push_back({u"BootCount",
                              kBootCounterGuid,
                              EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                              {0x10, 0, 0, 0}});
  sim::Board board(config, COUNTER_IMAGES);
  board.PowerOn(std::nullopt);
  EXPECT_EQ(board.firmware().cmos().Read(0x82B8), 0x12);
  EXPECT_EQ(board.firmware().cmos().Read(0x8230), 0x5A);
  board.DispatchImages();
  // The variable's four bytes hold 0x10, low byte first, so the two images count on to 0x11 and
  // 0x12 instead of starting at 1.
  EXPECT_EQ(board.Report().postCodes, (std::vector<uint8_t>{0x11, 0x12}));
  // Only the images' writes are reported, not the factory set-up.
  EXPECT_EQ(board.Report().firmware.variableChanges.size(), 2u);
}

TEST(Board, WatchdogStopsAnImageThatNeverReturns) {
  sim::BoardConfig config;
  config.watchdogNs = 2'000'000;  // 2 simulated ms: about 2000 port reads
  sim::Board board(config, SPIN_IMAGES);
  board.PowerOn(std::nullopt);
  try {
    board.Boot();
    FAIL() << "the spinning image returned";
  } catch (const sim::WatchdogStop& stop) {
    // rfind with position 0 can match only at the start, so this is a prefix test. The message
    // must also name the port the image was reading when it was stopped.
    EXPECT_EQ(std::string(stop.what()).rfind("watchdog:", 0), 0u) << stop.what();
    EXPECT_NE(std::string(stop.what()).find("io 0x0061"), std::string::npos) << stop.what();
  }
  // The interrupted run stays in the list, flagged as stopped and not as completed, and Report
  // still works after the exception.
  ASSERT_EQ(board.runs().size(), 1u);
  EXPECT_TRUE(board.runs()[0].stoppedByWatchdog);
  EXPECT_FALSE(board.runs()[0].completed);
  sim::BoardReport report = board.Report();
  ASSERT_TRUE(report.watchdog.has_value());
  // Strictly greater, because the stop comes once simulated time has passed the limit, not on
  // reaching it.
  EXPECT_GT(report.simulatedNs, config.watchdogNs);
  // A stopped board runs nothing more.
  EXPECT_THROW(board.RunGuarded([] {}), sim::WatchdogStop);
}

TEST(Board, RefusesInputItCannotRun) {
  TempDir dir;
  EXPECT_THROW(sim::Board(sim::DefaultBoardConfig(), dir.path() / "missing"), sim::BoardInputError);
  sim::BoardConfig config;
  // The first name is valid, so the refusal must come from the second. It is thrown by the
  // constructor, before any image could run.
  config.dispatchOrder = {"BootCounter", "NoSuchImage"};
  EXPECT_THROW(sim::Board(config, COUNTER_IMAGES), sim::BoardInputError);

  const std::filesystem::path garbage = dir.Write("state.json", "{ not json");
  sim::Board board(sim::DefaultBoardConfig(), COUNTER_IMAGES);
  // Unlike a state file that does not exist, which means factory state, one that cannot be parsed
  // is an error. It shows up at PowerOn, where the path is first given.
  EXPECT_THROW(board.PowerOn(garbage), sim::BoardInputError);
}

}  // namespace
