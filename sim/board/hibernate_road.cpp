/*
 * Takes one board through its boot, the OS's store and the S4 entry, then the board the hook
 * returns through the resume boot, filling one Hibernation on the way. The order of steps matters,
 * because the same CMOS token is sampled on both sides of the S4 entry and of the resume boot. A
 * component or address that is not found leaves its result fields at their defaults.
 */
#include "sim/board/hibernate_road.h"

#include <cstring>

#include "platform/guids.h"
#include "sim/board/smi_handlers.h"
#include "sim/outside/acpi_tables.h"
#include "sim/outside/resume_selector.h"

namespace sim {
namespace {

constexpr char16_t kAreaVariableName[] = u"AcpiAslPtr";

std::optional<uint64_t> AreaAddress(Firmware& firmware) {
  const Variable* variable = firmware.variables().Find(kAreaVariableName, kSetupVariableGuid);
  // A variable of another size counts as absent, so the copy below reads exactly eight bytes.
  if (variable == nullptr || variable->data.size() != 8) return std::nullopt;
  uint64_t address;
  std::memcpy(&address, variable->data.data(), sizeof address);
  return address;
}

}  // namespace

Hibernation RunHibernation(Board& board, uint16_t osYear, uint8_t sleepState,
                           const PowerOffAfterS4Hook& powerOffAfterS4) {
  Hibernation result;
  board.Boot();
  result.areaAddress = AreaAddress(board.firmware());
  if (AcpiTables* acpi = board.FindComponent<AcpiTables>()) {
    const std::span<const uint8_t> osDsdt = acpi->OsDsdt();
    // Compares addresses, not contents: an identical copy elsewhere gives false.
    result.osReadsListedDsdt = osDsdt.data() == acpi->dsdt();
    OsHibernateStore store = StoreHibernateRequest(board.bus(), osDsdt, osYear, sleepState);
    result.region = store.region;
    result.stored = store.stored;
  }
  // The address comes from a variable, so it is dereferenced only when the pool owns it.
  if (result.areaAddress && board.firmware().pool().Owns(reinterpret_cast<void*>(*result.areaAddress))) {
    const auto* area = reinterpret_cast<const uint8_t*>(*result.areaAddress);
    result.areaAfterStore.assign(area, area + 3);
  }
  result.flagBeforeEntry = board.firmware().cmos().Read(kHibernateFlagToken);
  result.s4Handlers = SleepEntryHandlers(board.smm(), SxS4);
  EnterS4(board);
  result.flagAfterEntry = board.firmware().cmos().Read(kHibernateFlagToken);

  Board& next = powerOffAfterS4();
  // Read before Boot, so it shows the flag before this boot's firmware can change it.
  result.flagAtResumeBoot = next.firmware().cmos().Read(kHibernateFlagToken);
  next.Boot();
  if (const ResumeSelectorDriver* selector = next.FindComponent<ResumeSelectorDriver>()) {
    result.selectorInstalled = selector->installed();
    result.selectorBefore = selector->guidAtInstall();
    result.selectorAfter = selector->guid();
  }
  result.flagAfterReadyToBoot = next.firmware().cmos().Read(kHibernateFlagToken);
  return result;
}

}  // namespace sim
