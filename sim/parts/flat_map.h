// A map held as one vector sorted by key, for the sparse registers of a model: a lookup is a
// binary search, and an insert moves the entries after it but allocates only when the vector
// grows, so a model that writes a few dozen registers costs no allocation per register. Iterates
// in key order, as std::map does.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

namespace sim {

template <typename Key, typename Value>
class FlatMap {
 public:
  using Entry = std::pair<Key, Value>;

  Value* Find(const Key& key) {
    auto at = LowerBound(key);
    return at != entries_.end() && at->first == key ? &at->second : nullptr;
  }
  const Value* Find(const Key& key) const { return const_cast<FlatMap*>(this)->Find(key); }
  bool Contains(const Key& key) const { return Find(key) != nullptr; }
  // The value of `key`, made value-initialised when the map has none.
  Value& operator[](const Key& key) {
    auto at = LowerBound(key);
    if (at == entries_.end() || at->first != key) at = entries_.insert(at, Entry{key, Value{}});
    return at->second;
  }
  // Removes the entry of `key`, if any.
  void erase(const Key& key) {
    auto at = LowerBound(key);
    if (at != entries_.end() && at->first == key) entries_.erase(at);
  }
  // Empties the map and keeps its storage.
  void clear() { entries_.clear(); }
  bool empty() const { return entries_.empty(); }
  const Entry& back() const { return entries_.back(); }
  typename std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  typename std::vector<Entry>::const_iterator end() const { return entries_.end(); }

 private:
  typename std::vector<Entry>::iterator LowerBound(const Key& key) {
    return std::lower_bound(entries_.begin(), entries_.end(), key,
                            [](const Entry& entry, const Key& wanted) { return entry.first < wanted; });
  }

  std::vector<Entry> entries_;
};

}  // namespace sim
