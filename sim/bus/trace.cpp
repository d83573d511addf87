/*
 * Holds the accesses and notes of a run and turns them into text. The bus fills a slot of the
 * recent ring and commits it, which may also append it to the log; phases stay indexes and targets
 * stay parts until Expand or the JSON writer makes their names. Notes are kept in a list of their
 * own and merged with the accesses by seq on output. Whatever shortens the record list must also
 * shorten the cache of expanded accesses behind All().
 */
#include "sim/bus/trace.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

namespace sim {

bool TraceFilter::Matches(const Access& access) const {
  if (target && access.target != *target) return false;
  // A prefix of pm also matches pm2 names; pm: with the colon does not. A target shorter than the
  // prefix compares unequal.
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
  // The ordered type keeps the keys as inserted, where the default JSON type would sort them.
  // AppendJsonLine spells out the same keys by hand, so a change here has to be made there too.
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
    case NoteKind::Handler: return "handler";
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

TraceLog::TraceLog() {
  // This takes index 0, the default of AccessRecord::phase, so a record whose phase was not set
  // still has a name.
  InternPhase("dxe");
}

uint8_t TraceLog::InternPhase(const std::string& phase) {
  for (size_t i = 0; i < phases_.size(); ++i) {
    if (phases_[i].name == phase) return static_cast<uint8_t>(i);
  }
  // Indexes are one byte: with 255 names the next gets index 255, and with 256 a new name throws.
  // Names already known are found above and still resolve.
  if (phases_.size() > UINT8_MAX) throw std::length_error("more than 256 trace phases");
  // The name is escaped once here, so that writing a line only copies it.
  phases_.push_back({phase, nlohmann::json(phase).dump()});
  return static_cast<uint8_t>(phases_.size() - 1);
}

Access TraceLog::Expand(const AccessRecord& record) const {
  return Access{record.seq,   record.t_ns,  PhaseName(record.phase),  record.op, record.space, record.addr,
                record.width, record.value, TargetName(record.target)};
}

const std::vector<Access>& TraceLog::All() const {
  // Only the records added since the last call are expanded. The returned reference is to the
  // cache itself, so references to its elements may go stale when a later call makes it grow.
  expanded_.reserve(records_.Size());
  for (size_t i = expanded_.size(); i < records_.Size(); ++i) expanded_.push_back(Expand(records_[i]));
  return expanded_;
}

void TraceLog::RecordNote(Note note) {
  // A note past the limit is dropped without setting truncated_, which speaks for accesses alone.
  if (notesKept_ && notes_.size() < kNoteLimit) notes_.push_back(std::move(note));
}

std::vector<Access> TraceLog::Select(const TraceFilter& filter) const {
  std::vector<Access> selected;
  for (size_t i = 0; i < records_.Size(); ++i) {
    // The filter compares phase and target as text, so each record is expanded before it can be
    // tested; the cache of All() is not used or filled.
    Access access = Expand(records_[i]);
    if (filter.Matches(access)) selected.push_back(std::move(access));
  }
  return selected;
}

void TraceLog::Clear() {
  // The phase names stay, so indexes already handed out remain valid, and so do the recent ring
  // and its counter.
  records_.Clear();
  expanded_.clear();
  notes_.clear();
  truncated_ = false;
}

std::vector<Access> TraceLog::Recent() const {
  std::vector<Access> recent;
  // With 20 accesses committed, count is 16 and i runs from 4 to 19, reading slots 4 to 15 and
  // then 0 to 3, oldest first.
  uint64_t count = recorded_ < kRecentCount ? recorded_ : kRecentCount;
  for (uint64_t i = recorded_ - count; i < recorded_; ++i) recent.push_back(Expand(recent_[i % kRecentCount]));
  return recent;
}

WritesRecorded::WritesRecorded(TraceLog& log, TraceLog::WritePick pick)
    : log_(log),
      picking_(!log.enabled_ && log.pickedWrites_ == nullptr),
      start_(log.Size()),
      truncatedBefore_(log.truncated_) {
  // An inner stretch finds the outer one's pick in place and leaves it, so its destructor does not
  // end the outer stretch's picking.
  if (picking_) log_.pickedWrites_ = pick;
}

WritesRecorded::~WritesRecorded() {
  if (!picking_) return;
  log_.pickedWrites_ = nullptr;
  log_.records_.DropFrom(start_);
  // All() may have expanded picked writes during the stretch; left in the cache, they would stand
  // in for the records that later fill the same indexes.
  log_.expanded_.resize(std::min(log_.expanded_.size(), start_));
  log_.truncated_ = truncatedBefore_;
}

namespace {

void AppendNumber(std::string& out, uint64_t value) {
  // The largest 64-bit value has 20 decimal digits, so to_chars always has room.
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace

// The same text as ToJsonLine of the expanded access, written without building a JSON object.
void TraceLog::AppendJsonLine(std::string& out, const AccessRecord& record, const std::string& phaseJson,
                              const Stage& stage) const {
  out += "{\"seq\":";
  AppendNumber(out, record.seq + stage.seqOffset);
  out += ",\"t_ns\":";
  AppendNumber(out, record.t_ns + stage.timeOffsetNs);
  out += ",\"phase\":";
  out += phaseJson;
  out += record.op == 'w' ? ",\"op\":\"w\"" : ",\"op\":\"r\"";
  out += record.space == Space::Io ? ",\"space\":\"io\",\"addr\":\"" : ",\"space\":\"mem\",\"addr\":\"";
  out += FormatAddress(record.space, record.addr);
  out += "\",\"width\":";
  AppendNumber(out, record.width);
  out += ",\"value\":\"";
  out += FormatValue(record.value, record.width);
  out += "\",\"target\":\"";
  out += TargetName(record.target);  // prefixes, hex digits, ':' and '.': nothing to escape
  out += "\"}\n";
}

void TraceLog::WriteJsonLines(std::ostream& out, const Stage& stage) const {
  constexpr size_t kChunk = 1 << 16;
  std::string text;
  // A flush is checked only after an access line has been added, so the text can pass kChunk; the
  // extra room spares a reallocation for a small overrun.
  text.reserve(kChunk + 512);
  std::vector<std::string> phaseJson;
  for (const InternedPhase& phase : phases_) {
    // Built in the order of phases_, so a record's phase index selects its text directly.
    phaseJson.push_back(stage.phasePrefix.empty() ? phase.json : nlohmann::json(stage.phasePrefix + phase.name).dump());
  }
  auto noteLine = [&](const Note& note) {
    // Works on a copy, because the stage applies to the output alone and the log keeps its own
    // seq, time and phase.
    Note staged = note;
    staged.seq += stage.seqOffset;
    staged.t_ns += stage.timeOffsetNs;
    staged.phase = stage.phasePrefix + note.phase;
    return ToJsonLine(staged) + '\n';
  };
  auto note = notes_.begin();
  auto flushIfFull = [&] {
    if (text.size() < kChunk) return;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    text.clear();
  };
  for (size_t i = 0; i < records_.Size(); ++i) {
    const AccessRecord& access = records_[i];
    // Both seqs are compared before the stage's offset is added. A note with seq 17 goes before
    // access 17 or, if that one was not recorded, before the next one that was.
    for (; note != notes_.end() && note->seq <= access.seq; ++note) text += noteLine(*note);
    AppendJsonLine(text, access, phaseJson[access.phase], stage);
    flushIfFull();
  }
  // Notes made after the last recorded access have none to precede and close the output.
  for (; note != notes_.end(); ++note) text += noteLine(*note);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace sim
