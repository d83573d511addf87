// Board files over arbitrary text: whatever parses as JSON is applied to the default board, and
// the only way to refuse it is a BoardFileError. Any other exception escapes and is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/board/board_config.h"
#include "sim/board/board_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nlohmann::json document = nlohmann::json::parse(data, data + size, /*cb=*/nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return 0;
  sim::BoardConfig config = sim::DefaultBoardConfig();
  try {
    sim::ApplyBoardFile(config, document, "fuzz.json");
  } catch (const sim::BoardFileError&) {
  }
  return 0;
}
