#include "core/ingest/plan.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "core/i18n.hpp"
#include "core/import/folders.hpp"
#include "core/ingest/targets.hpp"
#include "core/log.hpp"
#include "core/util/file.hpp"
#include "core/util/thread.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::ingest {

namespace fs = std::filesystem;
using i18n::tr;
using json::Json;

namespace {

constexpr std::string_view kPlanTarget = "bfx_core::ingest";
constexpr std::int64_t kReportBytes = 8 << 20;
// A group of copies is flushed together once it holds this many files or
// would pass this many bytes.
constexpr std::size_t kGroupFiles = 128;
constexpr std::uint64_t kGroupBytes = 64 << 20;
// Capture times read from the card at once.
constexpr std::size_t kCaptureReaders = 4;

std::int64_t since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Flushes a folder's entries (new names, new files) to the drive.
bool sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  if (!ok) log::warn(kPlanTarget, "cannot flush a folder", {{"folder", folder}});
  ::close(fd);
  return ok;
}

// What the run plans for each file: the shot and member it is, and which
// targets still lack it.
struct Item {
  std::size_t shot = 0;
  std::size_t member = 0;
  bool to_destination = false;
  bool to_backup = false;
};

// A shot's folder below the target roots and the stem its files take.
struct ShotPlan {
  fs::path folder;
  std::string stem;
};

// A copy written and not yet flushed, with what the run records of it once
// it is named.
struct Written {
  const SourceFile* file;
  Identity id;
  fs::path rel;
  std::vector<fs::path> targets;
  std::vector<IngestTarget> sides;
  // Set when the original could not be read: told in its turn, as it has
  // no copy in the group.
  std::optional<std::string> unread;
};

// A group of copies with what the run records of each, and the names its
// shots claimed, held until its copies are named. While one group is
// flushed and read back on its own thread, the next is written. A group
// that goes unnamed (a cancel) removes its temporaries and frees its names.
struct Batch {
  explicit Batch(const CopyHooks& hooks, ClaimedPaths* claims) : group(hooks), claims(claims) {}
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  ~Batch() {
    if (verifier.joinable()) verifier.join();
    release();
  }
  void release() {
    if (claims)
      for (const auto& paths : held) claims->release(paths);
    held.clear();
  }
  CopyGroup group;
  ClaimedPaths* claims;
  std::vector<Written> written;
  std::vector<std::vector<std::string>> held;
  std::thread verifier;
};

// One run of a plan: what it has found, planned and copied so far, carried
// from stage to stage of `IngestPlan::run_with`. A stage that returns false
// was cancelled; the caller then ends the run by `cancelled`.
class IngestRun {
 public:
  IngestRun(const IngestPlan& plan, const Cancel& cancel, const std::function<void(const IngestProgress&)>& progress,
            const RunContext& context)
      : plan_(plan), files_(plan.files), cancel_(cancel), progress_(progress), context_(context) {
    summary_.photos = plan.photos();
    summary_.videos = plan.videos();
    summary_.destination = path_text(plan.destination());
    if (plan.backup_root)
      summary_.backup = path_text(plan.job_name ? *plan.backup_root / *plan.job_name : *plan.backup_root);
  }
  IngestRun(const IngestRun&) = delete;
  IngestRun& operator=(const IngestRun&) = delete;
  // The names claimed for a shot a cancel cut short are freed before its
  // written copies are removed with their groups.
  ~IngestRun() {
    if (context_.claims) context_.claims->release(claimed_);
  }

  // Ends the run: everything written so far is made durable first; the
  // folders that hold the card's files are listed once copying began.
  Result<IngestSummary> finish(bool with_folders);
  Result<IngestSummary> cancelled(bool with_folders) {
    summary_.cancelled = true;
    return finish(with_folders);
  }
  Result<IngestSummary> failed(CoreError error) {
    make_durable();
    return fail(std::move(error));
  }
  // A stage's error: a cancel ends the run as cancelled, any other as failed.
  Result<IngestSummary> ended(CoreError error, bool with_folders) {
    return error.is(ErrorKind::Cancelled) ? cancelled(with_folders) : failed(std::move(error));
  }

  // Reads every shot's capture time and camera, several shots at once.
  // Writes nothing; false when cancelled.
  bool read_captures();
  // Puts the shots in capture order, loads the targets' ingest logs and
  // counts the files of left-out days.
  void order_shots();
  // Gives each shot its folder and stem and lists what each target still
  // lacks (a copy an earlier ingest left names the shot, so its files stay
  // together). Writes nothing; Cancelled, or an error when the name template
  // fails or nothing is left to copy.
  Status plan_shots();
  // Refuses a run whose copies would not fit; writes nothing.
  Status check_space() const;
  // Copies every planned file through the three stages: written into a
  // group, the group flushed and read back, its good copies named. False
  // when cancelled; what was named stays, logged.
  bool copy_all();

 private:
  void report() {
    if (progress_) progress_(prog_);
  }
  void add_issue(std::string name, IngestTarget target, std::string message) {
    summary_.issues.push_back({std::move(name), target, std::move(message)});
  }
  void count_done();
  void make_durable();
  // Makes the folder of a copy once a run (sweeping dead temporaries from
  // it) and adds the copy's target; a folder that cannot be made is the
  // file's issue and gets no target.
  void add_target(const SourceFile& f, const fs::path& folder, const std::string& name, IngestTarget side,
                  std::vector<fs::path>& targets, std::vector<IngestTarget>& sides);
  // Copies one shot's planned files under a stem free in every target.
  bool copy_shot(std::size_t first, std::size_t last);

  // Stage 1, write into a group: one pass over the original writes it into
  // a hidden temporary beside each target, in the group being filled.
  // Success: the temporaries exist, nothing is named and nothing logged.
  // An original that cannot be read leaves nothing of its copy; it is
  // listed in the group to be told in its turn. False when cancelled: the
  // copy's temporaries are gone.
  bool write_copy(const SourceFile& f, const Identity& id, const fs::path& rel, std::vector<fs::path> targets,
                  std::vector<IngestTarget> sides);
  // Stage 2, flush and read back: the filled group goes to its own thread,
  // which flushes its copies to the drive and reads each back from it,
  // once the group before it is named (stage 3). Nothing is named or
  // logged here; a copy that fails its flush or read-back keeps only its
  // temporary, for stage 3 to remove. False when cancelled.
  bool hand_on();
  // Stage 3, name it: waits for the group's read-back, then in the order
  // the files were planned gives each copy equal to its original its final
  // name (never over a file), logs and counts it, and removes the copies
  // that differ, leaving the original untouched. The group's claimed names
  // are freed. False when cancelled: the copies named so far stay, logged;
  // the rest are removed unnamed.
  bool name_group(Batch& b);
  // A named copy's results: its names counted and logged, its failures issues.
  void record(const Written& w, const CopyResult& copied);

  const IngestPlan& plan_;
  const std::vector<SourceFile>& files_;
  const Cancel& cancel_;
  const std::function<void(const IngestProgress&)>& progress_;
  const RunContext& context_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point copy_start_;
  IngestSummary summary_;
  IngestProgress prog_;

  std::optional<Log> dest_log_, back_log_;
  std::set<fs::path> received_;  // folders that took a copy
  std::set<fs::path> swept_;     // folders cleared of the temporaries of ended ingests
  std::vector<fs::path> present_;
  bool reached_copy_ = false;

  std::vector<Shot> shots_;
  std::vector<ShotPlan> plans_;
  std::vector<Item> items_;

  std::set<std::string> handed_;
  bool log_issue_ = false;
  std::unique_ptr<Batch> filling_;
  std::unique_ptr<Batch> verifying_;
  // The names claimed for the shot being written; they move to the group
  // that takes its last copy, as that group is named after the others.
  std::vector<std::string> claimed_;
};

// Everything this run wrote reaches the drive before the caller is told:
// renames and log lines still in memory would otherwise be lost to a power
// cut or a pulled drive after "safe to format".
void IngestRun::make_durable() {
  std::set<fs::path> folders = received_;
  for (Log* log : {dest_log_ ? &*dest_log_ : nullptr, back_log_ ? &*back_log_ : nullptr}) {
    if (!log || !log->written()) continue;
    if (!log->sync()) {
      log::warn(kPlanTarget, "cannot flush the ingest log", {{"root", log->root()}});
    } else if (context_.flushed) {
      context_.flushed(log->root() / kLogName);
    }
    folders.insert(log->root());
  }
  for (const fs::path& f : folders) {
    if (sync_folder(f) && context_.flushed) context_.flushed(f);
  }
}

Result<IngestSummary> IngestRun::finish(bool with_folders) {
  make_durable();
  if (with_folders && reached_copy_) {
    std::vector<IngestFolder> folders;
    for (const fs::path& rel : present_) {
      const auto first = rel.begin();
      if (std::distance(rel.begin(), rel.end()) >= 2) {
        folders.push_back({path_text(plan_.destination_root / *first), true});
      } else {
        folders.push_back({path_text(plan_.destination_root), false});
      }
    }
    std::sort(folders.begin(), folders.end(), [](const IngestFolder& a, const IngestFolder& b) {
      if (a.path != b.path) return a.path < b.path;
      return a.recursive < b.recursive;
    });
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    summary_.folders = std::move(folders);
  }
  summary_.elapsed_ms = since(start_);
  log::info(kPlanTarget, "ingest finished",
            {{"source", plan_.source},
             {"photos", summary_.photos},
             {"copied", summary_.copied},
             {"backed_up", summary_.backed_up},
             {"skipped", summary_.skipped},
             {"left_out", summary_.left_out},
             {"issues", static_cast<std::int64_t>(summary_.issues.size())},
             {"cancelled", summary_.cancelled ? "true" : "false"},
             {"ms", summary_.elapsed_ms}});
  return summary_;
}

bool IngestRun::read_captures() {
  shots_ = group_shots(files_);
  prog_.total = static_cast<std::int64_t>(shots_.size());
  // The capture times are read several shots at once: each is a small read
  // of its own from the card, and one at a time leaves the card waiting
  // between them. This thread reports the progress.
  std::atomic<std::size_t> next{0}, read{0};
  auto read_shots = [&](bool reporting) {
    for (std::size_t i; !cancel_.load() && (i = next.fetch_add(1)) < shots_.size();) {
      Shot& shot = shots_[i];
      for (const Member& m : shot.members) {
        const SourceFile& f = files_[m.file];
        if (!f.kind) continue;
        auto known = plan_.known_captures.find(f.path);
        const Capture c = known != plan_.known_captures.end() ? known->second : cached_capture(f, context_.captures);
        if (shot.body.empty()) shot.body = c.body;
        if (c.taken) {
          shot.taken = c.taken;
          break;
        }
      }
      const std::size_t count = read.fetch_add(1) + 1;
      if (reporting) {
        prog_.done = static_cast<std::int64_t>(count);
        prog_.current = files_[shot.members.front().file].name;
        report();
      }
    }
  };
  std::vector<std::thread> readers;
  for (std::size_t t = 1; t < std::min(kCaptureReaders, shots_.size()); ++t)
    readers.emplace_back([&] {
      util::set_thread_name("ingest captures");
      read_shots(false);
    });
  read_shots(true);
  for (auto& r : readers) r.join();
  if (cancel_.load()) return false;
  prog_.done = static_cast<std::int64_t>(shots_.size());
  report();
  return true;
}

void IngestRun::order_shots() {
  std::stable_sort(shots_.begin(), shots_.end(), [](const Shot& a, const Shot& b) {
    const std::int64_t ta = a.taken.value_or(a.modified_ms), tb = b.taken.value_or(b.modified_ms);
    if (ta != tb) return ta < tb;
    if (a.stem != b.stem) return a.stem < b.stem;
    return component_less(a.folder, b.folder);
  });

  dest_log_ = Log::load(plan_.destination_root);
  if (plan_.backup_root) back_log_ = Log::load(*plan_.backup_root);

  for (const Shot& shot : shots_) {
    if (!plan_.options.skip_days.count(shot_date_time(shot.taken, shot.modified_ms).first)) continue;
    summary_.left_out += static_cast<std::int64_t>(shot.members.size());
    for (const Member& m : shot.members) {
      const SourceFile& f = files_[m.file];
      if (f.kind) --summary_.photos;
      if (f.video && !is_clip_xml(f.path)) --summary_.videos;
    }
  }
}

Status IngestRun::plan_shots() {
  plans_.assign(shots_.size(), ShotPlan{});
  if (shots_.empty()) return {};
  const IngestOptions& options = plan_.options;
  std::uint32_t seq = 0;
  std::size_t planned = 0;
  for (std::size_t s = 0; s < shots_.size(); ++s) {
    const Shot& shot = shots_[s];
    if (cancel_.load()) return fail(CoreError::cancelled());
    const auto [day, time] = shot_date_time(shot.taken, shot.modified_ms);
    fs::path folder;
    for (const auto& [name, _] : options.shot_folders(plan_.job_name, day, shot.video, shot.body)) folder /= name;
    if (!shot.video) ++seq;
    if (options.skip_days.count(day)) {
      plans_[s] = {folder, shot.stem};
      continue;
    }
    std::string stem = shot.stem;
    if (options.rename && !shot.video) {
      NameFields fields{
          day, time, std::string(util::trim_white_space(options.job_name)), shot.stem, shot.body.model.value_or(""),
          seq};
      auto rendered = render_name(options.template_text, fields);
      if (!rendered) return fail(rendered.error());
      stem = *rendered;
    }
    bool taken_over = false;
    for (std::size_t mi = 0; mi < shot.members.size(); ++mi) {
      const Member& m = shot.members[mi];
      const SourceFile& f = files_[m.file];
      const Identity id{f.name, f.size, shot.taken.value_or(f.modified_ms)};
      const fs::path rel = folder / (stem + m.suffix);
      auto in_dest = find_present(*dest_log_, id, rel, f.path, cancel_);
      if (!in_dest) return fail(in_dest.error());
      std::optional<fs::path> in_back;
      if (back_log_) {
        auto found = find_present(*back_log_, id, rel, f.path, cancel_);
        if (!found) return fail(found.error());
        in_back = *found;
      }
      const std::optional<fs::path>& existing = *in_dest ? *in_dest : in_back;
      if (!taken_over && existing) {
        taken_over = true;
        folder = existing->parent_path();
        const std::string name = existing->filename().native();
        stem = name.ends_with(m.suffix) ? name.substr(0, name.size() - m.suffix.size()) : name;
      }
      if (*in_dest) {
        present_.push_back(**in_dest);
        if (back_log_ && !in_back)
          items_.push_back({s, mi, false, true});
        else
          ++summary_.skipped;
      } else {
        items_.push_back({s, mi, true, back_log_ && !in_back});
      }
    }
    plans_[s] = {folder, stem};
    ++planned;
  }
  if (planned == 0) {
    return fail(CoreError::invalid_input(tr("None of the chosen days has photos or videos to copy.",
                                            "Tidak ada foto atau video untuk disalin pada hari yang dipilih.")));
  }
  return {};
}

Status IngestRun::check_space() const {
  std::uint64_t dest_bytes = 0, back_bytes = 0;
  for (const Item& item : items_) {
    const std::uint64_t size = files_[shots_[item.shot].members[item.member].file].size;
    if (item.to_destination) dest_bytes += size;
    if (item.to_backup) back_bytes += size;
  }
  const fs::path& dest = plan_.destination_root;
  if (!plan_.backup_root) return space_problem(dest, dest_bytes, false);
  if (same_volume(dest, *plan_.backup_root)) return space_problem(dest, dest_bytes + back_bytes, false);
  if (auto s = space_problem(dest, dest_bytes, false); !s) return s;
  return space_problem(*plan_.backup_root, back_bytes, true);
}

void IngestRun::count_done() {
  ++prog_.done;
  prog_.issues = static_cast<std::int64_t>(summary_.issues.size());
  prog_.elapsed_ms = since(copy_start_);
  report();
}

bool IngestRun::copy_all() {
  std::uint64_t all_bytes = 0;
  for (const Item& item : items_) all_bytes += files_[shots_[item.shot].members[item.member].file].size;
  reached_copy_ = true;
  copy_start_ = std::chrono::steady_clock::now();
  prog_ = IngestProgress{};
  prog_.phase = "copying";
  prog_.total = static_cast<std::int64_t>(items_.size());
  prog_.bytes_total = static_cast<std::int64_t>(all_bytes);
  prog_.skipped = summary_.skipped;
  report();
  filling_ = std::make_unique<Batch>(context_.hooks, context_.claims);
  for (std::size_t first = 0; first < items_.size();) {
    std::size_t last = first;
    while (last < items_.size() && items_[last].shot == items_[first].shot) ++last;
    if (!copy_shot(first, last)) return false;
    first = last;
  }
  return hand_on() && name_group(*verifying_);
}

void IngestRun::add_target(const SourceFile& f, const fs::path& folder, const std::string& name, IngestTarget side,
                           std::vector<fs::path>& targets, std::vector<IngestTarget>& sides) {
  // A folder is made (and looked for) once a run, not once a file.
  if (!swept_.contains(folder)) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      add_issue(f.name, side,
                fmt::format(fmt::runtime(tr("The folder could not be created: {}", "Folder tidak dapat dibuat: {}")),
                            CoreError::io(folder, ec).user_message()));
      return;
    }
    // A copy a crash or a kill cut short left its temporary here; the
    // temporaries of running ingests stay.
    swept_.insert(folder);
    (void)util::remove_dead_temporaries(folder);
  }
  targets.push_back(folder / name);
  sides.push_back(side);
}

bool IngestRun::copy_shot(std::size_t first, std::size_t last) {
  const Shot& shot = shots_[items_[first].shot];
  const ShotPlan& plan = plans_[items_[first].shot];
  const fs::path dest_folder = plan_.destination_root / plan.folder;
  const fs::path back_folder = plan_.backup_root ? *plan_.backup_root / plan.folder : fs::path();
  std::vector<StemMember> members;
  for (std::size_t k = first; k < last; ++k) {
    const std::string& suffix = shot.members[items_[k].member].suffix;
    if (items_[k].to_destination) members.push_back({dest_folder, suffix});
    if (items_[k].to_backup) members.push_back({back_folder, suffix});
  }
  claimed_.clear();
  const std::string stem = allocate_stem(plan.stem, members, handed_, context_.claims, &claimed_);

  for (std::size_t k = first; k < last; ++k) {
    const Item& item = items_[k];
    const Member& member = shot.members[item.member];
    const SourceFile& f = files_[member.file];
    if (cancel_.load()) return false;
    const std::string name = stem + member.suffix;
    prog_.current = f.name;
    prog_.current_size = static_cast<std::int64_t>(f.size);
    prog_.current_bytes = 0;
    std::vector<fs::path> targets;
    std::vector<IngestTarget> sides;
    if (item.to_destination) add_target(f, dest_folder, name, IngestTarget::Destination, targets, sides);
    if (item.to_backup) add_target(f, back_folder, name, IngestTarget::Backup, targets, sides);
    if (targets.empty()) {
      count_done();
      continue;
    }
    // Small files go in groups, flushed together; a large one is flushed
    // alone, as its own flush costs little beside its bytes.
    if (!filling_->written.empty() &&
        (filling_->group.size() >= kGroupFiles || filling_->group.bytes() + f.size > kGroupBytes)) {
      if (!hand_on()) return false;
    }
    if (!write_copy(f, Identity{f.name, f.size, shot.taken.value_or(f.modified_ms)}, plan.folder / name,
                    std::move(targets), std::move(sides)))
      return false;
  }
  filling_->held.push_back(std::move(claimed_));
  claimed_.clear();
  return true;
}

bool IngestRun::write_copy(const SourceFile& f, const Identity& id, const fs::path& rel, std::vector<fs::path> targets,
                           std::vector<IngestTarget> sides) {
  const std::int64_t before = prog_.bytes_done;
  std::int64_t last_report = before;
  auto on_block = [&](std::uint64_t n) {
    prog_.bytes_done += static_cast<std::int64_t>(n);
    prog_.current_bytes += static_cast<std::int64_t>(n);
    prog_.elapsed_ms = since(copy_start_);
    if (prog_.bytes_done - last_report >= kReportBytes) {
      last_report = prog_.bytes_done;
      report();
    }
  };
  const Status added = filling_->group.add(f.path, f.modified, targets, cancel_, on_block);
  if (!added) {
    prog_.bytes_done = before;
    if (added.error().is(ErrorKind::Cancelled)) return false;
    Written unread{&f, {}, {}, {}, {}, {}};
    unread.unread =
        fmt::format(fmt::runtime(tr("The original could not be read: {}", "File asli tidak dapat dibaca: {}")),
                    added.error().user_message());
    filling_->written.push_back(std::move(unread));
    return true;
  }
  filling_->written.push_back({&f, id, rel, std::move(targets), std::move(sides), std::nullopt});
  return true;
}

bool IngestRun::hand_on() {
  if (verifying_ && !name_group(*verifying_)) return false;
  verifying_ = std::move(filling_);
  filling_ = std::make_unique<Batch>(context_.hooks, context_.claims);
  if (verifying_->group.size() > 0)
    verifying_->verifier = std::thread([&cancel = cancel_, b = verifying_.get()] {
      util::set_thread_name("ingest verify");
      b->group.verify(cancel);
    });
  return true;
}

bool IngestRun::name_group(Batch& b) {
  if (b.verifier.joinable()) b.verifier.join();
  // The files in the order they were planned: the copies of the group in
  // theirs, the unread originals between them.
  std::size_t next = 0;
  auto tell_unread = [&] {
    for (; next < b.written.size() && b.written[next].unread; ++next) {
      add_issue(b.written[next].file->name, IngestTarget::Source, *b.written[next].unread);
      count_done();
    }
  };
  const Status named = b.group.name(cancel_, [&](std::size_t, CopyResult copied) {
    tell_unread();
    record(b.written[next++], copied);
    count_done();
  });
  if (named) tell_unread();
  b.written.clear();
  b.release();
  return named.has_value();
}

void IngestRun::record(const Written& w, const CopyResult& copied) {
  summary_.bytes += static_cast<std::int64_t>(w.file->size);
  for (std::size_t t = 0; t < w.targets.size(); ++t) {
    const CopyOutcome& outcome = copied.outcomes[t];
    if (!outcome.ok) {
      add_issue(w.file->name, w.sides[t], outcome.message);
      continue;
    }
    // The copy's folder and every folder made above it, up to the target root.
    const fs::path& root = w.sides[t] == IngestTarget::Destination ? plan_.destination_root : *plan_.backup_root;
    for (fs::path d = w.targets[t].parent_path(); received_.insert(d).second && d != root && d != d.parent_path();
         d = d.parent_path()) {
    }
    Log* log = nullptr;
    if (w.sides[t] == IngestTarget::Destination) {
      present_.push_back(w.rel);
      ++summary_.copied;
      log = &*dest_log_;
    } else {
      ++summary_.backed_up;
      log = &*back_log_;
    }
    if (!log->record(w.id, copied.digest, w.rel) && !log_issue_) {
      log_issue_ = true;
      add_issue(std::string(kLogName), w.sides[t],
                fmt::format(fmt::runtime(tr("The ingest log in {} could not be updated; a later ingest may copy "
                                            "these photos again.",
                                            "Log Ingest di {} tidak dapat diperbarui; Ingest berikutnya mungkin "
                                            "menyalin foto-foto ini lagi.")),
                            path_text(log->root())));
    }
    log::debug(kPlanTarget, "ingested", {{"path", w.targets[t]}});
  }
}

}  // namespace

Json IngestIssue::to_json() const { return json_table().write(*this); }
Json IngestFolder::to_json() const { return json_table().write(*this); }
Json IngestSummary::to_json() const { return json_table().write(*this); }
Json IngestProgress::to_json() const { return json_table().write(*this); }

Result<IngestPlan> prepare(const fs::path& source, bool card, const fs::path& destination,
                           const std::optional<fs::path>& backup, const IngestOptions& options) {
  auto job = options.validate();
  if (!job) return fail(job.error());
  auto src = import::validate_folder(source);
  if (!src) return fail(src.error());
  auto dest = import::validate_folder(destination);
  if (!dest) return fail(dest.error());
  std::optional<fs::path> back;
  if (backup) {
    auto b = import::validate_folder(*backup);
    if (!b) return fail(b.error());
    back = *b;
  }
  if (auto s = check_targets(*src, card, *dest, back); !s) return fail(s.error());
  auto files = wanted_files(*src, card, options.photos, options.videos);
  if (!files) return fail(files.error());
  const bool any = std::any_of(files->begin(), files->end(), [](const SourceFile& f) { return f.kind || f.video; });
  if (!any) {
    const std::string shown = path_text(*src);
    std::string text;
    if (options.photos && options.videos) {
      text = fmt::format(fmt::runtime(tr("There are no photos or videos in {}.", "Tidak ada foto atau video di {}.")),
                         shown);
    } else if (options.photos) {
      text = fmt::format(fmt::runtime(tr("There are no photos in {}.", "Tidak ada foto di {}.")), shown);
    } else {
      text = fmt::format(fmt::runtime(tr("There are no videos in {}.", "Tidak ada video di {}.")), shown);
    }
    return fail(CoreError::invalid_input(text));
  }
  IngestPlan plan;
  plan.source = *src;
  plan.destination_root = *dest;
  plan.options = options;
  plan.files = std::move(*files);
  plan.backup_root = back;
  plan.job_name = *job;
  return plan;
}

IngestPlan IngestPlan::with_known_captures(CaptureCache& cache) && {
  std::map<fs::path, Capture> known;
  {
    std::lock_guard lock(cache.mutex);
    for (const SourceFile& f : files) {
      auto it = cache.entries.find(f.path);
      if (it != cache.entries.end() && std::get<1>(it->second) == f.size && std::get<2>(it->second) == f.modified_ms) {
        known[f.path] = std::get<0>(it->second);
      }
    }
  }
  known_captures = std::move(known);
  return std::move(*this);
}

fs::path IngestPlan::destination() const { return job_name ? destination_root / *job_name : destination_root; }

std::int64_t IngestPlan::videos() const {
  return std::count_if(files.begin(), files.end(), [](const SourceFile& f) { return f.video && !is_clip_xml(f.path); });
}

std::int64_t IngestPlan::photos() const {
  return std::count_if(files.begin(), files.end(), [](const SourceFile& f) { return f.kind.has_value(); });
}

Result<IngestSummary> IngestPlan::run_with(const Cancel& cancel,
                                           const std::function<void(const IngestProgress&)>& progress,
                                           const RunContext& context) const {
  IngestRun run(*this, cancel, progress, context);
  if (!run.read_captures()) return run.cancelled(false);
  run.order_shots();
  if (auto planned = run.plan_shots(); !planned) return run.ended(planned.error(), false);
  if (auto space = run.check_space(); !space) return run.failed(space.error());
  if (!run.copy_all()) return run.cancelled(true);
  return run.finish(true);
}

}  // namespace bfx_core::ingest
