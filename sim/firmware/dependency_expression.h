// PI dependency expressions (the DXE_DEPEX section of a driver's FFS file): decoding, checking,
// evaluation against the installed protocols, and a readable form for reports and listings.
//
// An expression is a byte program for a stack of booleans: PUSH GUID (0x02) pushes whether the
// protocol is installed, AND (0x03), OR (0x04) and NOT (0x05) combine, TRUE (0x06) and FALSE
// (0x07) push constants, END (0x08) ends it with one value left. BEFORE GUID (0x00) and AFTER
// GUID (0x01) make up a whole expression (then END) that places the driver right before or right
// after the file GUID names; SOR (0x09), first only, holds the driver until it is scheduled on
// request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/uefi_types.h"

namespace sim {

enum class DepexOpcode : uint8_t {
  kBefore = 0x00,
  kAfter = 0x01,
  kPush = 0x02,
  kAnd = 0x03,
  kOr = 0x04,
  kNot = 0x05,
  kTrue = 0x06,
  kFalse = 0x07,
  kEnd = 0x08,
  kSor = 0x09,
};

struct DepexInstruction {
  DepexOpcode opcode = DepexOpcode::kEnd;
  EFI_GUID guid{};  // PUSH, BEFORE and AFTER
};

struct DependencyExpression {
  enum class Kind { kCondition, kBefore, kAfter };
  Kind kind = Kind::kCondition;
  EFI_GUID anchor{};                      // the file a BEFORE or AFTER expression names
  bool scheduleOnRequest = false;         // SOR
  std::vector<DepexInstruction> program;  // the condition, END included (empty for BEFORE/AFTER)
};

// An expression decoded, or why it was refused (unknown opcode, a GUID cut short, a stack that
// would run empty or end with other than one value, no END, bytes after END, BEFORE/AFTER/SOR
// out of place).
struct DecodedDepex {
  std::optional<DependencyExpression> expression;
  std::string error;
};
DecodedDepex DecodeDependencyExpression(const std::vector<uint8_t>& bytes);

// The encoding of `program` (END is appended when missing).
std::vector<uint8_t> EncodeDependencyExpression(const std::vector<DepexInstruction>& program);

struct DepexResult {
  bool holds = false;
  // The first protocol PUSHed that is not installed, when the expression does not hold.
  std::optional<EFI_GUID> missing;
};
// Evaluates a condition expression; `installed` answers PUSH.
DepexResult EvaluateDependencyExpression(const DependencyExpression& expression,
                                         const std::function<bool(const EFI_GUID&)>& installed);

// "PUSH {guid} PUSH {guid} AND END", with `name` giving a GUID's name where it knows one.
std::string FormatDependencyExpression(const DependencyExpression& expression,
                                       const std::function<std::string(const EFI_GUID&)>& name);

}  // namespace sim
