// The operating system's ACPI code, as far as the hibernate handshake needs it: it reads the
// DSDT the FACP names (X_DSDT, else DSDT), finds the declaration of the operation region S4NV
// in the AML, and stores the OS's year and the target sleep state into the region through the
// fields the DSDT declares over it (OsYear: 16 bits at offset 0, SleepState: 8 bits at 2).
//
// The AML is read on its own terms: a forward walk for the OperationRegion opcode (5B 80), its
// full name string (root and parent prefixes, dual and multi-segment paths), then the region
// space, offset and length as integer constants.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace sim {

class Bus;

struct AmlRegionDeclaration {
  size_t at = 0;        // table offset of the 5B prefix
  uint8_t space = 0;    // 0: SystemMemory
  uint64_t offset = 0;  // the region's address in system memory
  uint64_t length = 0;
};

// The first OperationRegion whose name's last segment is `name` (four characters) in the AML of
// `table` (a whole table, header included, read up to its Length). Declarations whose offset or
// length is not an integer constant are passed over.
std::optional<AmlRegionDeclaration> FindOperationRegion(std::span<const uint8_t> table, const std::string& name);

// The DSDT that the FACP at `facp` names, read from memory up to its Length; empty when the
// FACP names none.
std::span<const uint8_t> DsdtNamedByFacp(const uint8_t* facp);

constexpr uint8_t kAmlSystemMemory = 0x00;
inline constexpr char kHibernateRegionName[] = "S4NV";

struct OsHibernateStore {
  std::optional<AmlRegionDeclaration> region;  // S4NV as the OS found it
  bool stored = false;                         // false: no S4NV region in system memory covering the three bytes
};

// The OS writes its year and the sleep state it is about to enter, on the bus, as its ACPI
// interpreter does when it runs the DSDT's methods.
OsHibernateStore StoreHibernateRequest(Bus& bus, std::span<const uint8_t> dsdt, uint16_t osYear, uint8_t sleepState);

}  // namespace sim
