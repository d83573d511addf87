/*
 * Finds an OperationRegion in a DSDT and stores the hibernate request through it.
 * StoreHibernateRequest asks FindOperationRegion for the declaration, which scans the table bytes
 * and hands each candidate to a fresh AmlReader, then writes to the declared address over the bus.
 * DsdtNamedByFacp supplies such a table by following raw addresses in the process's own memory,
 * whereas the stores go through Bus.
 */
#include "sim/outside/os_acpi.h"

#include <cstring>

#include "sim/bus/bus.h"

namespace sim {
namespace {

constexpr size_t kHeaderBytes = 36;
constexpr size_t kFacpDsdtAt = 40;
constexpr size_t kFacpXDsdtAt = 140;

// Assembles the lowest byte first, so 24 01 00 00 gives 0x124. There is no range check here: the
// caller makes sure that at + count stays within the span and that count is at most 8.
uint64_t Little(std::span<const uint8_t> bytes, size_t at, size_t count) {
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) value |= static_cast<uint64_t>(bytes[at + i]) << (8 * i);
  return value;
}

// A cursor over the AML that refuses to step past the table.
class AmlReader {
 public:
  AmlReader(std::span<const uint8_t> aml, size_t at) : aml_(aml), at_(at) {}
  bool Byte(uint8_t* value) {
    if (at_ >= aml_.size()) return false;
    *value = aml_[at_++];
    return true;
  }
  bool Bytes(size_t count, uint64_t* value) {
    // The subtraction cannot wrap, because at_ starts no further than the end and moves only after
    // a check.
    if (aml_.size() - at_ < count) return false;
    *value = Little(aml_, at_, count);
    at_ += count;
    return true;
  }
  // NameString: {'\' | '^'*} then a NameSeg, DualNamePath, MultiNamePath or NullName; gives
  // the last segment ("" for NullName).
  bool NameString(std::string* lastSegment) {
    uint8_t lead;
    if (!Byte(&lead)) return false;
    if (lead == '\\') {
      if (!Byte(&lead)) return false;
    } else {
      while (lead == '^') {
        if (!Byte(&lead)) return false;
      }
    }
    size_t segments = 1;
    if (lead == 0x00) {
      lastSegment->clear();
      return true;
    }
    if (lead == 0x2E) {
      segments = 2;
    } else if (lead == 0x2F) {
      uint8_t count;
      if (!Byte(&count)) return false;
      segments = count;
    } else {
      --at_;  // the lead byte is the first character of a NameSeg
    }
    // A multi-segment path with a count of zero has to be refused here, since the skip below
    // subtracts one from the count.
    if (segments == 0 || (aml_.size() - at_) / 4 < segments) return false;
    // Skips every segment but the last; a path of three segments moves 8 bytes on.
    at_ += 4 * (segments - 1);
    lastSegment->assign(reinterpret_cast<const char*>(aml_.data() + at_), 4);
    at_ += 4;
    return true;
  }
  // An integer constant: ZeroOp, OneOp, OnesOp, or a Byte/Word/DWord/QWord prefix and its value.
  bool Integer(uint64_t* value) {
    uint8_t op;
    if (!Byte(&op)) return false;
    switch (op) {
      case 0x00: *value = 0; return true;
      case 0x01: *value = 1; return true;
      case 0xFF: *value = ~uint64_t{0}; return true;
      case 0x0A: return Bytes(1, value);
      case 0x0B: return Bytes(2, value);
      case 0x0C: return Bytes(4, value);
      case 0x0E: return Bytes(8, value);
      default: return false;
    }
  }

 private:
  std::span<const uint8_t> aml_;
  size_t at_;
};

}  // namespace

std::optional<AmlRegionDeclaration> FindOperationRegion(std::span<const uint8_t> table, const std::string& name) {
  if (table.size() < kHeaderBytes) return std::nullopt;
  // A Length larger than the buffer is cut to the buffer; one of 36 or less leaves the loop
  // nothing to scan.
  const size_t length = std::min<size_t>(Little(table, 4, 4), table.size());
  std::span<const uint8_t> aml = table.first(length);
  // This steps byte by byte without parsing the terms between, so 5B 80 may also turn up inside
  // other data. Such a match normally fails on the name or the constants, and the scan resumes one
  // byte further on.
  for (size_t at = kHeaderBytes; at + 1 < aml.size(); ++at) {
    if (aml[at] != 0x5B || aml[at + 1] != 0x80) continue;
    AmlReader reader(aml, at + 2);
    AmlRegionDeclaration declaration;
    declaration.at = at;
    std::string segment;
    if (reader.NameString(&segment) && segment == name && reader.Byte(&declaration.space) &&
        reader.Integer(&declaration.offset) && reader.Integer(&declaration.length)) {
      return declaration;
    }
  }
  return std::nullopt;
}

std::span<const uint8_t> DsdtNamedByFacp(const uint8_t* facp) {
  std::span<const uint8_t> header(facp, kHeaderBytes);
  const uint32_t facpLength = static_cast<uint32_t>(Little(header, 4, 4));
  std::span<const uint8_t> fields(facp, facpLength);
  // The 64-bit field is read only if the FACP reaches its end at byte 148; a shorter table, or a
  // zero there, falls back to the 32-bit field at 40.
  uint64_t address = facpLength >= kFacpXDsdtAt + 8 ? Little(fields, kFacpXDsdtAt, 8) : 0;
  if (address == 0) address = Little(fields, kFacpDsdtAt, 4);
  if (address == 0) return {};
  const auto* dsdt = reinterpret_cast<const uint8_t*>(address);
  return {dsdt, static_cast<size_t>(Little(std::span<const uint8_t>(dsdt, kHeaderBytes), 4, 4))};
}

OsHibernateStore StoreHibernateRequest(Bus& bus, std::span<const uint8_t> dsdt, uint16_t osYear, uint8_t sleepState) {
  OsHibernateStore result;
  result.region = FindOperationRegion(dsdt, kHibernateRegionName);
  // Three bytes are needed because the stores below cover offsets 0 to 2. On refusal a region that
  // was found stays in the result with stored false.
  if (!result.region || result.region->space != kAmlSystemMemory || result.region->length < 3) {
    return result;
  }
  bus.MemWrite(result.region->offset, 2, osYear);
  bus.MemWrite(result.region->offset + 2, 1, sleepState);
  result.stored = true;
  return result;
}

}  // namespace sim
