// The image loader against the probe fixture: relocation at whatever address the memory comes
// from, independent copies, the host-bus pointer, and refusal of damaged files.
#include "sim/loader/image_loader.h"

#include <gtest/gtest.h>

#include "tests/sim/loader/probe_image.h"

namespace {

// A boot-services table with the one slot the probe calls; it keeps what was installed.
probe::Record* gInstalledRecord = nullptr;
// These are globals because a table slot is a plain function pointer and cannot carry the fixture
// along.
EFI_HANDLE gInstalledOnHandle = nullptr;

// Stands in for InstallProtocolInterface: it creates no handle and checks nothing, it only notes
// the handle and the interface pointer. EFIAPI must match the slot's calling convention, as the
// call comes from inside the loaded image.
EfiStatus EFIAPI RecordInstall(EFI_HANDLE* Handle, const EFI_GUID*, EFI_INTERFACE_TYPE, void* Interface) {
  gInstalledOnHandle = *Handle;
  gInstalledRecord = static_cast<probe::Record*>(Interface);
  return EFI_SUCCESS;
}

// Builds the smallest system table the probe can run against. The remaining boot service slots are
// zero, so a probe that started using another service would call through a null pointer until its
// slot is filled here.
class LoaderTest : public ::testing::Test {
 protected:
  LoaderTest() {
    bootServices_.InstallProtocolInterface = RecordInstall;
    systemTable_.BootServices = &bootServices_;
  }

  probe::Record* RunEntry(const sim::LoadedImage& image) {
    // Cleared first, so an entry point that installs nothing returns null and not the record of an
    // earlier run.
    gInstalledRecord = nullptr;
    // 0x1234 is only a marker. The stub stores it without dereferencing it, and the check below
    // shows the probe passed on the handle it was given.
    EfiStatus status = image.entry(reinterpret_cast<EFI_HANDLE>(0x1234), &systemTable_);
    EXPECT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(gInstalledOnHandle, reinterpret_cast<EFI_HANDLE>(0x1234));
    return gInstalledRecord;
  }

  EFI_BOOT_SERVICES bootServices_{};
  EFI_SYSTEM_TABLE systemTable_{};
  sim::LowMemoryPages pages_;
};

TEST_F(LoaderTest, RelocatedCopiesWorkAtTheirOwnAddressesWithTheirOwnGlobals) {
  const std::vector<uint8_t> file = probe::ReadProbe("sim");
  HostBus busA{}, busB{};
  // Both copies come from the same bytes but get their own memory and their own bus, so anything
  // they share would show up below.
  sim::LoadedImage a = sim::LoadPeImage(file, pages_.Provider(), {"ProbeA", &busA});
  sim::LoadedImage b = sim::LoadPeImage(file, pages_.Provider(), {"ProbeB", &busB});
  ASSERT_NE(a.base, b.base);
  EXPECT_EQ(a.subsystem, sim::kPeSubsystemEfiBootServiceDriver);

  probe::Record* recordA = RunEntry(a);
  // A runs twice and B once. Separate globals give entry counts of 2 and 1; a shared counter would
  // have reached 3. recordA was fetched after the first run but points into the image, so it shows
  // the later count as well.
  RunEntry(a);
  probe::Record* recordB = RunEntry(b);
  for (auto [image, record, bus, entries] : {std::tuple{&a, recordA, &busA, 2u}, std::tuple{&b, recordB, &busB, 1u}}) {
    ASSERT_NE(record, nullptr);
    // The record and its pointers live inside the copy they came from.
    EXPECT_GE(reinterpret_cast<uint8_t*>(record), image->base);
    EXPECT_LT(reinterpret_cast<uint8_t*>(record), image->base + image->size);
    // The record holds a pointer to itself. It matches only if the address was relocated to where
    // this copy really lies.
    EXPECT_EQ(record->Self, record);
    EXPECT_GE(reinterpret_cast<const uint8_t*>(record->Name), image->base);
    EXPECT_LT(reinterpret_cast<const uint8_t*>(record->Name), image->base + image->size);
    EXPECT_STREQ(record->Name, "probe");
    EXPECT_EQ(record->EntryCount, entries);
    // The probe noted the bus while its entry point ran, so the loader must fill the slot before
    // calling code can enter the image.
    EXPECT_EQ(record->BusSeenAtEntry, bus);
    EXPECT_EQ(*image->hostBusSlot, bus);
  }
}

TEST_F(LoaderTest, LoadsIntoMemoryFromAnyProvider) {
  // A caller-owned arena (as the SMM foundation's SMRAM is) instead of the default pages.
  uint8_t* arena = pages_.Allocate(64 * 4096);
  size_t used = 0;
  auto fromArena = [&](size_t bytes) {
    uint8_t* at = arena + used;
    // Rounds up to whole pages so that the next piece starts on a page boundary: 5000 bytes
    // advance used by 8192, and exactly 4096 by 4096.
    used += (bytes + 4095) & ~size_t{4095};
    return at;
  };
  HostBus bus{};
  sim::LoadedImage image = sim::LoadPeImage(probe::ReadProbe("sim"), fromArena, {"Probe", &bus});
  // The first piece starts at offset 0, so an equal base proves the loader used the given provider
  // and not memory of its own.
  EXPECT_EQ(image.base, arena);
  probe::Record* record = RunEntry(image);
  EXPECT_EQ(record->Self, record);
  EXPECT_EQ(record->BusSeenAtEntry, &bus);
}

TEST_F(LoaderTest, RefusesAFirmwareImageWhereASimulatorImageIsNeeded) {
  HostBus bus{};
  EXPECT_THROW(
      {
        try {
          sim::LoadPeImage(probe::ReadProbe("metal"), pages_.Provider(), {"Probe", &bus});
        } catch (const sim::ImageFormatError& error) {
          // The whole text is compared, including the "Probe: " prefix taken from the name passed
          // to the loader.
          EXPECT_STREQ(error.what(), "Probe: not a simulator image (it exports no gHostBus)");
          // Thrown again so that EXPECT_THROW sees it. The inner handler checks the message, the
          // outer macro the type, and a load that succeeds fails the test too.
          throw;
        }
      },
      sim::ImageFormatError);
}

// One way to spoil a good probe file. The edits range from cutting the file short to changing a
// single header field, and message is the part of the loader's error that identifies the fault.
struct Damage {
  const char* what;
  void (*apply)(std::vector<uint8_t>& file);
  const char* message;  // a part of the expected error message
};

// Lets GoogleTest show the case name when a parameter is printed.
void PrintTo(const Damage& value, std::ostream* out) {
  *out << value.what;
}

// The file offset of the first base-relocation block, found through the section table.
size_t FirstRelocationBlock(const std::vector<uint8_t>& file) {
  sim::PeImage image = sim::ParsePeImage(file);
  probe::HeaderOffsets at = probe::FindHeaders(file);
  // Data directory 5 is the base relocation table. A block there starts with a page RVA at +0 and
  // its size at +4, and its 16-bit entries begin at +8. The damages below use these offsets: the
  // entry 0x3010 is type 3 in the top four bits with page offset 0x010.
  uint32_t rva = probe::Read32(file, at.dataDirectory(5));
  for (const sim::PeSection& section : image.sections) {
    // Turns an RVA into a file offset. With a section at RVA 0x5000 stored at 0x2400, for example,
    // RVA 0x5010 gives 0x2410.
    if (section.contains(rva)) return section.rawOffset + (rva - section.virtualAddress);
  }
  // Recorded as a failure so that the 0 returned next cannot pass for a real offset.
  ADD_FAILURE() << "probe has no relocation block";
  return 0;
}

// clang-format off
const Damage kDamages[] = {
    {"empty file", [](std::vector<uint8_t>& f) { f.clear(); }, "no MZ header"},
    {"text file", [](std::vector<uint8_t>& f) { f.assign(200, 'x'); }, "no MZ header"},
    {"cut inside the headers", [](std::vector<uint8_t>& f) { f.resize(0x90); }, "truncated image"},
    {"cut inside the sections", [](std::vector<uint8_t>& f) { f.resize(f.size() - 600); },
     "beyond the end of the"},
    {"PE signature", [](std::vector<uint8_t>& f) { f[probe::FindHeaders(f).coff - 4] = 'N'; },
     "no PE signature"},
    {"machine", [](std::vector<uint8_t>& f) { probe::Write16(f, probe::FindHeaders(f).coff, 0x14C); },
     "not an x86-64 image: machine 0x14C"},
    {"magic", [](std::vector<uint8_t>& f) { probe::Write16(f, probe::FindHeaders(f).optional, 0x10B); },
     "not a PE32+ image"},
    {"entry point", [](std::vector<uint8_t>& f) { probe::Write32(f, probe::FindHeaders(f).optional + 16, 0x7FFFFFF0); },
     "entry point RVA 0x7FFFFFF0 lies outside the image"},
    {"section data beyond the file",
     [](std::vector<uint8_t>& f) { probe::Write32(f, probe::FindHeaders(f).section(0) + 20, 0x7FFFF000); },
     "section .text data"},
    {"section beyond the image",
     [](std::vector<uint8_t>& f) { probe::Write32(f, probe::FindHeaders(f).section(0) + 12, 0x7FFFF000); },
     "lies outside the image"},
    {"relocation page beyond the image",
     [](std::vector<uint8_t>& f) { probe::Write32(f, FirstRelocationBlock(f), 0x7FFFF000); },
     "base relocation at RVA 0x7FFFF"},
    {"relocation of a 32-bit type",
     [](std::vector<uint8_t>& f) { probe::Write16(f, FirstRelocationBlock(f) + 8, 0x3010); },
     "base relocation of type 3"},
    {"relocations stripped",
     [](std::vector<uint8_t>& f) { f[probe::FindHeaders(f).coff + 18] |= sim::kPeFileRelocsStripped; },
     "base relocations were stripped, so it loads only at its preferred base"},
    {"host bus export misaligned",
     [](std::vector<uint8_t>& f) {
       size_t slot = probe::HostBusExportAddress(f);
       // The RVA stays in the same writable section, so this reaches the alignment check and not
       // the section check that the next case aims at.
       probe::Write32(f, slot, probe::Read32(f, slot) - 4);  // still inside .data
     },
     "exported gHostBus is not aligned to 8 bytes"},
    {"host bus export outside every section",
     [](std::vector<uint8_t>& f) { probe::Write32(f, probe::HostBusExportAddress(f), 0x10); },  // the headers
     "exported gHostBus is not in a writable section"},
    {"relocation block size",
     [](std::vector<uint8_t>& f) { probe::Write32(f, FirstRelocationBlock(f) + 4, 0x7FFFFFFE); },
     "invalid size"},
};
// clang-format on

class DamagedImageTest : public LoaderTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedImageTest, IsRefusedWithAMessageNamingTheFault) {
  std::vector<uint8_t> file = probe::ReadProbe("sim");
  // file is this test's own copy, so one damage never carries over into the next case.
  GetParam().apply(file);
  HostBus bus{};
  try {
    sim::LoadPeImage(file, pages_.Provider(), {"Probe", &bus});
    // Reached only if the loader accepted the file. An exception of another type is not caught
    // below, and GoogleTest reports it as a failure too.
    FAIL() << "a damaged image (" << GetParam().what << ") was loaded";
  } catch (const sim::ImageFormatError& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
    // rfind with position 0 can match only at the very start, so this demands the image name as a
    // prefix.
    EXPECT_EQ(std::string(error.what()).rfind("Probe: ", 0), 0u) << error.what();
  }
}

// Names the cases as GoogleTest requires, without spaces or hyphens: "relocation of a 32-bit type"
// becomes "relocationofa32bittype". The results must stay distinct.
INSTANTIATE_TEST_SUITE_P(Loader, DamagedImageTest, ::testing::ValuesIn(kDamages), [](const auto& info) {
  std::string name;
  for (const char* c = info.param.what; *c; ++c) {
    // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
});

}  // namespace
