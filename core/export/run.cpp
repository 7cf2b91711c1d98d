// The run of a prepared export, on the export's own thread: copies first,
// then the rendered copies on a small pool of scoped workers whose results
// are applied here one at a time, XMP sidecars per item, and at the end the
// file list and the manifest.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_scheduler_observer.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/catalog/query.hpp"
#include "core/export/exif.hpp"
#include "core/export/leftovers.hpp"
#include "core/export/plan.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/util/file.hpp"
#include "core/util/place.hpp"
#include "core/util/thread.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::exports {

namespace fs = std::filesystem;
using i18n::tr;

namespace {

// Carries out an export plan and returns its summary, with one Run object holding the state that
// the passes share. Without a renderer copy_originals handles all items; with one it takes the
// video clips and render_jpegs takes the rest. Trouble with a single item is added as an issue and
// the loop goes on, while a cancel ends the pass early and a lost export folder makes the whole
// run fail. Render workers change nothing in the Run but `lost`: they queue outcomes, and the
// export thread applies them, so the summary, the progress and the name sets need no lock.
constexpr std::string_view kLog = "bfx_core::export";
// Bytes between two progress reports within one file: 8 MiB, or 8,388,608. With blocks of 1 MiB
// (kBlock) a plain copy reports after every eighth full block, not after each one.
constexpr std::uint64_t kByteReport = 8ull << 20;
constexpr std::size_t kBlock = 1 << 20;

using Fd = util::UniqueFd;

// A copy of a damaged file is as damaged: the photographer is told which.
std::string damaged() {
  return tr(std::string(catalog::photos::kDamagedMessage), std::string(catalog::photos::kDamagedMessageIndonesian));
}

std::string unreachable() {
  return tr("Original not reachable (disconnected drive or moved file)",
            "Berkas asli tidak dapat dijangkau (drive terputus atau berkas dipindahkan)");
}

// stat follows links, so a link to a regular file counts, while a folder, a FIFO or a dangling
// link does not.
bool regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

CoreError no_parent() {
  return CoreError::invalid_input(tr("destination has no parent", "tujuan tidak memiliki folder induk"));
}

// Creates `dir` and its missing parents below the export folder `root`, never
// `root` itself: an export folder removed during the run is not made again
// (on a drive that was disconnected it would be a bare mount point on the
// system disk).
Status make_dirs(const fs::path& root, const fs::path& dir) {
  // Each part of the path is made in turn: for root /a/b and dir /a/b/c/d the relative path is
  // c/d, so /a/b/c is made first and then /a/b/c/d. When dir equals root the relative path is "."
  // and nothing is made.
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return fail(CoreError::io_errno(root, errno));
  if (!S_ISDIR(st.st_mode)) return fail(CoreError::io_errno(root, ENOTDIR));
  const fs::path rel = dir.lexically_relative(root);
  // An empty relative path means the two cannot be compared (one absolute, one relative), and a
  // leading ".." means dir lies outside root. Both are refused, so no folder is made elsewhere.
  if (rel.empty() || *rel.begin() == "..") return fail(CoreError::io_errno(dir, EXDEV));
  fs::path at = root;
  for (const fs::path& part : rel) {
    if (part == ".") continue;
    at /= part;
    if (::mkdir(at.c_str(), 0777) == 0) continue;
    const int e = errno;
    // EEXIST is fine as long as a folder is there: render workers may be making the same parents
    // at the same moment. If something other than a folder holds the name, the error becomes
    // ENOTDIR, which says more than "exists".
    if (e != EEXIST || ::stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return fail(CoreError::io_errno(at, e == EEXIST ? ENOTDIR : e));
    }
  }
  return {};
}

// The device of an existing folder, or none when it is not there.
std::optional<std::uint64_t> folder_device(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  // The device tells a mounted drive from its bare mount point: after an unmount the folder may
  // still exist, but its st_dev is then that of the disk below.
  return static_cast<std::uint64_t>(st.st_dev);
}

std::string destination_gone(const fs::path& dir) {
  return fmt::format(fmt::runtime(tr("not exported: the export folder {} is gone or its drive was disconnected",
                                     "tidak diekspor: folder ekspor {} hilang atau drive-nya terputus")),
                     util::to_valid_utf8(dir.string()));
}

// oneTBB starts its workers from the thread that first asks for them, and a
// new worker starts more before it looks for work: each takes the name of
// the thread that started it, for good. Before the render workers (named
// after the export) ask, a thread of the pool's own name asks for every
// worker at once, each task waiting (a moment at most) until all have come;
// it stays until the render is over, so the pool it started is the one the
// render workers use.
class PoolStarter {
 public:
  // Returns once run() has set started_, so the render workers created after this object find the
  // pool already asked for.
  PoolStarter() : thread_([this] { run(); }) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_; });
  }
  PoolStarter(const PoolStarter&) = delete;
  PoolStarter& operator=(const PoolStarter&) = delete;
  ~PoolStarter() {
    {
      // The flag is set under the lock so that run() cannot miss the wake-up between testing done_
      // and going to sleep. The join then ends the thread before the mutex and the condition it
      // uses are destroyed.
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  void run() {
    util::set_thread_name("bfx-tbb-worker");
    // The count includes this thread, which takes a share of the parallel_for itself. With 8,
    // eight tasks wait for one another, so seven workers must join before the count is full.
    const int threads = tbb::this_task_arena::max_concurrency();
    std::atomic<int> arrived{0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    tbb::parallel_for(
        0, threads,
        [&](int) {
          // A task that has arrived holds its thread until all have, so one thread cannot run two
          // tasks while the others are still to come. The deadline ends the wait when fewer
          // threads turn up than max_concurrency promised.
          arrived.fetch_add(1);
          while (arrived.load() < threads && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        },
        tbb::simple_partitioner());
    // simple_partitioner above splits the range down to single indexes; a coarser split could give
    // several waiting tasks to one thread, which would then sit out the deadline.
    std::unique_lock lock(mutex_);
    started_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return done_; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;  // guarded by mutex_
  bool done_ = false;     // guarded by mutex_
  std::thread thread_;    // last: it starts once the rest is made
};

// A worker an export thread starts anyway (one the pool starter's tasks did
// not reach) is named on entering a render worker's arena.
class PoolWorkerNames : public tbb::task_scheduler_observer {
 public:
  PoolWorkerNames() { observe(true); }
  // Observing must stop here, in the derived destructor: a callback arriving later would reach an
  // object that is already partly destroyed.
  ~PoolWorkerNames() override { observe(false); }
  void on_scheduler_entry(bool is_worker) override {
    // The render thread enters its arena too, but not as a worker, so it keeps its own
    // bfx-export-jpeg name. The name is compared first because this runs on every entry.
    if (is_worker && util::thread_name() != "bfx-tbb-worker") util::set_thread_name("bfx-tbb-worker");
  }
};

// What a render worker hands back for one photo. It carries the counts and the note as values, so
// that the export thread can add them to the summary.
struct Outcome {
  std::uint64_t bytes = 0;
  std::optional<std::string> note;
  std::uint64_t faces = 0;
};

// Renders and writes one rendered copy; the temporary file never survives a failure.
Result<Outcome> write_jpeg(const jpeg::Renderer& renderer, const Item& item, const fs::path& root,
                           const fs::path& output, const std::atomic<bool>& cancel,
                           const std::function<bool()>& destination_here) {
  // Runs on a render worker. Faces are passed on when the item's censor holds them; otherwise the
  // renderer gets none.
  std::optional<privacy::blur::Faces> faces;
  if (const auto* f = std::get_if<privacy::blur::Faces>(&item.censor)) faces = *f;
  auto copy = renderer.render_censored(item.source(), item.develop, faces, cancel);
  if (!copy) return fail(copy.error());
  // Rendering can take long, so the cancel flag and the export folder are looked at again after
  // it, right before anything is made on disk.
  if (cancel.load()) return fail(CoreError::cancelled());
  if (!output.has_parent_path()) return fail(no_parent());
  if (!destination_here()) return fail(CoreError::other(destination_gone(root)));
  if (auto made = make_dirs(root, output.parent_path()); !made) return fail(made.error());
  if (auto written = util::write_new_file(output, copy->bytes, item.file_mtime); !written) return fail(written.error());
  return Outcome{copy->bytes.size(), std::move(copy->note), copy->faces};
}

// State of one run. ExportPlan::run fills it by position, so a member added or moved here needs
// the same change in that initializer.
struct Run {
  ExportPlan& plan;
  const std::atomic<bool>& cancel;
  const ProgressFn& report;
  const RunTools& tools;
  ExportSummary summary;
  // One entry per plan item, at the same index; none means the item was not exported. The file
  // list, the manifest and the count in the loss message are all made from it.
  std::vector<std::optional<std::string>> exported;
  ExportProgress progress;
  // Target paths handed out so far. Both passes give this same set to unique_path, so clips and
  // rendered copies share one record of used names.
  util::Taken taken;
  // Sidecars this run has written or copied, by full path. write_xmp consults it for sidecars
  // beside the originals, where two files can share one.
  std::set<std::string> written_sidecars;
  // The device of the export folder when the run started; none when it was
  // already gone.
  std::optional<std::uint64_t> device;
  // The export folder went away (or its drive did): every photo from then on
  // fails and the run ends failed.
  std::atomic<bool> lost{false};
  std::set<std::string> swept;
  FolderRecord record;

  // Whether the export folder is still there, on the device it started on.
  // Called from the render workers too.
  bool destination_here() {
    // Loss is final: once `lost` is set this stays false even if the drive comes back, so a run
    // does not resume halfway onto it. A folder with no device at the start is lost at the first
    // check.
    if (lost.load()) return false;
    // tools.device_of, when given, is called from several workers at once and has to allow that.
    const auto now = tools.device_of ? tools.device_of(plan.dir) : folder_device(plan.dir);
    if (now && device && *now == *device) return true;
    lost.store(true);
    return false;
  }
  // A folder the run writes into: the temporaries that dead processes left
  // there are removed, once per run, and the record names it.
  void writing_into(const fs::path& folder) {
    // insert reports whether the folder is new, so a folder shared by hundreds of photos is
    // recorded and swept once. The folder need not exist yet: render_jpegs calls this before
    // write_jpeg makes it.
    if (!swept.insert(folder.string()).second) return;
    record.add(folder);
    if (const std::size_t removed = util::remove_dead_temporaries(folder); removed > 0) {
      log::info(kLog, "removed what an interrupted export left", {{"temporaries", removed}});
    }
  }
  void lose(const Item& item) {
    // The issue comes before item_done, because item_done copies the number of issues into the
    // progress it reports. Other callers keep the same order.
    issue(item, destination_gone(plan.dir));
    item_done(item);
  }

  void issue(const Item& item, std::string message, IssueKind kind = IssueKind::Failed) {
    summary.issues.push_back({item.file_name, std::move(message), kind});
  }
  void item_done(const Item& item) {
    progress.current = item.file_name;
    progress.done += 1;
    progress.issues = summary.issues.size();
    if (report) report(progress);
  }

  void write_xmp(const Item& item, const fs::path& target_dir, const std::optional<fs::path>& output, bool from_copy);
  void copy_originals(bool videos_only);
  Result<std::uint64_t> copy_file(const fs::path& source, const fs::path& target, std::int64_t mtime_ms);
  void render_jpegs();
};

// Picks the place of the sidecar, then writes a new one or merges into the one there. Beside the
// originals, `output` does not matter, so skipped and failed items get theirs too. In the export
// folder the sidecar follows the exported copy; without a copy, the copy pass (from_copy) names it
// after the original and the render pass writes none.
void Run::write_xmp(const Item& item, const fs::path& target_dir, const std::optional<fs::path>& output,
                    bool from_copy) {
  const ExportOptions& o = plan.options;
  if (!o.write_xmp) return;
  const Properties properties = xmp_properties(item, o);
  // Named by the stem alone, so IMG_1.CR3 and IMG_1.JPG in one folder share IMG_1.xmp. The second
  // of them gets a note further down instead of a second write.
  const std::string sidecar_name = naming::stem_of(item.file_name) + ".xmp";
  fs::path sidecar;
  const bool beside = o.xmp_location == XmpLocation::NextToOriginals;
  if (beside) {
    const fs::path original(item.path);
    if (!original.has_parent_path()) return;
    sidecar = original.parent_path() / sidecar_name;
  } else if (output) {
    sidecar = *output;
    sidecar.replace_extension("xmp");
  } else if (from_copy) {
    (void)make_dirs(plan.dir, target_dir);  // a failure shows when the sidecar is written
    sidecar = target_dir / sidecar_name;
  } else {
    return;
  }
  // The test on `beside` matters: a sidecar that copy_originals has just copied into the export
  // folder is in this set as well, and must still be merged into below.
  if (written_sidecars.contains(sidecar.string()) && beside) {
    issue(item,
          fmt::format(fmt::runtime(tr("{} is shared with another file in this export; written once",
                                      "{} dipakai bersama berkas lain dalam ekspor ini; ditulis sekali")),
                      sidecar.string()),
          IssueKind::Note);
    return;
  }
  writing_into(sidecar.parent_path());
  // Read without waiting and within a cap: a FIFO or /dev/zero put in the
  // sidecar's place can hold neither the run nor its memory.
  std::string text;
  auto existing = util::read_regular(sidecar);
  if (!existing) {
    struct stat st {};
    // Not found, yet lstat sees an entry: a link whose target is gone. That is reported as an
    // issue, so a new sidecar is started only where the name is truly free.
    if (!existing.error().is_not_found() || ::lstat(sidecar.c_str(), &st) == 0) {
      issue(item, fmt::format("{}: {}", sidecar.string(), existing.error().text()));
      return;
    }
    text = new_xmp(properties);
  } else {
    if (!util::is_valid_utf8(*existing)) {
      issue(item, fmt::format("{}: {}", sidecar.string(), "stream did not contain valid UTF-8"));
      return;
    }
    if (beside) {
      fs::path backup = sidecar;
      // IMG_1.xmp is backed up as IMG_1.xmp.bfx-backup. An entry already under that name is kept,
      // so a later export does not replace the first backup with a sidecar that was edited since.
      backup.replace_extension("xmp.bfx-backup");
      struct stat st {};
      if (::lstat(backup.c_str(), &st) != 0) {
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(existing->data()),
                                                  existing->size());
        // Without a backup the photographer's own sidecar is not touched: the failure becomes an
        // issue and the merge is not tried.
        if (auto saved = util::write_new_file(backup, bytes); !saved) {
          issue(item, fmt::format(fmt::runtime(tr("could not back up {}: {}", "tidak dapat mencadangkan {}: {}")),
                                  sidecar.string(), saved.error().user_message()));
          return;
        }
      }
    }
    auto merged = merge_xmp(*existing, properties);
    if (!merged) {
      issue(item,
            fmt::format(fmt::runtime(tr("{} has a layout we don't edit; left unchanged",
                                        "{} memiliki susunan yang tidak kami ubah; dibiarkan apa adanya")),
                        sidecar.string()),
            IssueKind::Note);
      return;
    }
    text = std::move(*merged);
  }
  // Flushed, then renamed over the sidecar: a reader sees the old sidecar or
  // the whole new one.
  if (auto written = util::write_file(sidecar, text, {.make_folders = false}); !written) {
    issue(item, fmt::format("{}: {}", sidecar.string(), written.error().source().text()));
    return;
  }
  // Recorded only after a successful write, so when the first of two files sharing a sidecar
  // fails, the second still gets its try.
  written_sidecars.insert(sidecar.string());
  summary.sidecars += 1;
}

// Copies into a temporary file by cloning or, failing that, block by block, checks the size, sets
// the time and then places the file under its planned name. Returns the size in bytes. The caller
// puts progress.bytes_done back on failure.
Result<std::uint64_t> Run::copy_file(const fs::path& source, const fs::path& target, std::int64_t mtime_ms) {
  if (!target.has_parent_path()) return fail(no_parent());
  if (auto made = make_dirs(plan.dir, target.parent_path()); !made) return fail(made.error());
  // Failures name the planned file: the temporary is the program's own
  // detail, gone once the copy fails.
  const fs::path temporary = util::temp_path(target);
  // Removes the temporary on every early return below, cancel included. When nothing was created
  // yet, the unlink simply fails and is ignored.
  struct Cleanup {
    const fs::path& path;
    bool keep = false;
    ~Cleanup() {
      if (!keep) ::unlink(path.c_str());
    }
  } cleanup{temporary};
  if (cancel.load()) return fail(CoreError::cancelled());
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return fail(CoreError::io_errno(source, errno));
  // The size before copying is the measure for the check at the end: a source that grows or
  // shrinks meanwhile, or a short clone, is reported as incomplete.
  const auto expected = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t start = progress.bytes_done;
  std::uint64_t last_report = start;
  auto add_bytes = [&](std::uint64_t n) {
    progress.bytes_done += n;
    if (progress.bytes_done >= last_report + kByteReport) {
      last_report = progress.bytes_done;
      if (report) report(progress);
    }
  };
  std::uint64_t copied = 0;
  // A clone adds its whole size in one step, so a large file gives one report here instead of a
  // series.
  if (util::clone_file(source, temporary)) {
    add_bytes(expected);
    struct stat cs {};
    if (::stat(temporary.c_str(), &cs) != 0) return fail(CoreError::io_errno(target, errno));
    copied = static_cast<std::uint64_t>(cs.st_size);
  } else {
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return fail(CoreError::io_errno(source, errno));
    // O_EXCL makes the open fail if anything, even a link, already has the temporary name, so no
    // existing file is written through.
    Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (out.get() < 0) return fail(CoreError::io_errno(target, errno));
    std::vector<std::uint8_t> buffer(kBlock);
    for (;;) {
      if (cancel.load()) return fail(CoreError::cancelled());
      const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(CoreError::io_errno(source, errno));
      }
      if (n == 0) {
        // Flushed at the end of the source, before the file gets its final name; a full or failing
        // disk that shows up here fails the copy.
        if (int e = util::flush(out.get()); e != 0) return fail(CoreError::io_errno(target, e));
        break;
      }
      std::size_t done = 0;
      // write may take less than it was given: of a 1 MiB block it may accept 300 KiB, and the
      // loop then sends the rest from that offset.
      while (done < static_cast<std::size_t>(n)) {
        const ssize_t w = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(n) - done);
        if (w < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as an I/O error, since retrying it could loop forever.
        if (w <= 0) return fail(CoreError::io_errno(target, w < 0 ? errno : EIO));
        done += static_cast<std::size_t>(w);
      }
      copied += static_cast<std::uint64_t>(n);
      add_bytes(static_cast<std::uint64_t>(n));
    }
    // Closed by hand because some file systems report a failed write only at close, and a
    // destructor could not pass that on.
    if (out.close() != 0) return fail(CoreError::io_errno(target, errno));
  }
  if (copied != expected) {
    return fail(CoreError::other(fmt::format(
        fmt::runtime(tr("copy of {} is incomplete ({} of {} bytes)", "salinan {} tidak lengkap ({} dari {} byte)")),
        source.string(), copied, expected)));
  }
  {
    // The time is set after the last write, which would change it again, and covers cloned and
    // block-copied files alike. If the file cannot be opened the copy is still placed, just
    // without the original time. The inner scope closes it before placing.
    Fd out(::open(temporary.c_str(), O_WRONLY | O_CLOEXEC));
    if (out.get() >= 0) util::set_mtime(out.get(), mtime_ms);
  }
  if (auto placed = util::place(temporary, target); !placed) return fail(placed.error());
  // Set only after place succeeded; until then the temporary is still ours to remove.
  cleanup.keep = true;
  return expected;
}

// With videos_only the photos are passed over and left to render_jpegs. A cancelled item ends the
// pass without an issue or an item_done.
void Run::copy_originals(bool videos_only) {
  const ExportOptions& o = plan.options;
  for (std::size_t index = 0; index < plan.items.size(); ++index) {
    const Item& item = plan.items[index];
    if (videos_only && !item.is_video) continue;
    if (cancel.load()) {
      summary.cancelled = true;
      return;
    }
    progress.current = item.file_name;
    if (!destination_here()) {
      lose(item);
      continue;
    }
    const fs::path target_dir = target_dir_for(plan.dir, o.keep_folder_structure, item);
    // `finish` sees this by reference: it stays empty on the skip and failure paths and is set
    // after a successful copy, which is how write_xmp learns whether there is a file to go with.
    std::optional<fs::path> output;
    auto finish = [&] {
      write_xmp(item, target_dir, output, true);
      item_done(item);
    };
    // Tested before the branch that copies nothing, so an item left out for its censor state does
    // not get a name in the file list or the manifest.
    if (const auto* left = std::get_if<privacy::blur::LeftOut>(&item.censor)) {
      issue(item, privacy::blur::message(*left), IssueKind::Skipped);
      finish();
      continue;
    }
    if (!videos_only && !o.copy_originals) {
      // Nothing is copied in this mode, but the item counts as exported under its own name, so
      // that the file list and the manifest still name it.
      exported[index] = item.file_name;
      finish();
      continue;
    }
    if (item.status == "missing" || !regular_file(item.path)) {
      issue(item, unreachable(), IssueKind::Skipped);
      finish();
      continue;
    }
    if (auto made = make_dirs(plan.dir, target_dir); !made) {
      issue(item, fmt::format(fmt::runtime(tr("Cannot create {}: {}", "Tidak dapat membuat {}: {}")),
                              target_dir.string(), made.error().source().text()));
      finish();
      continue;
    }
    writing_into(target_dir);
    const bool trim = item.is_video && o.trim_videos && item.video_range.has_value();
    std::string name = item.file_name;
    // A remuxed clip comes out in another container, so its extension changes: a.mts becomes
    // a.mov. This happens before unique_path, which has to see the final name.
    if (trim && tools.is_remuxed && tools.is_remuxed(item.path)) name = naming::stem_of(name) + ".mov";
    const fs::path out_path = util::unique_path(target_dir, name, taken);
    const std::uint64_t start = progress.bytes_done;
    Result<std::uint64_t> copied = std::uint64_t{0};
    if (trim) {
      if (!tools.trim) {
        copied = fail(CoreError::unsupported(
            tr("trimming clips is not available in this version", "pemangkasan klip belum tersedia di versi ini")));
      } else {
        // The clip is written under a temporary name and placed only when
        // complete, so a cancelled or failed trim never looks exported.
        const fs::path temporary = util::temp_path(out_path);
        std::uint64_t last_report = start;
        // Progress for a trim runs over the size of the whole source, not of the shorter result. A
        // negative stored size counts as zero, as it would turn into a huge unsigned number.
        const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(item.file_size, 0));
        auto fraction = [&](float f) {
          // Written as a negated test so that NaN is caught along with negative values. For an 80
          // MiB clip, 0.25 gives start + 20 MiB, reported only if that is 8 MiB or more past the
          // last report.
          if (!(f >= 0)) f = 0;
          f = std::min(f, 1.0f);
          const auto at = start + static_cast<std::uint64_t>(static_cast<double>(size) * f);
          if (at >= last_report + kByteReport) {
            progress.bytes_done = at;
            last_report = at;
            if (report) report(progress);
          }
        };
        auto trimmed =
            tools.trim(item.path, temporary, item.video_range->first, item.video_range->second, cancel, fraction);
        if (!trimmed) {
          ::unlink(temporary.c_str());
          copied = fail(trimmed.error());
        } else {
          progress.bytes_done = start + size;
          struct stat st {};
          Fd fd(::open(temporary.c_str(), O_WRONLY | O_CLOEXEC));
          if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
            // errno is read into the error before unlink runs, since unlink may overwrite it.
            copied = fail(CoreError::io_errno(out_path, errno));
            ::unlink(temporary.c_str());
          } else {
            util::set_mtime(fd.get(), item.file_mtime);
            // The time is set first and then flushed with the data; the result is kept so that the
            // file is closed before it is removed or placed.
            const int e = util::flush(fd.get());
            fd.close();
            if (e != 0) {
              ::unlink(temporary.c_str());
              copied = fail(CoreError::io_errno(out_path, e));
            } else if (auto placed = util::place(temporary, out_path); !placed) {
              ::unlink(temporary.c_str());
              copied = fail(placed.error());
            } else {
              copied = static_cast<std::uint64_t>(st.st_size);
            }
          }
        }
      }
    } else {
      copied = copy_file(item.path, out_path, item.file_mtime);
    }
    if (!copied) {
      if (copied.error().is(ErrorKind::Cancelled)) {
        // Takes back the bytes counted for the unfinished file: at 100 MiB before it and 130 MiB
        // now, progress returns to 100 MiB. The failure path below does the same.
        progress.bytes_done = start;
        summary.cancelled = true;
        return;
      }
      progress.bytes_done = start;
      issue(item, copied.error().user_message());
      finish();
      continue;
    }
    summary.copied += 1;
    summary.bytes += *copied;
    exported[index] = util::file_name_of(out_path);
    output = out_path;
    if (item.damaged) issue(item, damaged(), IssueKind::Note);
    // The photographer's sidecar is copied before finish(), so that write_xmp finds it next to the
    // copy and merges into it instead of starting a new one.
    if (o.include_existing_sidecars) {
      if (auto sidecar = existing_sidecar(item.path)) {
        fs::path target = out_path;
        target.replace_extension("xmp");
        struct stat st {};
        // An entry already at the target name, a dangling link included, is left as it is, and the
        // sidecar is passed over without an issue.
        if (::lstat(target.c_str(), &st) != 0) {
          // Read without waiting and within a cap; written under a temporary
          // name and placed: an entry that appeared meanwhile is never replaced.
          auto read = util::read_regular(*sidecar);
          Status copied_sidecar =
              !read ? Status(fail(CoreError::io(*sidecar, read.error())))
                    : util::write_new_file(
                          target, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(read->data()),
                                                                read->size()));
          if (!copied_sidecar) {
            issue(item,
                  fmt::format(fmt::runtime(tr("Sidecar not copied: {}", "Sidecar tidak tersalin: {}")),
                              copied_sidecar.error().is(ErrorKind::Io) ? copied_sidecar.error().source().text()
                                                                       : copied_sidecar.error().user_message()),
                  IssueKind::Note);
          } else {
            // The path is claimed so that a later item is not given the same name.
            taken.insert(target.string());
            written_sidecars.insert(target.string());
          }
        }
      }
    }
    finish();
  }
}

// Works in three steps: the export thread settles skips and names, workers render from the
// finished job list, and this thread applies results in the order they arrive. `jobs` does not
// change once workers run, so they read it without a lock.
void Run::render_jpegs() {
  struct Job {
    fs::path target_dir;
    fs::path output;
    std::size_t item = 0;
  };
  const ExportOptions& o = plan.options;
  const jpeg::Renderer& renderer = *plan.renderer;
  std::vector<Job> jobs;
  for (std::size_t index = 0; index < plan.items.size(); ++index) {
    const Item& item = plan.items[index];
    if (item.is_video) continue;
    if (lost.load()) {
      lose(item);
      continue;
    }
    const fs::path target_dir = target_dir_for(plan.dir, o.keep_folder_structure, item);
    std::optional<std::string> skipped;
    if (item.status == "missing" || !regular_file(item.path)) {
      skipped = unreachable();
    } else if (const auto* left = std::get_if<privacy::blur::LeftOut>(&item.censor)) {
      skipped = privacy::blur::message(*left);
    }
    if (skipped) {
      issue(item, *skipped, IssueKind::Skipped);
      // With no output and from_copy false, this writes a sidecar only when they go beside the
      // originals.
      write_xmp(item, target_dir, std::nullopt, false);
      item_done(item);
      continue;
    }
    // The number is jobs.size() + 1, so skipped photos use none up: if the second of three is
    // skipped, the third gets 2. The last part counts all items of the plan, clips and skipped
    // ones included.
    naming::NameParts parts{jpeg::name_date(item.capture_time, item.file_mtime),
                            jpeg::name_time(item.capture_time, item.file_mtime),
                            item.file_name,
                            plan.project_name,
                            jobs.size() + 1,
                            plan.items.size()};
    const std::string name =
        naming::file_name(renderer.options().naming, parts, extension_of(renderer.options().format));
    writing_into(target_dir);
    // Names are given here in plan order, not by the workers, so they do not depend on which photo
    // finishes first and `taken` stays with one thread.
    jobs.push_back({target_dir, util::unique_path(target_dir, name, taken), index});
  }
  if (jobs.empty()) return;

  struct Message {
    std::size_t job;
    Result<Outcome> outcome;
  };
  // Guards `results` and `running`. `next` is atomic and needs no lock.
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Message> results;
  std::size_t running = 0;
  std::atomic<std::size_t> next{0};
  // A setting of 0 means the default from jpeg_workers(). There are no more workers than jobs: 8
  // allowed and 3 photos gives 3.
  const std::size_t count = std::min(tools.workers ? tools.workers : jpeg_workers(), jobs.size());
  const PoolStarter pool;  // before the workers, gone after them
  std::vector<std::jthread> workers;
  const std::function<bool()> here = [this] { return destination_here(); };
  auto work = [&](std::size_t index) {
    util::set_thread_name("bfx-export-jpeg-" + std::to_string(index));
    const PoolWorkerNames pool_names;
    for (;;) {
      // Each worker claims an index nobody else gets. A worker that stops right after claiming
      // sends no message for that job, which is why the end of this method compares messages with
      // jobs.
      const std::size_t j = next.fetch_add(1);
      if (j >= jobs.size() || cancel.load() || lost.load()) break;
      Result<Outcome> outcome = fail(CoreError::cancelled());
      try {
        outcome = write_jpeg(renderer, plan.items[jobs[j].item], plan.dir, jobs[j].output, cancel, here);
      } catch (...) {
        // An exception leaving a thread's function would end the whole program, so one bad photo
        // becomes an ordinary failure.
        outcome = fail(CoreError::decode(tr("this file could not be converted", "berkas ini tidak dapat dikonversi")));
      }
      std::lock_guard lock(mutex);
      results.push_back({j, std::move(outcome)});
      ready.notify_one();
    }
    std::lock_guard lock(mutex);
    // Done under the lock and followed by a notify, so that the receiving loop wakes up when the
    // last worker leaves without a result.
    --running;
    ready.notify_one();
  };
  for (std::size_t i = 0; i < count; ++i) {
    {
      // Counted before the thread exists: a worker that finished at once would otherwise lower an
      // unsigned zero, and the receiver would wait for a count that never returns to 0.
      std::lock_guard lock(mutex);
      ++running;
    }
    try {
      workers.emplace_back(work, i);
    } catch (const std::system_error& e) {
      std::lock_guard lock(mutex);
      // Takes back the count of a thread that did not start. The run goes on with the workers it
      // has.
      --running;
      log::warn(kLog, "could not start an export worker", {{"error", std::string(e.what())}});
    }
  }
  if (workers.empty()) {
    for (const Job& job : jobs)
      issue(plan.items[job.item], tr("could not start the export", "ekspor tidak dapat dimulai"));
    return;
  }
  std::size_t received = 0;
  std::vector<bool> ended(jobs.size(), false);
  for (;;) {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return !results.empty() || running == 0; });
    // An empty queue after the wait means that no worker is running either, so nothing more can
    // come. Results queued by workers that have already left are still taken first.
    if (results.empty()) break;
    Message message = std::move(results.front());
    results.pop_front();
    // Released before the result is applied: sidecar writes and the progress callback can be slow,
    // and workers need the lock to hand in their next photo.
    lock.unlock();
    ++received;
    ended[message.job] = true;
    const Job& job = jobs[message.job];
    const Item& item = plan.items[job.item];
    if (!message.outcome) {
      if (message.outcome.error().is(ErrorKind::Cancelled)) {
        // A photo stopped by the cancel is no failure: it gets no issue and is not counted as
        // done.
        summary.cancelled = true;
        continue;
      }
      // Once the folder is lost, any failure is reported as that loss and no sidecar is tried,
      // whatever error the worker met first.
      if (lost.load()) {
        lose(item);
        continue;
      }
      log::debug(kLog, "jpeg export failed", {{"photo", item.id}, {"error", message.outcome.error()}});
      issue(item, message.outcome.error().user_message());
      write_xmp(item, job.target_dir, std::nullopt, false);
    } else {
      summary.rendered += 1;
      summary.bytes += message.outcome->bytes;
      summary.blurred_faces += message.outcome->faces;
      exported[job.item] = util::file_name_of(job.output);
      if (item.damaged) issue(item, damaged(), IssueKind::Note);
      if (message.outcome->note) issue(item, *message.outcome->note, IssueKind::Note);
      write_xmp(item, job.target_dir, job.output, false);
    }
    item_done(item);
  }
  // Joins the workers before the counts are judged.
  workers.clear();
  // A cancel that comes after the last photo changes nothing: with 10 jobs and 10 results the run
  // counts as complete. With 7 results the other 3 were not taken, and the run is cancelled.
  if (received < jobs.size() && cancel.load()) {
    summary.cancelled = true;
  } else if (lost.load()) {
    // The photos no worker took once the export folder went away.
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      if (!ended[j]) lose(plan.items[jobs[j].item]);
    }
  }
}

}  // namespace

std::string csv_field(std::string_view text) {
  // Plain text goes out as it is. Text with a comma, a quote or a line break is put in quotes with
  // inner quotes doubled: 5" wide, red becomes "5"" wide, red".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string fixed(double value, int decimals) {
  // fmt rounds on the exact binary value, ties to even: 0.25 gives 0.2.
  return fmt::format("{:.{}f}", value, decimals);
}

// One name per line in plan order, without gaps for items not exported. When there are none the
// text is a single line break.
std::string file_list_text(const std::vector<std::optional<std::string>>& exported) {
  std::string out;
  bool first = true;
  for (const auto& name : exported) {
    if (!name) continue;
    if (!first) out += '\n';
    out += *name;
    first = false;
  }
  return out + "\n";
}

std::string manifest_text(const std::vector<Item>& items, const std::vector<std::optional<std::string>>& exported) {
  std::string out(kManifestHeader);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& it = items[i];
    std::string capture;
    if (it.capture_time) {
      // A time that civil_of cannot turn into a date leaves the column empty, like a missing one.
      // Otherwise it reads like 2024-03-09 07:05:02.040, with no comma that would need quoting.
      if (auto c = exif::civil_of(*it.capture_time)) {
        capture = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", c->year, c->month, c->day, c->hour,
                              c->minute, c->second, c->millis);
      }
    }
    // The values follow the columns of kManifestHeader, so a column is added or moved in both
    // places. Items not exported keep their row with an empty last field, also when `exported` is
    // shorter than `items`.
    out += fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}\n", csv_field(it.file_name),
                       csv_field(util::to_valid_utf8(it.path)), decision_name(it.decision), it.rating,
                       it.favorite ? "true" : "false", csv_field(it.color_label.value_or("")),
                       it.score ? fixed(*it.score, 1) : "", it.group ? std::to_string(it.group->first) : "",
                       it.group ? it.group->second : "", csv_field(it.camera_model.value_or("")),
                       csv_field(it.lens_model.value_or("")), it.iso ? std::to_string(*it.iso) : "",
                       it.aperture ? fixed(*it.aperture, 1) : "", it.exposure_time ? fixed(*it.exposure_time, 6) : "",
                       it.focal_length ? fixed(*it.focal_length, 0) : "", capture, it.content_hash.value_or(""),
                       csv_field(i < exported.size() && exported[i] ? *exported[i] : ""));
  }
  return out;
}

Result<ExportSummary> ExportPlan::run(const std::atomic<bool>& cancel, const ProgressFn& progress,
                                      const RunTools& tools) {
  const auto started = std::chrono::steady_clock::now();
  Run run{*this, cancel, progress, tools, {}, {}, {}, {}, {}, {}, {}, {}, FolderRecord(tools.records)};
  // Taken before anything is written, since every later destination_here compares with it.
  run.device = tools.device_of ? tools.device_of(dir) : folder_device(dir);
  run.writing_into(dir);
  run.summary.photos = items.size();
  run.summary.withheld = withheld;
  run.summary.destination = util::to_valid_utf8(dir.string());
  // Sized before the passes, which write to it by item index.
  run.exported.assign(items.size(), std::nullopt);
  run.progress.total = items.size();
  run.progress.bytes_total = copy_bytes;
  if (!renderer) {
    run.copy_originals(false);
  } else {
    bool clips = false;
    for (const Item& it : items) clips = clips || it.is_video;
    if (clips) run.copy_originals(true);
    if (!run.summary.cancelled) run.render_jpegs();
  }
  // Here the run returns an error in place of the summary, and neither list nor manifest is tried
  // in the lost folder. If 3 of 10 entries in `exported` hold a name, the message says 7 of 10. A
  // run also cancelled returns its summary instead.
  if (run.lost.load() && !run.summary.cancelled) {
    std::uint64_t not_exported = 0;
    for (const auto& name : run.exported) not_exported += !name.has_value();
    log::warn(kLog, "export folder lost", {{"folder", run.summary.destination}, {"not_exported", not_exported}});
    return fail(CoreError::io(
        dir, error::SystemError::custom(fmt::format(
                 fmt::runtime(tr("the export folder is gone or its drive was disconnected; {} of {} were not exported",
                                 "folder ekspor hilang atau drive-nya terputus; {} dari {} tidak diekspor")),
                 not_exported, items.size()))));
  }
  // A cancelled run gets no list or manifest, yet returns normally: the caller tells by
  // summary.cancelled.
  if (!run.summary.cancelled) {
    util::Taken names;
    auto write = [&](const std::string& name, const std::string& text) -> Status {
      const fs::path path = util::unique_path(dir, name, names);
      const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
      if (auto written = util::write_new_file(path, bytes); !written) {
        // The I/O error is wrapped again with the path of the list or manifest, so the message
        // names the file the user knows. Such a failure fails the run, while the photos already
        // exported stay in place.
        if (written.error().is(ErrorKind::Io)) return fail(CoreError::io(path, written.error().source()));
        return fail(written.error());
      }
      run.summary.files_written.push_back(util::to_valid_utf8(path.string()));
      return {};
    };
    if (options.file_list) {
      if (auto ok = write("filenames.txt", file_list_text(run.exported)); !ok) return fail(ok.error());
    }
    if (options.csv_manifest) {
      if (auto ok = write("Movra manifest.csv", manifest_text(items, run.exported)); !ok) return fail(ok.error());
    }
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  log::info(kLog, "export finished",
            {{"photos", run.summary.photos},
             {"copied", run.summary.copied},
             {"rendered", run.summary.rendered},
             {"sidecars", run.summary.sidecars},
             {"bytes", run.summary.bytes},
             {"issues", run.summary.issues.size()},
             {"cancelled", run.summary.cancelled ? "true" : "false"},
             {"ms", ms < 0 ? 0 : ms}});
  // The move is written out because `summary` is a member of a local object, which a plain return
  // would copy.
  return std::move(run.summary);
}

}  // namespace bfx_core::exports
