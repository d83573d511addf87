// UEFI variables with attributes. Non-volatile variables are what the state file keeps.
//
// Rules beyond the plain contract, chosen to match UEFI:
//   - size 0 or attributes without an access bit deletes (EFI_NOT_FOUND when absent);
//   - a variable is rewritten only with its own attributes (else EFI_INVALID_PARAMETER);
//   - runtime access requires boot-service access; attribute bits other than NV/BS/RT are
//     EFI_UNSUPPORTED;
//   - after hand-off to the OS only runtime-access variables are visible or writable;
//   - data of one variable is bounded by kMaxDataSize (EFI_OUT_OF_RESOURCES above it).
// Variables are kept ordered by (name, vendor GUID), which is also GetNextVariableName's order.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/uefi_types.h"
#include "sim/firmware/service_log.h"

namespace sim {

struct Variable {
  std::u16string name;
  EFI_GUID guid{};
  uint32_t attributes = 0;
  std::vector<uint8_t> data;
};

struct VariableChange {
  enum class Kind { Created, Changed, Deleted };
  Kind kind = Kind::Created;
  std::u16string name;
  EFI_GUID guid{};
  uint32_t attributes = 0;
  std::vector<uint8_t> oldData;  // empty when created
  std::vector<uint8_t> newData;  // empty when deleted
  std::string image;
};

class VariableStore {
 public:
  static constexpr size_t kMaxDataSize = 64 * 1024;
  static constexpr uint32_t kKnownAttributes =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

  explicit VariableStore(ServiceLog& log) : log_(log) {}

  // The runtime-service operations.
  EfiStatus Get(const CHAR16* name, const EFI_GUID* guid, uint32_t* attributes, UINTN* dataSize, void* data) const;
  EfiStatus GetNextName(UINTN* nameSize, CHAR16* name, EFI_GUID* guid) const;
  EfiStatus Set(const CHAR16* name, const EFI_GUID* guid, uint32_t attributes, UINTN dataSize, const void* data);

  // C++ conveniences for the board and tests; same rules as Set.
  EfiStatus Set(const std::u16string& name, const EFI_GUID& guid, uint32_t attributes,
                const std::vector<uint8_t>& data);
  const Variable* Find(const std::u16string& name, const EFI_GUID& guid) const;
  std::vector<Variable> All() const;
  const std::vector<VariableChange>& changes() const { return changes_; }

  // After hand-off only runtime-access variables are reachable.
  void setRuntimeOnly(bool runtimeOnly) { runtimeOnly_ = runtimeOnly; }

  // Persistence of the non-volatile variables (state file "variables" array). Load replaces
  // every non-volatile variable and records no change; malformed content throws
  // std::runtime_error naming `source`.
  nlohmann::json SaveNonVolatile() const;
  void LoadNonVolatile(const nlohmann::json& array, const std::string& source);

 private:
  using Key = std::pair<std::u16string, std::string>;  // name, GUID text
  static Key MakeKey(const std::u16string& name, const EFI_GUID& guid);
  bool Reachable(const Variable& variable) const;

  ServiceLog& log_;
  std::map<Key, Variable> variables_;
  std::vector<VariableChange> changes_;
  bool runtimeOnly_ = false;
};

}  // namespace sim
