// The access trace: every bus access in order, and its JSON Lines form.
//
// One line per access, keys in this order:
//   {"seq":17,"t_ns":5230,"phase":"smi","op":"w","space":"io","addr":"0x0CD7","width":1,
//    "value":"0x20","target":"pm:BE"}
// addr is zero-padded to 4 hex digits for ports and 8 for memory (16 above 4 GiB); value to two
// digits per byte of the access width. Hex digits are upper-case throughout.
//
// Notes sit between the accesses, one line each, in the order they were made:
//   {"seq":17,"t_ns":5230,"phase":"smi","op":"note","kind":"step","text":"early chipset setup"}
//   {"seq":90,"t_ns":81230,"phase":"smi","op":"note","kind":"wait-expired",
//    "text":"SMBus host idle","register":"0x00000B00"}
// A note is not an access: its seq is that of the access that follows it (it takes no number of
// its own) and it costs no simulated time. kind is "phase", "step" or "wait-expired" (the images'
// notes) or "handler" (the SMM foundation enters an SMI handler; the text is the image that
// registered it); only a wait that ran out names its register (8 hex digits, 16 above 4 GiB).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/bus/target_name.h"
#include "sim/parts/text.h"

namespace sim {

enum class Space : uint8_t { Io, Mem };

struct Access {
  uint64_t seq = 0;   // position among all bus accesses, from 0, counted while tracing is off too
  uint64_t t_ns = 0;  // simulated time when the access happened
  std::string phase;
  char op = 'r';  // 'r' or 'w'
  Space space = Space::Io;
  uint64_t addr = 0;
  uint8_t width = 0;  // bytes
  uint64_t value = 0;
  std::string target;
};

// An access as the bus records it: fixed size, nothing to allocate. The phase is an index into the
// log's phase names (TraceLog::InternPhase) and the target is kept as its parts; the log turns a
// record into an Access, and into JSON, only when asked.
struct AccessRecord {
  uint64_t seq = 0;
  uint64_t t_ns = 0;
  uint64_t addr = 0;
  uint64_t value = 0;
  Target target;
  uint8_t phase = 0;
  char op = 'r';
  Space space = Space::Io;
  uint8_t width = 0;
};

// Handler: the SMM foundation enters an SMI handler (the text names the image that registered it);
// the others are the images' own notes.
enum class NoteKind : uint8_t { Phase, Step, WaitExpired, Handler };

struct Note {
  uint64_t seq = 0;   // seq of the next access: the note comes before it
  uint64_t t_ns = 0;  // simulated time when the note was made
  std::string phase;
  NoteKind kind = NoteKind::Step;
  std::string text;
  uint64_t reg = 0;  // the register a wait ran out on; 0 for other kinds
};

// Every field that is set must match.
struct TraceFilter {
  std::optional<std::string> target{};
  std::optional<std::string> target_prefix{};
  std::optional<std::string> phase{};
  std::optional<char> op{};
  std::optional<Space> space{};
  bool Matches(const Access& access) const;
};

std::string FormatAddress(Space space, uint64_t addr);
std::string FormatValue(uint64_t value, uint8_t width);
std::string ToJsonLine(const Access& access);
std::string ToJsonLine(const Note& note);
const char* NoteKindName(NoteKind kind);
// Short text for diagnostics: "#17 5230ns smi w io 0x0CD7 1 0x20 pm:BE".
std::string Describe(const Access& access);

// The log's records in blocks of a fixed size: the log grows without moving (so without copying)
// what it holds, which a run of tens of thousands of accesses would otherwise do a dozen times.
class AccessRecords {
 public:
  void Append(const AccessRecord& record) {
    if (size_ == blocks_.size() * kBlockRecords) blocks_.push_back(std::make_unique<Block>());
    (*blocks_[size_ / kBlockRecords])[size_ % kBlockRecords] = record;
    ++size_;
  }
  const AccessRecord& operator[](size_t index) const {
    return (*blocks_[index / kBlockRecords])[index % kBlockRecords];
  }
  size_t Size() const { return size_; }
  // Keeps the first block, which the next run of records fills again.
  void Clear() {
    blocks_.resize(std::min<size_t>(blocks_.size(), 1));
    size_ = 0;
  }
  // Keeps the first `size` records (at most Size()) and every block: the records after fill them again.
  void DropFrom(size_t size) { size_ = size; }

 private:
  static constexpr size_t kBlockRecords = 1024;
  using Block = std::array<AccessRecord, kBlockRecords>;
  std::vector<std::unique_ptr<Block>> blocks_;
  size_t size_ = 0;
};

class TraceLog {
 public:
  // Picks the writes a log that records nothing keeps all the same (WritesRecorded).
  using WritePick = bool (*)(const AccessRecord& write);
  static constexpr size_t kRecentCount = 16;
  static constexpr size_t kDefaultLimit = 1'000'000;
  // Notes are kept whether or not recording is on (the report reads them), up to this many.
  static constexpr size_t kNoteLimit = 100'000;

  TraceLog();

  // Where the next access is made, field by field (every field): built in place rather than on
  // the stack and copied, it spares the copy's loads a wait on the stores just made. Commit()
  // then records it.
  AccessRecord& Next() { return recent_[recorded_ % kRecentCount]; }
  // Keeps Next() among the recent accesses always, and in the log while recording is on (or it
  // is a write picked while it is off) and the log is below its limit; past the limit the log
  // stops growing and Truncated() is true.
  void Commit() {
    const AccessRecord& access = recent_[recorded_ % kRecentCount];
    ++recorded_;
    if (!enabled_ && (pickedWrites_ == nullptr || access.op != 'w' || !pickedWrites_(access))) return;
    if (records_.Size() >= limit_) {
      truncated_ = true;
      return;
    }
    records_.Append(access);
  }
  // The index of a phase name for AccessRecord::phase; the same name always gets the same index.
  uint8_t InternPhase(const std::string& phase);
  const std::string& PhaseName(uint8_t phase) const { return phases_[phase].name; }

  void SetEnabled(bool enabled) { enabled_ = enabled; }
  void SetLimit(size_t limit) { limit_ = limit; }
  bool Truncated() const { return truncated_; }

  // Whether the notes of phases, steps, handlers and expired waits are kept (on by default); a
  // run that reads none of them, a fuzz input say, leaves them out and saves copying their texts.
  void SetNotesKept(bool kept) { notesKept_ = kept; }
  bool NotesKept() const { return notesKept_; }
  void RecordNote(Note note);

  // The accesses recorded, and one of them (index below Size()).
  size_t Size() const { return records_.Size(); }
  Access At(size_t index) const { return Expand(records_[index]); }
  // The same access as recorded, its names not made (PhaseName, TargetName give them).
  const AccessRecord& RecordAt(size_t index) const { return records_[index]; }
  // Every access recorded; the accesses are expanded when first asked for, so this is best
  // called once a run has ended.
  const std::vector<Access>& All() const;
  const std::vector<Note>& Notes() const { return notes_; }
  std::vector<Access> Select(const TraceFilter& filter) const;
  // Drops the accesses and the notes.
  void Clear();
  // The last accesses, oldest first, whether or not recording was on.
  std::vector<Access> Recent() const;
  // The accesses and, each before the access it precedes, the notes. A road that powers the
  // board off and boots a new one (S4) writes each board's log in turn into one file: `stage`
  // then marks the later board's lines and carries its seq and time on from the board before.
  struct Stage {
    std::string phasePrefix;    // put before every phase name, "s4-resume:" say
    uint64_t seqOffset = 0;     // added to every seq
    uint64_t timeOffsetNs = 0;  // added to every t_ns
  };
  void WriteJsonLines(std::ostream& out, const Stage& stage) const;
  void WriteJsonLines(std::ostream& out) const { WriteJsonLines(out, Stage{}); }

 private:
  friend class WritesRecorded;
  struct InternedPhase {
    std::string name;
    std::string json;  // the name as a JSON string, quotes included
  };
  Access Expand(const AccessRecord& record) const;
  void AppendJsonLine(std::string& out, const AccessRecord& record, const std::string& phaseJson,
                      const Stage& stage) const;

  bool enabled_ = true;
  WritePick pickedWrites_ = nullptr;
  bool notesKept_ = true;
  size_t limit_ = kDefaultLimit;
  bool truncated_ = false;
  AccessRecords records_;
  mutable std::vector<Access> expanded_;  // the first records_, as All() gave them
  std::vector<Note> notes_;
  std::deque<InternedPhase> phases_;  // a deque: PhaseName's references stay valid
  std::array<AccessRecord, kRecentCount> recent_{};
  uint64_t recorded_ = 0;
};

// While it lives, the log keeps at least the writes `pick` picks: a road reads back what one
// stretch of firmware wrote (an OS step's, a software SMI's registers). A log that records nothing
// records those writes alone, tens of times fewer records than the stretch's accesses, and at the
// end drops them and records nothing again, as it was (its blocks stay for the next stretch to
// fill); a log that records, or already picks writes, is left as it is.
class WritesRecorded {
 public:
  WritesRecorded(TraceLog& log, TraceLog::WritePick pick);
  ~WritesRecorded();
  WritesRecorded(const WritesRecorded&) = delete;
  WritesRecorded& operator=(const WritesRecorded&) = delete;

  // The stretch's first access in the log.
  size_t Start() const { return start_; }
  // Whether the log holds every write of the stretch: it was not full before or during it.
  bool Complete() const { return !truncatedBefore_ && !log_.Truncated(); }

 private:
  TraceLog& log_;
  bool picking_;  // the log recorded nothing: the stretch picks writes
  size_t start_;
  bool truncatedBefore_;
};

}  // namespace sim
