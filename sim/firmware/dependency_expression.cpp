/*
 * Turns dependency expression bytes into a checked instruction list, and evaluates, prints or
 * re-encodes such lists. Decoding first splits the bytes into instructions, then follows the stack
 * depth without evaluating anything. Evaluation relies on that check and pops its stack without
 * testing for emptiness, so a program built by hand must also put operands before operators and
 * leave one value for END. A BEFORE or AFTER expression carries an anchor and an empty program, so
 * evaluating one gives false.
 */
#include "sim/firmware/dependency_expression.h"

#include <cstring>

#include "sim/parts/text.h"

namespace sim {

namespace {

bool TakesGuid(DepexOpcode opcode) {
  return opcode == DepexOpcode::kPush || opcode == DepexOpcode::kBefore || opcode == DepexOpcode::kAfter;
}

DecodedDepex Refused(const std::string& why, size_t offset) {
  return {std::nullopt, why + " at byte " + std::to_string(offset)};
}

}  // namespace

DecodedDepex DecodeDependencyExpression(const std::vector<uint8_t>& bytes) {
  std::vector<DepexInstruction> instructions;
  // Start of each instruction, parallel to `instructions`, so the depth check further down can
  // still name a byte position.
  std::vector<size_t> offsets;
  size_t at = 0;
  while (at < bytes.size()) {
    uint8_t opcode = bytes[at];
    if (opcode > static_cast<uint8_t>(DepexOpcode::kSor)) return Refused("unknown opcode " + Hex(opcode, 2), at);
    DepexInstruction instruction{static_cast<DepexOpcode>(opcode), {}};
    offsets.push_back(at);
    ++at;
    if (TakesGuid(instruction.opcode)) {
      // `at` has moved past the opcode but not past the end, so the subtraction cannot wrap; the
      // error steps back one byte to name the opcode.
      if (bytes.size() - at < sizeof(EFI_GUID)) return Refused("GUID cut short", at - 1);
      std::memcpy(&instruction.guid, bytes.data() + at, sizeof(EFI_GUID));
      at += sizeof(EFI_GUID);
    }
    instructions.push_back(instruction);
    if (instruction.opcode == DepexOpcode::kEnd) break;
  }
  // Empty input is refused here too. The loop stops at the first END, so the next test catches
  // what follows it: 06 08 08 leaves `at` at 2 of 3 bytes and is refused at byte 2.
  if (instructions.empty() || instructions.back().opcode != DepexOpcode::kEnd) return Refused("no END", at);
  if (at != bytes.size()) return Refused("bytes after END", at);

  DependencyExpression expression;
  size_t first = 0;
  DepexOpcode lead = instructions.front().opcode;
  if (lead == DepexOpcode::kBefore || lead == DepexOpcode::kAfter) {
    // The last instruction is known to be END, so a leading BEFORE or AFTER means at least two
    // instructions and offsets[1] exists.
    if (instructions.size() != 2) return Refused("BEFORE or AFTER followed by more than END", offsets[1]);
    expression.kind =
        lead == DepexOpcode::kBefore ? DependencyExpression::Kind::kBefore : DependencyExpression::Kind::kAfter;
    expression.anchor = instructions.front().guid;
    return {expression, ""};
  }
  if (lead == DepexOpcode::kSor) {
    expression.scheduleOnRequest = true;
    // SOR lives on as the flag alone; skipping it keeps the program a pure condition and lets the
    // switch below refuse a second SOR.
    first = 1;
  }
  // Number of values the stack would hold. PUSH PUSH AND END goes 1, 2, 1 and passes; PUSH PUSH
  // END arrives at END with 2 and is refused.
  int depth = 0;
  for (size_t i = first; i < instructions.size(); ++i) {
    switch (instructions[i].opcode) {
      case DepexOpcode::kPush:
      case DepexOpcode::kTrue:
      case DepexOpcode::kFalse: ++depth; break;
      case DepexOpcode::kAnd:
      case DepexOpcode::kOr:
        if (depth < 2) return Refused("AND or OR with fewer than two values", offsets[i]);
        --depth;
        break;
      case DepexOpcode::kNot:
        if (depth < 1) return Refused("NOT with no value", offsets[i]);
        break;
      case DepexOpcode::kEnd:
        if (depth != 1) return Refused("END with " + std::to_string(depth) + " values instead of one", offsets[i]);
        break;
      case DepexOpcode::kBefore:
      case DepexOpcode::kAfter:
      case DepexOpcode::kSor: return Refused("BEFORE, AFTER or SOR after the first opcode", offsets[i]);
    }
    expression.program.push_back(instructions[i]);
  }
  return {expression, ""};
}

std::vector<uint8_t> EncodeDependencyExpression(const std::vector<DepexInstruction>& program) {
  std::vector<uint8_t> bytes;
  for (const DepexInstruction& instruction : program) {
    bytes.push_back(static_cast<uint8_t>(instruction.opcode));
    if (TakesGuid(instruction.opcode)) {
      const auto* guid = reinterpret_cast<const uint8_t*>(&instruction.guid);
      bytes.insert(bytes.end(), guid, guid + sizeof(EFI_GUID));
    }
  }
  if (program.empty() || program.back().opcode != DepexOpcode::kEnd) {
    bytes.push_back(static_cast<uint8_t>(DepexOpcode::kEnd));
  }
  return bytes;
}

DepexResult EvaluateDependencyExpression(const DependencyExpression& expression,
                                         const std::function<bool(const EFI_GUID&)>& installed) {
  std::vector<bool> stack;
  DepexResult result;
  auto pop = [&stack] {
    bool value = stack.back();
    stack.pop_back();
    return value;
  };
  for (const DepexInstruction& instruction : expression.program) {
    switch (instruction.opcode) {
      case DepexOpcode::kPush: {
        bool present = installed(instruction.guid);
        // Noted even if a later OR or NOT makes the expression true, which is why it is cleared at
        // the end when the result holds.
        if (!present && !result.missing) result.missing = instruction.guid;
        stack.push_back(present);
        break;
      }
      case DepexOpcode::kTrue: stack.push_back(true); break;
      case DepexOpcode::kFalse: stack.push_back(false); break;
      case DepexOpcode::kAnd: {
        // Both operands are popped before they are combined; popping inside the && would skip the
        // second pop on a false value and leave a stray entry on the stack.
        bool right = pop();
        bool left = pop();
        stack.push_back(left && right);
        break;
      }
      case DepexOpcode::kOr: {
        bool right = pop();
        bool left = pop();
        stack.push_back(left || right);
        break;
      }
      case DepexOpcode::kNot: stack.back() = !stack.back(); break;
      case DepexOpcode::kEnd: result.holds = stack.back(); break;
      case DepexOpcode::kBefore:
      case DepexOpcode::kAfter:
      case DepexOpcode::kSor: break;  // decoding keeps them out of a condition's program
    }
  }
  if (result.holds) result.missing.reset();
  return result;
}

std::string FormatDependencyExpression(const DependencyExpression& expression,
                                       const std::function<std::string(const EFI_GUID&)>& name) {
  // Indexed by the opcode's numeric value, so the order must match DepexOpcode.
  static constexpr const char* kNames[] = {"BEFORE", "AFTER", "PUSH",  "AND", "OR",
                                           "NOT",    "TRUE",  "FALSE", "END", "SOR"};
  if (expression.kind != DependencyExpression::Kind::kCondition) {
    const char* lead = expression.kind == DependencyExpression::Kind::kBefore ? "BEFORE " : "AFTER ";
    return lead + name(expression.anchor) + " END";
  }
  // Decoding leaves SOR out of the program, so the flag has to put it back into the text.
  std::string text = expression.scheduleOnRequest ? "SOR" : "";
  for (const DepexInstruction& instruction : expression.program) {
    if (!text.empty()) text += ' ';
    text += kNames[static_cast<uint8_t>(instruction.opcode)];
    if (TakesGuid(instruction.opcode)) text += " " + name(instruction.guid);
  }
  return text;
}

}  // namespace sim
