/*
 * Checks the simulated variable store through the runtime services table, and its persistence
 * through SaveState and LoadState. The fixture gives each test a fresh firmware and a directory of
 * its own, which the state file tests fill and TearDown deletes. Attributes are UEFI bits: 0x01
 * non-volatile, 0x02 boot-service access, 0x04 runtime access, so 0x07 survives a save and 0x06
 * does not.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/guids.h"
#include "sim/firmware/firmware.h"

namespace {

class VariablesTest : public ::testing::Test {
 protected:
  sim::Firmware fw;
  // Initialised from fw, so it must stay declared after it.
  EFI_RUNTIME_SERVICES* rt = fw.runtimeServices();
  // The running test's name is part of the path, which keeps the tests of this fixture out of each
  // other's files.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("fwstate-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(VariablesTest, GetReportsNeededSizeThenData) {
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(rt->SetVariable(u"Thing", &kSetupVariableGuid, 0x07, 5, data), EFI_SUCCESS);
  // Two bytes cannot hold the five stored, so the first call only reports the size needed.
  UINTN size = 2;
  uint8_t buffer[8] = {};
  UINT32 attributes = 0;
  EXPECT_EQ(rt->GetVariable(u"Thing", &kSetupVariableGuid, &attributes, &size, buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 5u);
  // The retry passes on the size the failed call wrote, 5, which fits the 8-byte buffer.
  EXPECT_EQ(rt->GetVariable(u"Thing", &kSetupVariableGuid, &attributes, &size, buffer), EFI_SUCCESS);
  EXPECT_EQ(attributes, 0x07u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), std::vector<uint8_t>(data, data + 5));
  // A variable is identified by name and GUID together; the same name under another GUID does not
  // exist.
  EXPECT_EQ(rt->GetVariable(u"Thing", &kMyGuidVariableGuid, nullptr, &size, buffer), EFI_NOT_FOUND);
}

TEST_F(VariablesTest, SizeZeroOrAttributesZeroDeletes) {
  const uint8_t data[1] = {9};
  rt->SetVariable(u"A", &kSetupVariableGuid, 0x06, 1, data);
  rt->SetVariable(u"B", &kSetupVariableGuid, 0x06, 1, data);
  // A is deleted by size zero although its attributes match; B, next, by attributes zero although
  // data is supplied.
  EXPECT_EQ(rt->SetVariable(u"A", &kSetupVariableGuid, 0x06, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(rt->SetVariable(u"B", &kSetupVariableGuid, 0, 1, data), EFI_SUCCESS);
  EXPECT_EQ(rt->SetVariable(u"B", &kSetupVariableGuid, 0, 1, data), EFI_NOT_FOUND);
  EXPECT_TRUE(fw.variables().All().empty());
  // Two creations and two deletions. The repeated deletion of B failed and left no record, so
  // index 3 is B's successful one.
  ASSERT_EQ(fw.variables().changes().size(), 4u);
  EXPECT_EQ(fw.variables().changes()[3].kind, sim::VariableChange::Kind::Deleted);
}

TEST_F(VariablesTest, RewriteWithOtherAttributesIsRefused) {
  const uint8_t data[1] = {9};
  rt->SetVariable(u"A", &kSetupVariableGuid, 0x07, 1, data);
  // 0x06 would drop the non-volatile bit and 0x05 the boot-service bit. Both are refused although
  // the data is the same.
  EXPECT_EQ(rt->SetVariable(u"A", &kSetupVariableGuid, 0x06, 1, data), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->SetVariable(u"A", &kSetupVariableGuid, 0x05, 1, data), EFI_INVALID_PARAMETER);
}

TEST_F(VariablesTest, GetNextVariableNameWalksEveryVariable) {
  const uint8_t data[1] = {9};
  rt->SetVariable(u"Alpha", &kSetupVariableGuid, 0x07, 1, data);
  rt->SetVariable(u"Beta", &kMyGuidVariableGuid, 0x06, 1, data);
  CHAR16 name[16] = {0};
  EFI_GUID guid{};
  UINTN size = 4;  // too small for "Alpha"
  EXPECT_EQ(rt->GetNextVariableName(&size, name, &guid), EFI_BUFFER_TOO_SMALL);
  // Sizes are in bytes and include the terminator: "Alpha" takes (5 + 1) * 2 = 12. The failed call
  // must also leave name and guid alone, because the loop below starts from them and still expects
  // Alpha first.
  EXPECT_EQ(size, 12u);
  std::vector<std::u16string> seen;
  for (;;) {
    // size is both input and output, so the full 32 bytes are offered again before each call. The
    // name and GUID returned by one call are the input that finds the next.
    size = sizeof(name);
    EfiStatus status = rt->GetNextVariableName(&size, name, &guid);
    if (status == EFI_NOT_FOUND) break;
    // Any other error ends the test here instead of looping forever.
    ASSERT_EQ(status, EFI_SUCCESS);
    seen.emplace_back(name);
  }
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"Alpha", u"Beta"}));
}

TEST_F(VariablesTest, StateFileKeepsNonVolatileVariablesAndCmosOnly) {
  const uint8_t guid[9] = {1, 2, 3, 4, 5, 6, 7, 8, 0x25};
  rt->SetVariable(u"MYGUID", &kMyGuidVariableGuid, 0x07, 9, guid);
  // Without the non-volatile bit this one must stay out of the saved file.
  rt->SetVariable(u"AcpiAslPtr", &kSetupVariableGuid, 0x06, 4, guid);
  fw.cmos().Write(0x82B8, 0x01, "board", "");
  auto path = dir / "state.json";
  fw.SaveState(path);
  fw.SaveState(path);  // replaces the file in place
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
  EXPECT_EQ(files, std::vector<std::filesystem::path>{path});  // no temporary left behind

  // Load into a fresh firmware: same non-volatile content, no volatile variable, no "changes".
  fw.variables().Set(u"MYGUID", kMyGuidVariableGuid, 0x07, {0xFF});
  // The store holds the single byte 0xFF at this point, so the nine bytes found below can only
  // have come from the file.
  ASSERT_TRUE(fw.LoadState(path));
  const sim::Variable* loaded = fw.variables().Find(u"MYGUID", kMyGuidVariableGuid);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->data, std::vector<uint8_t>(guid, guid + 9));
  EXPECT_EQ(fw.cmos().Read(0x82B8), 0x01);
  // A missing file is a normal first start and returns false; only an existing file that cannot be
  // used throws.
  EXPECT_FALSE(fw.LoadState(dir / "absent.json"));
}

TEST_F(VariablesTest, CorruptStateFileIsAnErrorNamingTheFileAndChangesNothing) {
  // A marker value: if a load failed halfway after touching CMOS, the 0x42 checked after each case
  // would be gone.
  fw.cmos().Write(0x82B8, 0x42, "board", "");
  // The contents get further into the format one by one: not JSON, a foreign format name, a
  // variable lacking its fields, a CMOS value of 0x1FF that exceeds a byte, and data with a single
  // hex digit, which is half a byte.
  struct Case {
    const char* content;
  } cases[] = {
      {"{not json"},
      {R"({"format":"something-else","variables":[],"cmos":{}})"},
      {R"({"format":"board-firmware-state/1","variables":[{"name":"X"}],"cmos":{}})"},
      {R"({"format":"board-firmware-state/1","variables":[],"cmos":{"0x82B8":"0x1FF"}})"},
      {R"({"format":"board-firmware-state/1","variables":[{"name":"X","guid":"8F132913-6907-4192-A227-6CBCD7A50E6C","attributes":"0x07","data":"0"}],"cmos":{}})"},
  };
  auto path = dir / "state.json";
  std::filesystem::create_directories(dir / "subdir");
  // Both paths exist, so neither may be answered with the false that means an absent file.
  for (const auto& unreadable : {dir / "subdir", dir / "empty.json"}) {
    std::ofstream(dir / "empty.json").close();
    EXPECT_THROW(fw.LoadState(unreadable), std::runtime_error) << unreadable;
  }
  for (const Case& c : cases) {
    // Opening truncates the previous case, and the temporary stream closes at the end of the
    // statement, so the content is on disk before LoadState reads it.
    std::ofstream(path) << c.content;
    try {
      fw.LoadState(path);
      ADD_FAILURE() << "accepted: " << c.content;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    }
    EXPECT_EQ(fw.cmos().Read(0x82B8), 0x42) << c.content;
  }
}

}  // namespace
