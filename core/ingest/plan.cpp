#include "core/ingest/plan.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

struct Item {
  std::size_t shot = 0;
  std::size_t member = 0;
  bool to_destination = false;
  bool to_backup = false;
};

struct ShotPlan {
  fs::path folder;
  std::string stem;
};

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
  const auto start = std::chrono::steady_clock::now();
  IngestSummary summary;
  summary.photos = photos();
  summary.videos = videos();
  summary.destination = path_text(destination());
  if (backup_root) summary.backup = path_text(job_name ? *backup_root / *job_name : *backup_root);
  IngestProgress prog;
  auto report = [&] {
    if (progress) progress(prog);
  };

  std::optional<Log> dest_log, back_log;
  std::set<fs::path> received;  // folders that took a copy
  std::set<fs::path> swept;     // folders cleared of the temporaries of ended ingests
  std::vector<fs::path> present;
  bool reached_copy = false;

  // Everything this run wrote reaches the drive before the caller is told:
  // renames and log lines still in memory would otherwise be lost to a
  // power cut or a pulled drive after "safe to format".
  auto make_durable = [&] {
    std::set<fs::path> folders = received;
    for (Log* log : {dest_log ? &*dest_log : nullptr, back_log ? &*back_log : nullptr}) {
      if (!log || !log->written()) continue;
      if (!log->sync()) {
        log::warn(kPlanTarget, "cannot flush the ingest log", {{"root", log->root()}});
      } else if (context.flushed) {
        context.flushed(log->root() / kLogName);
      }
      folders.insert(log->root());
    }
    for (const fs::path& f : folders) {
      if (sync_folder(f) && context.flushed) context.flushed(f);
    }
  };

  auto finish = [&](bool with_folders) -> Result<IngestSummary> {
    make_durable();
    if (with_folders && reached_copy) {
      std::vector<IngestFolder> folders;
      for (const fs::path& rel : present) {
        const auto first = rel.begin();
        if (std::distance(rel.begin(), rel.end()) >= 2) {
          folders.push_back({path_text(destination_root / *first), true});
        } else {
          folders.push_back({path_text(destination_root), false});
        }
      }
      std::sort(folders.begin(), folders.end(), [](const IngestFolder& a, const IngestFolder& b) {
        if (a.path != b.path) return a.path < b.path;
        return a.recursive < b.recursive;
      });
      folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
      summary.folders = std::move(folders);
    }
    summary.elapsed_ms = since(start);
    log::info(kPlanTarget, "ingest finished",
              {{"source", source},
               {"photos", summary.photos},
               {"copied", summary.copied},
               {"backed_up", summary.backed_up},
               {"skipped", summary.skipped},
               {"left_out", summary.left_out},
               {"issues", static_cast<std::int64_t>(summary.issues.size())},
               {"cancelled", summary.cancelled ? "true" : "false"},
               {"ms", summary.elapsed_ms}});
    return summary;
  };
  auto failed = [&](CoreError error) -> Result<IngestSummary> {
    make_durable();
    return fail(std::move(error));
  };

  std::vector<Shot> shots = group_shots(files);
  prog.total = static_cast<std::int64_t>(shots.size());
  {
    // The capture times are read several shots at once: each is a small
    // read of its own from the card, and one at a time leaves the card
    // waiting between them. This thread reports the progress.
    std::atomic<std::size_t> next{0}, read{0};
    auto read_shots = [&](bool reporting) {
      for (std::size_t i; !cancel.load() && (i = next.fetch_add(1)) < shots.size();) {
        Shot& shot = shots[i];
        for (const Member& m : shot.members) {
          const SourceFile& f = files[m.file];
          if (!f.kind) continue;
          auto known = known_captures.find(f.path);
          const Capture c = known != known_captures.end() ? known->second : cached_capture(f, context.captures);
          if (shot.body.empty()) shot.body = c.body;
          if (c.taken) {
            shot.taken = c.taken;
            break;
          }
        }
        const std::size_t count = read.fetch_add(1) + 1;
        if (reporting) {
          prog.done = static_cast<std::int64_t>(count);
          prog.current = files[shot.members.front().file].name;
          report();
        }
      }
    };
    std::vector<std::thread> readers;
    for (std::size_t t = 1; t < std::min(kCaptureReaders, shots.size()); ++t)
      readers.emplace_back([&] {
        util::set_thread_name("ingest captures");
        read_shots(false);
      });
    read_shots(true);
    for (auto& r : readers) r.join();
    if (cancel.load()) {
      summary.cancelled = true;
      return finish(false);
    }
    prog.done = static_cast<std::int64_t>(shots.size());
    report();
  }

  std::stable_sort(shots.begin(), shots.end(), [](const Shot& a, const Shot& b) {
    const std::int64_t ta = a.taken.value_or(a.modified_ms), tb = b.taken.value_or(b.modified_ms);
    if (ta != tb) return ta < tb;
    if (a.stem != b.stem) return a.stem < b.stem;
    return component_less(a.folder, b.folder);
  });

  dest_log = Log::load(destination_root);
  if (backup_root) back_log = Log::load(*backup_root);

  const auto& skip = options.skip_days;
  for (const Shot& shot : shots) {
    if (!skip.count(shot_date_time(shot.taken, shot.modified_ms).first)) continue;
    summary.left_out += static_cast<std::int64_t>(shot.members.size());
    for (const Member& m : shot.members) {
      const SourceFile& f = files[m.file];
      if (f.kind) --summary.photos;
      if (f.video && !is_clip_xml(f.path)) --summary.videos;
    }
  }

  std::vector<ShotPlan> plans(shots.size());
  std::vector<Item> items;
  if (!shots.empty()) {
    std::uint32_t seq = 0;
    std::size_t planned = 0;
    for (std::size_t s = 0; s < shots.size(); ++s) {
      const Shot& shot = shots[s];
      if (cancel.load()) {
        summary.cancelled = true;
        return finish(false);
      }
      const auto [day, time] = shot_date_time(shot.taken, shot.modified_ms);
      fs::path folder;
      for (const auto& [name, _] : options.shot_folders(job_name, day, shot.video, shot.body)) folder /= name;
      if (!shot.video) ++seq;
      if (skip.count(day)) {
        plans[s] = {folder, shot.stem};
        continue;
      }
      std::string stem = shot.stem;
      if (options.rename && !shot.video) {
        NameFields fields{
            day, time, std::string(util::trim_white_space(options.job_name)), shot.stem, shot.body.model.value_or(""),
            seq};
        auto rendered = render_name(options.template_text, fields);
        if (!rendered) return failed(rendered.error());
        stem = *rendered;
      }
      bool taken_over = false;
      for (std::size_t mi = 0; mi < shot.members.size(); ++mi) {
        const Member& m = shot.members[mi];
        const SourceFile& f = files[m.file];
        const Identity id{f.name, f.size, shot.taken.value_or(f.modified_ms)};
        const fs::path rel = folder / (stem + m.suffix);
        auto in_dest = find_present(*dest_log, id, rel, f.path, cancel);
        if (!in_dest) {
          if (in_dest.error().is(ErrorKind::Cancelled)) {
            summary.cancelled = true;
            return finish(false);
          }
          return failed(in_dest.error());
        }
        std::optional<fs::path> in_back;
        if (back_log) {
          auto found = find_present(*back_log, id, rel, f.path, cancel);
          if (!found) {
            if (found.error().is(ErrorKind::Cancelled)) {
              summary.cancelled = true;
              return finish(false);
            }
            return failed(found.error());
          }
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
          present.push_back(**in_dest);
          if (back_log && !in_back)
            items.push_back({s, mi, false, true});
          else
            ++summary.skipped;
        } else {
          items.push_back({s, mi, true, back_log && !in_back});
        }
      }
      plans[s] = {folder, stem};
      ++planned;
    }
    if (planned == 0) {
      return failed(CoreError::invalid_input(tr("None of the chosen days has photos or videos to copy.",
                                                "Tidak ada foto atau video untuk disalin pada hari yang dipilih.")));
    }
  }

  std::uint64_t dest_bytes = 0, back_bytes = 0, all_bytes = 0;
  for (const Item& item : items) {
    const std::uint64_t size = files[shots[item.shot].members[item.member].file].size;
    if (item.to_destination) dest_bytes += size;
    if (item.to_backup) back_bytes += size;
    all_bytes += size;
  }
  if (!backup_root) {
    if (auto s = space_problem(destination_root, dest_bytes, false); !s) return failed(s.error());
  } else if (same_volume(destination_root, *backup_root)) {
    if (auto s = space_problem(destination_root, dest_bytes + back_bytes, false); !s) return failed(s.error());
  } else {
    if (auto s = space_problem(destination_root, dest_bytes, false); !s) return failed(s.error());
    if (auto s = space_problem(*backup_root, back_bytes, true); !s) return failed(s.error());
  }

  reached_copy = true;
  const auto copy_start = std::chrono::steady_clock::now();
  prog = IngestProgress{};
  prog.phase = "copying";
  prog.total = static_cast<std::int64_t>(items.size());
  prog.bytes_total = static_cast<std::int64_t>(all_bytes);
  prog.skipped = summary.skipped;
  report();
  std::set<std::string> handed;
  bool log_issue = false;
  auto add_issue = [&](std::string name, IngestTarget target, std::string message) {
    summary.issues.push_back({std::move(name), target, std::move(message)});
  };

  // The copies written and not yet flushed, with what the run records of
  // each once it is named, and the claimed names they hold until then.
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
  // flushed and read back on its own thread, the next is written.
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
  auto filling = std::make_unique<Batch>(context.hooks, context.claims);
  std::unique_ptr<Batch> verifying;

  // A verified copy's results: its names counted and logged, its failures issues.
  auto record = [&](const Written& w, const CopyResult& copied) {
    summary.bytes += static_cast<std::int64_t>(w.file->size);
    for (std::size_t t = 0; t < w.targets.size(); ++t) {
      const CopyOutcome& outcome = copied.outcomes[t];
      if (!outcome.ok) {
        add_issue(w.file->name, w.sides[t], outcome.message);
        continue;
      }
      // The copy's folder and every folder made above it, up to the target root.
      const fs::path& root = w.sides[t] == IngestTarget::Destination ? destination_root : *backup_root;
      for (fs::path d = w.targets[t].parent_path(); received.insert(d).second && d != root && d != d.parent_path();
           d = d.parent_path()) {
      }
      Log* log = nullptr;
      if (w.sides[t] == IngestTarget::Destination) {
        present.push_back(w.rel);
        ++summary.copied;
        log = &*dest_log;
      } else {
        ++summary.backed_up;
        log = &*back_log;
      }
      if (!log->record(w.id, copied.digest, w.rel) && !log_issue) {
        log_issue = true;
        add_issue(std::string(kLogName), w.sides[t],
                  fmt::format(fmt::runtime(tr("The ingest log in {} could not be updated; a later ingest may copy "
                                              "these photos again.",
                                              "Log Ingest di {} tidak dapat diperbarui; Ingest berikutnya mungkin "
                                              "menyalin foto-foto ini lagi.")),
                              path_text(log->root())));
      }
      log::debug(kPlanTarget, "ingested", {{"path", w.targets[t]}});
    }
  };
  auto count_done = [&] {
    ++prog.done;
    prog.issues = static_cast<std::int64_t>(summary.issues.size());
    prog.elapsed_ms = since(copy_start);
    report();
  };
  // Flushes, verifies and names the written copies, each logged right after
  // its names; false when cancelled.
  auto name_batch = [&](Batch& b) -> bool {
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
    const Status named = b.group.name(cancel, [&](std::size_t, CopyResult copied) {
      tell_unread();
      record(b.written[next++], copied);
      count_done();
    });
    if (named) tell_unread();
    b.written.clear();
    b.release();
    return named.has_value();
  };
  // The group being written goes to be flushed and read back, once the one
  // before it is named; false when cancelled.
  auto hand_on = [&]() -> bool {
    if (verifying && !name_batch(*verifying)) return false;
    verifying = std::move(filling);
    filling = std::make_unique<Batch>(context.hooks, context.claims);
    if (verifying->group.size() > 0)
      verifying->verifier = std::thread([&cancel, b = verifying.get()] {
        util::set_thread_name("ingest verify");
        b->group.verify(cancel);
      });
    return true;
  };

  for (std::size_t first = 0; first < items.size();) {
    std::size_t last = first;
    while (last < items.size() && items[last].shot == items[first].shot) ++last;
    const Shot& shot = shots[items[first].shot];
    const ShotPlan& plan = plans[items[first].shot];
    const fs::path dest_folder = destination_root / plan.folder;
    const fs::path back_folder = backup_root ? *backup_root / plan.folder : fs::path();
    std::vector<StemMember> members;
    for (std::size_t k = first; k < last; ++k) {
      const std::string& suffix = shot.members[items[k].member].suffix;
      if (items[k].to_destination) members.push_back({dest_folder, suffix});
      if (items[k].to_backup) members.push_back({back_folder, suffix});
    }
    std::vector<std::string> claimed;
    const std::string stem = allocate_stem(plan.stem, members, handed, context.claims, &claimed);
    // The names stay claimed until the copies made under them are named:
    // the group that takes the shot's last copy is named after the others.
    struct Release {
      ClaimedPaths* claims;
      std::vector<std::string>& paths;
      ~Release() {
        if (claims) claims->release(paths);
      }
    } release{context.claims, claimed};

    for (std::size_t k = first; k < last; ++k) {
      const Item& item = items[k];
      const Member& member = shot.members[item.member];
      const SourceFile& f = files[member.file];
      if (cancel.load()) {
        summary.cancelled = true;
        return finish(true);
      }
      const std::string name = stem + member.suffix;
      prog.current = f.name;
      prog.current_size = static_cast<std::int64_t>(f.size);
      prog.current_bytes = 0;
      std::vector<fs::path> targets;
      std::vector<IngestTarget> sides;
      auto make = [&](const fs::path& folder, IngestTarget side) {
        // A folder is made (and looked for) once a run, not once a file.
        if (!swept.contains(folder)) {
          std::error_code ec;
          fs::create_directories(folder, ec);
          if (ec) {
            add_issue(
                f.name, side,
                fmt::format(fmt::runtime(tr("The folder could not be created: {}", "Folder tidak dapat dibuat: {}")),
                            CoreError::io(folder, ec).user_message()));
            return;
          }
          // A copy a crash or a kill cut short left its temporary here; the
          // temporaries of running ingests stay.
          swept.insert(folder);
          (void)util::remove_dead_temporaries(folder);
        }
        targets.push_back(folder / name);
        sides.push_back(side);
      };
      if (item.to_destination) make(dest_folder, IngestTarget::Destination);
      if (item.to_backup) make(back_folder, IngestTarget::Backup);
      if (targets.empty()) {
        count_done();
        continue;
      }
      // Small files go in groups, flushed together; a large one is flushed
      // alone, as its own flush costs little beside its bytes.
      if (!filling->written.empty() &&
          (filling->group.size() >= kGroupFiles || filling->group.bytes() + f.size > kGroupBytes)) {
        if (!hand_on()) {
          summary.cancelled = true;
          return finish(true);
        }
      }
      const std::int64_t before = prog.bytes_done;
      std::int64_t last_report = before;
      auto on_block = [&](std::uint64_t n) {
        prog.bytes_done += static_cast<std::int64_t>(n);
        prog.current_bytes += static_cast<std::int64_t>(n);
        prog.elapsed_ms = since(copy_start);
        if (prog.bytes_done - last_report >= kReportBytes) {
          last_report = prog.bytes_done;
          report();
        }
      };
      const Status added = filling->group.add(f.path, f.modified, targets, cancel, on_block);
      if (!added) {
        prog.bytes_done = before;
        if (added.error().is(ErrorKind::Cancelled)) {
          summary.cancelled = true;
          return finish(true);
        }
        Written unread{&f, {}, {}, {}, {}, {}};
        unread.unread =
            fmt::format(fmt::runtime(tr("The original could not be read: {}", "File asli tidak dapat dibaca: {}")),
                        added.error().user_message());
        filling->written.push_back(std::move(unread));
        continue;
      }
      filling->written.push_back({&f, Identity{f.name, f.size, shot.taken.value_or(f.modified_ms)}, plan.folder / name,
                                  targets, sides, std::nullopt});
    }
    filling->held.push_back(std::move(claimed));
    first = last;
  }
  if (!hand_on() || !name_batch(*verifying)) {
    summary.cancelled = true;
    return finish(true);
  }
  return finish(true);
}

}  // namespace bfx_core::ingest
