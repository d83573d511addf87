// The board dispatching the deliverables from their volume (images/BoardDriversSim.fv): the
// order the expressions give, a driver left waiting when a protocol it needs is gone, and a file
// whose checksum fails.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/guids.h"
#include "sim/board/board.h"
#include "sim/fv/driver_volume.h"
#include "sim/loader/image_check.h"
#include "sim/loader/pe_image.h"
#include "tests/support/temp_dir.h"

namespace {

using State = sim::DispatchOutcome::State;

// Waiting and refused outcomes are left out and the rest keep the board's dispatch order, so the
// result can be compared both for its order and for its size.
std::vector<std::string> Dispatched(const sim::Board& board) {
  std::vector<std::string> names;
  for (const sim::DispatchOutcome& outcome : board.dispatch()) {
    if (outcome.state == State::kDispatched) names.push_back(outcome.name);
  }
  return names;
}

// A name without an outcome throws, so a misspelt or vanished driver fails the test by its name
// instead of handing back a null to check.
const sim::DispatchOutcome& OutcomeOf(const sim::Board& board, const std::string& name) {
  for (const sim::DispatchOutcome& outcome : board.dispatch()) {
    if (outcome.name == name) return outcome;
  }
  throw std::logic_error("no outcome for " + name);
}

TEST(VolumeDispatch, TheExpressionsGiveTheDeclaredOrderOnTheDefaultBoard) {
  // The expected order is read from the deliverable list, so adding or moving a deliverable there
  // needs no change here.
  std::vector<std::string> declared;
  for (const sim::Deliverable& deliverable : sim::ReadDeliverableList(DELIVERABLE_LIST)) {
    declared.push_back(deliverable.name);
  }
  sim::Board board(sim::DefaultBoardConfig(), DELIVERABLE_SIM_VOLUME);
  board.PowerOn(std::nullopt);
  board.DispatchImages();
  EXPECT_EQ(Dispatched(board), declared);
  // The outcomes tell what the dispatcher decided, the runs tell which images were entered; the
  // two are compared with the list separately.
  std::vector<std::string> runs;
  for (const sim::ImageRun& run : board.runs()) runs.push_back(run.name);
  EXPECT_EQ(runs, declared);
}

TEST(VolumeDispatch, ADriverWhoseProtocolIsMissingWaitsAndSaysForWhat) {
  sim::Board board(sim::DefaultBoardConfig(), DELIVERABLE_SIM_VOLUME);
  board.PowerOn(std::nullopt);
  // The platform's ACPI support goes away before dispatch: AslBridgeDxe cannot publish its area.
  std::vector<EFI_HANDLE> handles;
  // Removing a protocol takes its handle and its interface pointer, so both are looked up first.
  // This has to sit between PowerOn and DispatchImages, and the assertion guards the use of
  // handles[0].
  ASSERT_EQ(board.firmware().protocols().LocateHandles(ByProtocol, &kAcpiSupportProtocolGuid, nullptr, &handles),
            EFI_SUCCESS);
  void* acpi = nullptr;
  board.firmware().protocols().HandleProtocol(handles[0], kAcpiSupportProtocolGuid, &acpi);
  ASSERT_EQ(board.firmware().protocols().Uninstall(handles[0], kAcpiSupportProtocolGuid, acpi), EFI_SUCCESS);
  board.DispatchImages();
  // One missing protocol holds back one driver: the other eight still run.
  EXPECT_EQ(Dispatched(board).size(), 8u);
  const sim::DispatchOutcome& asl = OutcomeOf(board, "AslBridgeDxe");
  EXPECT_EQ(asl.state, State::kWaiting);
  EXPECT_EQ(asl.reason, "waits for AcpiSupport");
  EXPECT_EQ(asl.expression, "PUSH AcpiSupport END");
}

TEST(VolumeDispatch, AFileWhoseChecksumFailsIsRefusedAndTheOthersRun) {
  sim::VolumeContents volume = sim::ReadFirmwareVolume(sim::ReadImageFile(DELIVERABLE_SIM_VOLUME));
  std::vector<uint8_t> bytes = sim::ReadImageFile(DELIVERABLE_SIM_VOLUME);
  // The section offset is used as an index into the bytes of the whole volume, and at() throws if
  // the volume has fewer files or sections than this test expects.
  const sim::VolumeFile& victim = volume.files.at(3);
  bytes[victim.sections.at(1).offset + 0x40] ^= 0x01;  // one bit of the PE32 section
  test_support::TempDir dir;
  const std::string damaged = dir.path() / "damaged.fv";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the board opens the file.
  std::ofstream(damaged, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  sim::Board board(sim::DefaultBoardConfig(), damaged);
  board.PowerOn(std::nullopt);
  board.DispatchImages();
  EXPECT_EQ(Dispatched(board).size(), 8u);
  // The refused file is looked for at the end of the outcomes, although the damaged one is the
  // fourth in the volume.
  const sim::DispatchOutcome& refused = board.dispatch().back();
  EXPECT_EQ(refused.state, State::kRefused);
  EXPECT_EQ(refused.reason, "file checksum fails");
}

}  // namespace
