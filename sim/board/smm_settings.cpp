// Board-file key "smm": the SMM foundation's settings (sim/smm/smm_options.h).
#include <nlohmann/json.hpp>

#include "sim/board/board_config.h"
#include "sim/board/board_file.h"

namespace sim {

// Each key overwrites one field of config.smm; a key left out keeps its earlier value.
void ApplySmmSettings(const BoardFileValue& value, BoardConfig& config) {
  value.ForEachMember(
      [&](const std::string& key, const BoardFileValue& member) {
        if (key == "cpus") {
          uint64_t cpus = member.Unsigned(kMaxSmmCpus);
          // The upper bound is enforced by Unsigned, but zero passes it and needs this check.
          if (cpus == 0) member.Fail("a number of CPUs from 1 to " + std::to_string(kMaxSmmCpus));
          config.smm.numberOfCpus = cpus;
        } else if (key == "runtime_services") {
          config.smm.smmRuntimeServices = member.Bool();
        } else {
          // The remaining name of the list, "cpu_index_table".
          config.smm.smiCpuIndexTable = member.Bool();
        }
      },
      {"cpus", "runtime_services", "cpu_index_table"});
}

}  // namespace sim
