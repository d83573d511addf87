#include "sim/bus/trace.h"

#include <nlohmann/json.hpp>

namespace sim {

bool TraceFilter::Matches(const Access& access) const {
  if (target && access.target != *target) return false;
  if (target_prefix && access.target.compare(0, target_prefix->size(), *target_prefix) != 0) {
    return false;
  }
  if (phase && access.phase != *phase) return false;
  if (op && access.op != *op) return false;
  if (space && access.space != *space) return false;
  return true;
}

std::string FormatAddress(Space space, uint64_t addr) {
  std::string text = "0x";
  text += HexDigits(addr, space == Space::Io ? 4 : (addr > 0xFFFFFFFFu ? 16 : 8));
  return text;
}

std::string FormatValue(uint64_t value, uint8_t width) {
  std::string text = "0x";
  text += HexDigits(value, 2 * width);
  return text;
}

std::string ToJsonLine(const Access& access) {
  nlohmann::ordered_json line;
  line["seq"] = access.seq;
  line["t_ns"] = access.t_ns;
  line["phase"] = access.phase;
  line["op"] = std::string(1, access.op);
  line["space"] = access.space == Space::Io ? "io" : "mem";
  line["addr"] = FormatAddress(access.space, access.addr);
  line["width"] = access.width;
  line["value"] = FormatValue(access.value, access.width);
  line["target"] = access.target;
  return line.dump();
}

const char* NoteKindName(NoteKind kind) {
  switch (kind) {
    case NoteKind::Phase: return "phase";
    case NoteKind::Step: return "step";
    case NoteKind::WaitExpired: return "wait-expired";
  }
  return "?";
}

std::string ToJsonLine(const Note& note) {
  nlohmann::ordered_json line;
  line["seq"] = note.seq;
  line["t_ns"] = note.t_ns;
  line["phase"] = note.phase;
  line["op"] = "note";
  line["kind"] = NoteKindName(note.kind);
  line["text"] = note.text;
  if (note.kind == NoteKind::WaitExpired) line["register"] = FormatAddress(Space::Mem, note.reg);
  return line.dump();
}

std::string Describe(const Access& access) {
  std::string text = "#";
  text += std::to_string(access.seq);
  text += ' ';
  text += std::to_string(access.t_ns);
  text += "ns ";
  text += access.phase;
  text += ' ';
  text += access.op;
  text += access.space == Space::Io ? " io " : " mem ";
  text += FormatAddress(access.space, access.addr);
  text += ' ';
  text += std::to_string(access.width);
  text += ' ';
  text += FormatValue(access.value, access.width);
  text += ' ';
  text += access.target;
  return text;
}

void TraceLog::Record(const Access& access) {
  recent_[recorded_ % kRecentCount] = access;
  ++recorded_;
  if (!enabled_) return;
  if (records_.size() >= limit_) {
    truncated_ = true;
    return;
  }
  records_.push_back(access);
}

void TraceLog::RecordNote(const Note& note) {
  if (notes_.size() < kNoteLimit) notes_.push_back(note);
}

std::vector<Access> TraceLog::Select(const TraceFilter& filter) const {
  std::vector<Access> selected;
  for (const Access& access : records_) {
    if (filter.Matches(access)) selected.push_back(access);
  }
  return selected;
}

void TraceLog::Clear() {
  records_.clear();
  notes_.clear();
  truncated_ = false;
}

std::vector<Access> TraceLog::Recent() const {
  std::vector<Access> recent;
  uint64_t count = recorded_ < kRecentCount ? recorded_ : kRecentCount;
  for (uint64_t i = recorded_ - count; i < recorded_; ++i) recent.push_back(recent_[i % kRecentCount]);
  return recent;
}

void TraceLog::WriteJsonLines(std::ostream& out) const {
  auto note = notes_.begin();
  for (const Access& access : records_) {
    for (; note != notes_.end() && note->seq <= access.seq; ++note) out << ToJsonLine(*note) << '\n';
    out << ToJsonLine(access) << '\n';
  }
  for (; note != notes_.end(); ++note) out << ToJsonLine(*note) << '\n';
}

}  // namespace sim
