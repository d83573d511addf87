/*
 * Keeps UEFI variables in an ordered map and answers the Get, GetNextName and Set calls on it with
 * EFI status codes. A name and GUID become one map key, and the hand-off flag then hides entries
 * without runtime access from those calls. Set also appends what it alters to the change history,
 * with the image the service log reports as current. SaveNonVolatile and LoadNonVolatile carry the
 * non-volatile entries to and from JSON, and loading bypasses the history.
 */
#include "sim/firmware/variable_store.h"

#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sim/parts/text.h"

namespace sim {

namespace {

// Reads a NUL-terminated UTF-16 name; the caller has checked for null.
std::u16string NameOf(const CHAR16* name) {
  std::u16string text;
  for (; *name != 0; ++name) text += *name;
  return text;
}

[[noreturn]] void Malformed(const std::string& source, const std::string& what) {
  throw std::runtime_error(source + ": " + what);
}

}  // namespace

// The GUID goes in as text because a pair of strings already has the ordering std::map needs.
VariableStore::Key VariableStore::MakeKey(const std::u16string& name, const EFI_GUID& guid) {
  return {name, FormatGuid(guid)};
}

bool VariableStore::Reachable(const Variable& variable) const {
  return !runtimeOnly_ || (variable.attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0;
}

// Ignores the hand-off flag, so Get has to test Reachable itself. The pointer refers into the map
// and is dead once that entry is erased.
const Variable* VariableStore::Find(const std::u16string& name, const EFI_GUID& guid) const {
  auto it = variables_.find(MakeKey(name, guid));
  return it == variables_.end() ? nullptr : &it->second;
}

std::vector<Variable> VariableStore::All() const {
  std::vector<Variable> all;
  for (const auto& [key, variable] : variables_) all.push_back(variable);
  return all;
}

EfiStatus VariableStore::Get(const CHAR16* name, const EFI_GUID* guid, uint32_t* attributes, UINTN* dataSize,
                             void* data) const {
  if (name == nullptr || guid == nullptr || dataSize == nullptr) return EFI_INVALID_PARAMETER;
  const Variable* variable = Find(NameOf(name), *guid);
  if (variable == nullptr || !Reachable(*variable)) return EFI_NOT_FOUND;
  // Tested before the null buffer so that a caller can ask for the size first: with *dataSize 0
  // and data null, a 5-byte variable gives EFI_BUFFER_TOO_SMALL and sets *dataSize to 5.
  if (*dataSize < variable->data.size()) {
    *dataSize = variable->data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (data == nullptr && !variable->data.empty()) return EFI_INVALID_PARAMETER;
  if (!variable->data.empty()) std::memcpy(data, variable->data.data(), variable->data.size());
  *dataSize = variable->data.size();
  if (attributes != nullptr) *attributes = variable->attributes;
  return EFI_SUCCESS;
}

// The caller's name and GUID are the only cursor: the call finds that entry again and steps past
// it. An empty name starts from the beginning, and its GUID is not read.
EfiStatus VariableStore::GetNextName(UINTN* nameSize, CHAR16* name, EFI_GUID* guid) const {
  if (nameSize == nullptr || name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  // The caller's name must be terminated inside the buffer it describes.
  size_t capacity = *nameSize / sizeof(CHAR16);
  size_t length = 0;
  while (length < capacity && name[length] != 0) ++length;
  if (length == capacity) return EFI_INVALID_PARAMETER;
  std::u16string current(name, length);

  auto it = variables_.begin();
  if (!current.empty()) {
    it = variables_.find(MakeKey(current, *guid));
    // An entry deleted since the last call cannot be resumed from; the caller has to start over
    // with an empty name.
    if (it == variables_.end() || !Reachable(it->second)) return EFI_INVALID_PARAMETER;
    ++it;
  }
  while (it != variables_.end() && !Reachable(it->second)) ++it;
  if (it == variables_.end()) return EFI_NOT_FOUND;

  const Variable& next = it->second;
  // In bytes, terminator included: a 4-character name needs (4 + 1) * 2 = 10.
  UINTN needed = (next.name.size() + 1) * sizeof(CHAR16);
  if (*nameSize < needed) {
    *nameSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(name, next.name.c_str(), needed);
  *guid = next.guid;
  *nameSize = needed;
  return EFI_SUCCESS;
}

EfiStatus VariableStore::Set(const CHAR16* name, const EFI_GUID* guid, uint32_t attributes, UINTN dataSize,
                             const void* data) {
  if (name == nullptr || name[0] == 0 || guid == nullptr) return EFI_INVALID_PARAMETER;
  if (dataSize > 0 && data == nullptr) return EFI_INVALID_PARAMETER;
  std::u16string text = NameOf(name);
  Key key = MakeKey(text, *guid);
  auto it = variables_.find(key);
  // After hand-off a hidden entry counts as absent, so deleting it gives EFI_NOT_FOUND and leaves
  // it in place.
  if (it != variables_.end() && !Reachable(it->second)) it = variables_.end();

  // Decided before the attribute checks below, so size 0 deletes whatever the attributes are, and
  // attributes 0x01 delete even when data is given.
  bool deleting = dataSize == 0 || (attributes & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) == 0;
  if (deleting) {
    if (it == variables_.end()) return EFI_NOT_FOUND;
    // Recorded before the erase, which invalidates the iterator the old attributes and data are
    // read through.
    changes_.push_back(VariableChange{
        VariableChange::Kind::Deleted, text, *guid, it->second.attributes, it->second.data, {}, log_.currentImage()});
    variables_.erase(it);
    return EFI_SUCCESS;
  }
  if ((attributes & ~kKnownAttributes) != 0) return EFI_UNSUPPORTED;
  // At least one access bit is set by now, so this turns away runtime access on its own, such as
  // 0x05.
  if ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) && !(attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS)) {
    return EFI_INVALID_PARAMETER;
  }
  if (runtimeOnly_ && !(attributes & EFI_VARIABLE_RUNTIME_ACCESS)) return EFI_INVALID_PARAMETER;
  if (dataSize > kMaxDataSize) return EFI_OUT_OF_RESOURCES;

  const auto* bytes = static_cast<const uint8_t*>(data);
  std::vector<uint8_t> content(bytes, bytes + dataSize);
  if (it == variables_.end()) {
    changes_.push_back(
        VariableChange{VariableChange::Kind::Created, text, *guid, attributes, {}, content, log_.currentImage()});
    variables_[key] = Variable{text, *guid, attributes, std::move(content)};
    return EFI_SUCCESS;
  }
  Variable& existing = it->second;
  // To turn 0x03 into 0x07, a caller must delete the variable and create it again.
  if (existing.attributes != attributes) return EFI_INVALID_PARAMETER;
  // Writing identical bytes succeeds but leaves no history entry.
  if (existing.data != content) {
    changes_.push_back(VariableChange{VariableChange::Kind::Changed, text, *guid, attributes, existing.data, content,
                                      log_.currentImage()});
    existing.data = std::move(content);
  }
  return EFI_SUCCESS;
}

// An empty vector deletes, as size 0 does. The name passes as a C string, so it ends at its first
// NUL.
EfiStatus VariableStore::Set(const std::u16string& name, const EFI_GUID& guid, uint32_t attributes,
                             const std::vector<uint8_t>& data) {
  return Set(name.c_str(), &guid, attributes, data.size(), data.data());
}

nlohmann::json VariableStore::SaveNonVolatile() const {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& [key, variable] : variables_) {
    if (!(variable.attributes & EFI_VARIABLE_NON_VOLATILE)) continue;
    array.push_back({{"name", Utf16ToUtf8(variable.name)},
                     {"guid", FormatGuid(variable.guid)},
                     {"attributes", Hex(variable.attributes, 2)},
                     {"data", HexBytes(variable.data.data(), variable.data.size())}});
  }
  return array;
}

// Builds the whole set in a separate map first, so malformed input throws before variables_ is
// touched.
void VariableStore::LoadNonVolatile(const nlohmann::json& array, const std::string& source) {
  if (!array.is_array()) Malformed(source, "\"variables\" is not an array");
  std::map<Key, Variable> loaded;
  for (size_t i = 0; i < array.size(); ++i) {
    const nlohmann::json& entry = array[i];
    std::string where = "variables[" + std::to_string(i) + "]";
    for (const char* field : {"name", "guid", "attributes", "data"}) {
      if (!entry.is_object() || !entry.contains(field) || !entry[field].is_string()) {
        Malformed(source, where + ": needs string fields name, guid, attributes, data");
      }
    }
    Variable variable;
    variable.name = Utf8ToUtf16(entry["name"].get<std::string>());
    if (variable.name.empty()) Malformed(source, where + ": empty name");
    auto guid = ParseGuid(entry["guid"].get<std::string>());
    if (!guid) Malformed(source, where + ": bad guid");
    variable.guid = *guid;
    auto attributes = ParseHexNumber(entry["attributes"].get<std::string>());
    // The mask is widened before it is inverted, so bits above 31 are caught too and the cast
    // below drops nothing. 0x03 and 0x07 pass; 0x05 fails for lack of boot-service access.
    if (!attributes || (*attributes & ~uint64_t{kKnownAttributes}) || !(*attributes & EFI_VARIABLE_NON_VOLATILE) ||
        !(*attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS)) {
      Malformed(source, where + ": attributes must be a non-volatile set such as 0x07");
    }
    variable.attributes = static_cast<uint32_t>(*attributes);
    auto data = ParseHexBytes(entry["data"].get<std::string>());
    if (!data) Malformed(source, where + ": data must be pairs of hex digits");
    // Empty data is refused because Set never stores any: size 0 means deletion there.
    if (data->empty() || data->size() > kMaxDataSize) {
      Malformed(source, where + ": data size out of range");
    }
    variable.data = std::move(*data);
    Key key = MakeKey(variable.name, variable.guid);
    if (loaded.count(key)) Malformed(source, where + ": duplicate variable");
    loaded[key] = std::move(variable);
  }
  for (auto it = variables_.begin(); it != variables_.end();) {
    it = (it->second.attributes & EFI_VARIABLE_NON_VOLATILE) ? variables_.erase(it) : std::next(it);
  }
  variables_.merge(loaded);
}

}  // namespace sim
