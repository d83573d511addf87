// The AML search and package length over arbitrary byte streams, and AslBridgeDxe's S4NV patch
// over a DSDT built from them. Input: an object-kind code, a name of up to four characters, then
// the AML. The stream sits in a buffer of exactly its size, so a read past its end faults; a
// declaration found lies inside the stream; the patch changes at most the four offset bytes of
// the region's 32-bit constant, inside the table, and nothing when it publishes no area.
#include <algorithm>
#include <cstring>
#include <string>

#include "acpi_bridge/aml_search.h"
#include "acpi_bridge/shared_area.h"
#include "fuzz_world.h"
#include "sim/outside/acpi_tables.h"

namespace {

constexpr size_t kHeaderBytes = sizeof(EFI_ACPI_DESCRIPTION_HEADER);

void CheckSearch(const std::vector<uint8_t>& stream, const char* name, UINT32 kind) {
  const UINT8* start = stream.data();
  const UINT8* end = start + stream.size();
  AmlObjectRef ref{};
  if (EfiError(FindAmlObject(start, end, name, kind, &ref))) return;
  if (ref.Object < start || ref.NameString < ref.Object || ref.Data > end + 6 || ref.NameString + 4 > end ||
      ref.Kind != kind) {
    fuzz::Finding("a declaration found outside the stream");
  }
}

void CheckPatch(const std::vector<uint8_t>& aml) {
  std::vector<uint8_t> dsdt(kHeaderBytes, 0);
  std::memcpy(dsdt.data(), "DSDT", 4);
  const uint32_t length = static_cast<uint32_t>(kHeaderBytes + aml.size());
  std::memcpy(dsdt.data() + 4, &length, 4);
  dsdt.insert(dsdt.end(), aml.begin(), aml.end());

  sim::Firmware firmware(sim::FirmwareOptions{.poolBytes = fuzz::kWorldPoolBytes});
  sim::AcpiOptions options;
  options.dsdtName = "fuzz";
  options.dsdtBytes = dsdt;
  sim::AcpiTables tables(firmware, options);
  tables.Install(firmware);
  gDriverTables = DriverTables{};
  CaptureDriverTables(nullptr, firmware.systemTable());
  const UINT64 area = PublishAslSharedArea(kAslSharedRegionName, sizeof(AslSharedArea));

  const std::span<const uint8_t> now = tables.DsdtInMemory();
  std::vector<size_t> changed;
  for (size_t i = 0; i < dsdt.size(); ++i) {
    if (now[i] != dsdt[i]) changed.push_back(i);
  }
  if (area == 0) {
    if (!changed.empty()) fuzz::Finding("the DSDT changed although no area was published");
    return;
  }
  // The patch lies where the search finds the region in the table as it was: the four bytes of
  // its offset constant, inside the table.
  AmlObjectRef region{};
  if (EfiError(FindAmlObject(dsdt.data() + kHeaderBytes, dsdt.data() + dsdt.size(), kAslSharedRegionName,
                             kAmlOperationRegion, &region))) {
    fuzz::Finding("an area was published for a DSDT without the region");
  }
  const size_t at = static_cast<size_t>(region.Data - dsdt.data()) + 2;
  const uint32_t low = static_cast<uint32_t>(area);
  if (at + 4 > dsdt.size() || std::memcmp(now.data() + at, &low, 4) != 0) {
    fuzz::Finding("the region's offset does not name the published area");
  }
  for (size_t i : changed) {
    if (i < at || i >= at + 4) fuzz::Finding("the patch changed a byte beside the region's offset");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader input(data, size);
  const UINT32 kind = input.Byte() % 11;  // every known kind, 2 and unknown codes
  char name[5] = {};
  const std::vector<uint8_t> chars = input.Bytes(4);
  std::copy(chars.begin(), chars.end(), name);
  const std::vector<uint8_t> stream = input.Rest();
  CheckSearch(stream, name, kind);
  CheckSearch(stream, kAslSharedRegionName, kAmlOperationRegion);
  if (std::search(stream.begin(), stream.end(), kAslSharedRegionName, kAslSharedRegionName + 4) != stream.end()) {
    CheckPatch(stream);
  }
  return 0;
}
