// The parts' elements in one vector, in order: expected rows, entries or bytes put together from
// named pieces.
#pragma once

#include <initializer_list>
#include <vector>

namespace test_support {

template <typename T>
std::vector<T> Concat(std::initializer_list<std::vector<T>> parts) {
  std::vector<T> all;
  for (const std::vector<T>& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace test_support
