// Board settings of the SMM foundation (board-file key "smm"):
//   "smm": {"cpus": 4, "runtime_services": true, "cpu_index_table": true}
//     cpus              processors, each with a save-state record (1 to 64)
//     runtime_services  publish SmmRuntimeServicesTable in the SMM configuration table
//     cpu_index_table   publish SmiCpuIndexTable, which names the CPU that raised an SMI
#pragma once

#include <cstddef>

namespace sim {

inline constexpr size_t kDefaultSmramBytes = size_t{16} << 20;
inline constexpr size_t kMaxSmmCpus = 64;

struct SmmOptions {
  size_t smramBytes = kDefaultSmramBytes;
  size_t numberOfCpus = 4;
  bool smmRuntimeServices = true;
  bool smiCpuIndexTable = true;
};

}  // namespace sim
