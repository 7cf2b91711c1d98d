/*
 * Renames a photo's file and its companions on disk and keeps the catalog in step through a
 * journal in the same database. A rename first builds a plan of from/to pairs and checks it
 * without changing anything, then commits the plan together with the changed rows, then moves the
 * files in plan order, then drops the plan. A failed move sends the moved files back and gives the
 * rows their saved values. After a crash, recover_renames compares the plan with the disk and
 * finishes or reverses it, so the commit must come before the first move.
 */
#include "core/rename/rename.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <span>

#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/import/disk.hpp"
#include "core/import/folders.hpp"
#include "core/log.hpp"
#include "core/util/controls.hpp"
#include "core/util/place.hpp"
#include "core/util/unicode.hpp"
#include "formats/kinds.hpp"

namespace bfx_core::rename {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "bfx_core::rename";

// UTF-8 continuation bytes have the form 10xxxxxx, so a position is a boundary when its byte does
// not match that pattern. The end of the text counts as one too, a position past the end does not.
bool is_char_boundary(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return pos == text.size();
  return (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

// `name` with `stem_len` bytes replaced by `new_stem` (the new stem alone
// when that cut does not fall on a character boundary).
std::string renamed(std::string_view name, std::size_t stem_len, std::string_view new_stem) {
  std::string out(new_stem);
  if (stem_len <= name.size() && is_char_boundary(name, stem_len)) out += name.substr(stem_len);
  return out;
}

std::string name_text(const fs::path& path) { return util::to_valid_utf8(path.filename().native()); }

struct Pair {
  fs::path from;
  fs::path to;
};

// Gives renamed files their old names back, last first.
void undo(const std::vector<Pair>& done) {
  // A failure is logged and the loop goes on, so one file that is stuck does not keep the others
  // from getting their names back.
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    if (int e = util::move_without_replacing(it->to, it->from); e != 0) {
      log::warn(kTarget, "could not give a file its name back",
                {{"from", it->to}, {"to", it->from}, {"error", error::SystemError::from_errno(e).text()}});
    }
  }
}

CoreError refused(std::string english, std::string indonesian) {
  return CoreError::invalid_input(i18n::tr(std::move(english), std::move(indonesian)));
}

}  // namespace

json::Json RenameOutcome::to_json() const { return json_table().write(*this); }

std::optional<std::string> name_problem(std::string_view name) {
  // Comes first because the check for a leading dot below reads name.front(), which needs a name
  // that is not empty.
  if (util::trim_white_space(name).empty()) return i18n::tr("Enter a name.", "Masukkan nama.");
  // Counts Unicode characters, not bytes: 200 two-byte letters pass although they take 400 bytes.
  // A file system's own limit in bytes shows up later, as a failed move.
  if (util::scalar_count(name) > kMaxNameChars) {
    return i18n::tr(fmt::format("Use at most {} characters.", kMaxNameChars),
                    fmt::format("Gunakan paling banyak {} karakter.", kMaxNameChars));
  }
  if (name.front() == '.')
    return i18n::tr("A file name cannot start with a dot.", "Nama file tidak boleh diawali dengan titik.");
  for (std::size_t pos = 0; pos < name.size();) {
    const util::Decoded d = util::decode_utf8(name, pos);
    // Bytes that do not decode advance the scan by at least one, so the loop ends on malformed
    // input too; they are stepped over and not reported.
    const std::size_t step = d.valid ? d.length : std::max<std::size_t>(d.length, 1);
    if (d.valid && util::refused_in_file_name(d.scalar)) {
      const std::string shown = util::shown_char(d.scalar);
      return i18n::tr("A file name cannot contain \u201c" + shown + "\u201d.",
                      "Nama file tidak boleh berisi \u201c" + shown + "\u201d.");
    }
    pos += step;
  }
  return std::nullopt;
}

std::string_view stem_of(std::string_view file_name) {
  // Without this case rfind would find the dot at 1 and the stem would be a single dot.
  if (file_name == "..") return file_name;
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return file_name;
  return file_name.substr(0, dot);
}

std::vector<fs::path> companions(const fs::path& photo, std::string_view stem) {
  std::vector<fs::path> out;
  const fs::path folder = photo.parent_path();
  if (folder.empty()) return out;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  const std::string own = import::lower_case(name_text(photo));
  // The dot belongs to the prefix: with the stem IMG_0042 it keeps IMG_00421.jpg and
  // IMG_0042-edit.jpg out.
  const std::string prefix = import::lower_case(stem) + ".";
  while (const dirent* entry = ::readdir(dir)) {
    const std::string raw(entry->d_name);
    const fs::path path = folder / raw;
    struct stat st {};
    // lstat looks at a link and not at its target, so symbolic links are skipped along with
    // folders, and so is an entry that vanished since readdir named it.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::string name = util::to_valid_utf8(raw);
    if (name.starts_with('.')) continue;
    const std::string lower = import::lower_case(name);
    // The photo's own name is compared in lower case as well, so IMG_0042.cr2 next to IMG_0042.CR2
    // is not a companion.
    if (lower == own || !lower.starts_with(prefix)) continue;
    const std::string rest = lower.substr(prefix.size());
    bool companion = false;
    // Three shapes of the rest count: xmp alone, one extension of a known kind, and such an
    // extension followed by .xmp. For cr2.xmp the last four characters are cut and x.cr2 is looked
    // up; edit.jpg fits no shape.
    if (rest == "xmp") {
      companion = true;
    } else if (rest.find('.') == std::string::npos) {
      companion = bfx_formats::kind_of_path(fs::path(name)).has_value();
    } else if (rest.ends_with(".xmp")) {
      const std::string inner = rest.substr(0, rest.size() - 4);
      companion = inner.find('.') == std::string::npos && bfx_formats::kind_of_path(fs::path("x." + inner)).has_value();
    }
    if (companion) out.push_back(path);
  }
  ::closedir(dir);
  // readdir gives no fixed order. Sorting makes the plan and the order of the moves the same for
  // the same files.
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// The record of renames in progress. The tables are created when first
// needed, outside the numbered schema, so the catalog keeps its version:
// one row per planned move (paths as their exact bytes) and one per photo
// row changed, with the values it had.
constexpr std::string_view kJournalSchema =
    "CREATE TABLE IF NOT EXISTS rename_journal_files ("
    " plan_id INTEGER NOT NULL, seq INTEGER NOT NULL, from_path BLOB NOT NULL, to_path BLOB NOT NULL,"
    " PRIMARY KEY (plan_id, seq));"
    "CREATE TABLE IF NOT EXISTS rename_journal_rows ("
    " plan_id INTEGER NOT NULL, photo_id INTEGER NOT NULL, path TEXT NOT NULL, rel_path TEXT, file_name TEXT);";

// The span points into p, so p has to outlive its use; record_move runs its statement while the
// pair is still alive.
std::span<const std::uint8_t> bytes_of(const fs::path& p) {
  return {reinterpret_cast<const std::uint8_t*>(p.native().data()), p.native().size()};
}
fs::path path_of(const std::vector<std::uint8_t>& bytes) { return fs::path(std::string(bytes.begin(), bytes.end())); }

Status record_move(db::Connection& tx, std::int64_t plan_id, std::size_t seq, const Pair& p) {
  auto stmt =
      tx.prepare_cached("INSERT INTO rename_journal_files (plan_id, seq, from_path, to_path) VALUES (?1, ?2, ?3, ?4)");
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, plan_id)
      .bind(2, static_cast<std::int64_t>(seq))
      .bind_blob(3, bytes_of(p.from))
      .bind_blob(4, bytes_of(p.to));
  return stmt->run();
}

Result<std::vector<Pair>> recorded_moves(db::Connection& c, std::int64_t plan_id) {
  using Bytes = std::vector<std::uint8_t>;
  return db::read_all(
      c, "SELECT from_path, to_path FROM rename_journal_files WHERE plan_id = ?1 ORDER BY seq",
      [](db::RowReader& r) {
        auto [from, to] = r.next<std::pair<Bytes, Bytes>>();
        return Pair{path_of(from), path_of(to)};
      },
      plan_id);
}

Status drop_plan(db::Connection& tx, std::int64_t plan_id) {
  if (auto ok = tx.execute("DELETE FROM rename_journal_rows WHERE plan_id = ?1", plan_id); !ok) return fail(ok.error());
  if (auto ok = tx.execute("DELETE FROM rename_journal_files WHERE plan_id = ?1", plan_id); !ok) {
    return fail(ok.error());
  }
  return {};
}

// Gives the plan's rows and exclusions their old values and drops the record.
Status restore_rows(db::Database& db, std::int64_t plan_id, const std::vector<Pair>& plan) {
  // One transaction holds the old values and the removal of the record: if a statement fails, the
  // record stays and the next start can try again.
  return db.write([&](db::Connection& tx) -> Status {
    struct Old {
      std::int64_t id;
      std::string path;
      std::optional<std::string> rel_path;
      std::optional<std::string> file_name;
    };
    auto rows =
        db::read_all(tx, "SELECT photo_id, path, rel_path, file_name FROM rename_journal_rows WHERE plan_id = ?1",
                     db::columns(&Old::id, &Old::path, &Old::rel_path, &Old::file_name), plan_id);
    if (!rows) return fail(rows.error());
    // Rows are found by id, not by path, so rows of different projects that shared one path each
    // get back their own rel_path and file_name, nulls included.
    for (const Old& row : *rows) {
      auto ok = tx.execute("UPDATE photos SET path = ?1, rel_path = ?2, file_name = ?3 WHERE id = ?4", row.path,
                           row.rel_path, row.file_name, row.id);
      if (!ok) return fail(ok.error());
    }
    // Exclusions have no saved copy. The plan is enough to reverse them, since the path is the one
    // thing the rename changed in them.
    for (const Pair& p : plan) {
      auto ok = tx.execute("UPDATE excluded_files SET path = ?1 WHERE path = ?2", import::path_text(p.from),
                           import::path_text(p.to));
      if (!ok) return fail(ok.error());
    }
    return drop_plan(tx, plan_id);
  });
}

// Drops the record of a rename whose files all have the names the catalog gives them.
Status forget_plan(db::Database& db, std::int64_t plan_id) {
  return db.write([&](db::Connection& tx) -> Status { return drop_plan(tx, plan_id); });
}

bool exists_here(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

Status photo_in_project(db::Database& db, std::int64_t project_id, std::int64_t photo_id) {
  auto found = db.read([&](db::Connection& c) {
    return db::read_value<std::int64_t>(c, "SELECT 1 FROM photos WHERE id = ?1 AND project_id = ?2", photo_id,
                                        project_id);
  });
  if (found) return {};
  if (found.error().is(ErrorKind::NotFound)) return fail(CoreError::not_found(fmt::format("photo {}", photo_id)));
  return fail(found.error());
}

Result<RenameOutcome> rename_photo(db::Database& db, std::int64_t project_id, std::int64_t photo_id,
                                   std::string_view new_name) {
  return detail::rename_photo(db, project_id, photo_id, new_name, {});
}

// Runs in three stages: checks that change nothing, the transaction that records the plan and
// rewrites the rows, then the moves. If after_move throws, neither the undo nor the dropping of
// the record runs, which leaves the state a crash would.
Result<RenameOutcome> detail::rename_photo(db::Database& db, std::int64_t project_id, std::int64_t photo_id,
                                           std::string_view new_name, const AfterMove& after_move) {
  const std::string new_stem(util::trim_white_space(new_name));
  if (auto problem = name_problem(new_stem)) return fail(CoreError::invalid_input(*problem));

  auto stored = db.read([&](db::Connection& c) {
    return db::read_value<std::string>(c, "SELECT path FROM photos WHERE id = ?1 AND project_id = ?2", photo_id,
                                       project_id);
  });
  if (!stored) {
    if (stored.error().is(ErrorKind::NotFound)) return fail(CoreError::not_found(fmt::format("photo {}", photo_id)));
    return fail(stored.error());
  }
  const fs::path path(*stored);
  const std::string old_name = name_text(path);
  const std::string stem(stem_of(old_name));
  const std::string suffix = is_char_boundary(old_name, stem.size()) ? old_name.substr(stem.size()) : std::string();
  const std::string new_file_name = new_stem + suffix;
  // Returns before the folder is looked at, so keeping the name works with the drive unplugged.
  // The comparison is by bytes: a change of letter case goes on.
  if (new_file_name == old_name) return RenameOutcome{old_name, {}, {}};

  const fs::path folder = path.parent_path();
  if (folder.empty() || !import::is_directory(folder)) {
    return fail(refused("The photo's folder cannot be reached: plug in its drive, then rename it.",
                        "Folder foto tidak dapat dijangkau: colokkan drive-nya, lalu ganti namanya."));
  }
  if (!import::is_regular_file(path)) {
    return fail(refused(old_name + " is not in its folder any more.", old_name + " sudah tidak ada di foldernya."));
  }

  // The photo comes first and its companions after it; the moves, the journal's seq and the
  // reported list follow this order. companions leaves the photo out, so it is planned once.
  std::vector<Pair> plan{{path, folder / new_file_name}};
  for (const fs::path& companion : companions(path, stem)) {
    plan.push_back({companion, folder / renamed(name_text(companion), stem.size(), new_stem)});
  }

  std::set<fs::path> targets_seen;
  // Finds clashes inside the plan that the disk cannot show yet: A.xmp and a.xmp would both become
  // Wedding.xmp, which is then counted twice.
  std::multiset<fs::path> all_targets;
  for (const Pair& p : plan) all_targets.insert(p.to);
  for (const Pair& p : plan) {
    struct stat st {};
    // On a file system that ignores letter case, img_1.jpg already leads to IMG_1.jpg. same_file
    // tells that apart from a target held by another file.
    const bool taken = ::lstat(p.to.c_str(), &st) == 0 && !util::same_file(p.from, p.to);
    if (taken || all_targets.count(p.to) > 1) {
      const std::string shown = name_text(p.to);
      return fail(refused("A file named \u201c" + shown + "\u201d is already in this folder. Choose another name.",
                          "File bernama \u201c" + shown + "\u201d sudah ada di folder ini. Pilih nama lain."));
    }
  }

  // The check above found no other file at the targets, so a row with one of these paths belongs
  // to a photo whose file is missing. A row of another project blocks the name too.
  auto in_catalog = db.read([&](db::Connection& c) -> Status {
    for (const Pair& p : plan) {
      if (util::same_file(p.from, p.to)) continue;
      auto row = db::read_first(
          c, "SELECT file_name FROM photos WHERE path = ?1 LIMIT 1",
          [](db::RowReader& r) { return r.next<std::optional<std::string>>(); }, import::path_text(p.to));
      if (!row) return fail(row.error());
      if (*row && **row) {
        const std::string held = ***row;
        return fail(
            refused("\u201c" + held +
                        "\u201d is still in a project, though its file is missing. Remove missing photos first, "
                        "or choose another name.",
                    "\u201c" + held +
                        "\u201d masih ada di proyek, walau file-nya hilang. Hapus foto yang hilang dulu, atau "
                        "pilih nama lain."));
      }
    }
    return {};
  });
  if (!in_catalog) return fail(in_catalog.error());

  // The plan and the rows' new values in one transaction, before any file
  // moves: a crash from here on leaves a record that start-up completes.
  RenameOutcome outcome{new_file_name, {}, {}};
  std::int64_t plan_id = 0;
  auto recorded = db.write([&](db::Connection& tx) -> Status {
    if (auto ok = tx.execute_batch(kJournalSchema); !ok) return ok;
    // MAX over an empty table is null, which COALESCE turns into 0, so the first plan is 1. With
    // plan 3 left over from a crash the next is 4.
    auto next = db::read_value<std::int64_t>(tx, "SELECT COALESCE(MAX(plan_id), 0) + 1 FROM rename_journal_files");
    if (!next) return fail(next.error());
    plan_id = *next;
    for (std::size_t seq = 0; seq < plan.size(); ++seq) {
      const Pair& p = plan[seq];
      if (auto ok = record_move(tx, plan_id, seq, p); !ok) return ok;
      const std::string from = import::path_text(p.from);
      const std::string to = import::path_text(p.to);
      const std::string to_name = name_text(p.to);
      struct Row {
        std::int64_t id;
        std::string rel_path;
        std::optional<std::string> file_name;
      };
      // Looks up by path without a project filter, so a file that several projects hold is renamed
      // in each of them. A companion without a row gives an empty list.
      auto rows = db::read_all(tx, "SELECT id, rel_path, file_name FROM photos WHERE path = ?1",
                               db::columns(&Row::id, &Row::rel_path, &Row::file_name), from);
      if (!rows) return fail(rows.error());
      for (const Row& row : *rows) {
        // Saved ahead of the UPDATE in the same transaction; restore_rows has no other source for
        // the old rel_path and file_name.
        auto kept = tx.execute(
            "INSERT INTO rename_journal_rows (plan_id, photo_id, path, rel_path, file_name) VALUES (?1, ?2, ?3, ?4, "
            "?5)",
            plan_id, row.id, from, row.rel_path, row.file_name);
        if (!kept) return fail(kept.error());
        // Replaces the last part alone: in sub/IMG_0042.JPG the slash is at 3, so the first four
        // characters, sub/, stay and the new name follows. Without a slash the new name is the
        // whole value.
        const auto slash = row.rel_path.rfind('/');
        const std::string rel = slash == std::string::npos ? to_name : row.rel_path.substr(0, slash + 1) + to_name;
        auto ok = tx.execute("UPDATE photos SET path = ?1, rel_path = ?2, file_name = ?3 WHERE id = ?4", to, rel,
                             to_name, row.id);
        if (!ok) return fail(ok.error());
        outcome.photo_ids.push_back(row.id);
      }
      auto ok = tx.execute("UPDATE excluded_files SET path = ?1 WHERE path = ?2", to, from);
      if (!ok) return fail(ok.error());
    }
    return {};
  });
  if (!recorded) return fail(recorded.error());

  std::vector<Pair> done;
  for (const Pair& p : plan) {
    // The check for taken targets was a moment ago; a file that has turned up since makes this
    // move fail instead of being replaced.
    if (int e = util::move_without_replacing(p.from, p.to); e != 0) {
      undo(done);
      // Files first, then rows. If the rows cannot be restored the record stays for
      // recover_renames, and the caller still gets the reason why the move failed.
      if (auto restored = restore_rows(db, plan_id, plan); !restored) {
        log::warn(kTarget, "could not put the catalog back after a failed rename",
                  {{"photo_id", photo_id}, {"error", restored.error().to_string()}});
      }
      const std::string reason = CoreError::io_errno(p.from, e).user_message();
      return fail(CoreError::other(
          i18n::tr("The file could not be renamed: " + reason, "File tidak dapat diganti namanya: " + reason)));
    }
    done.push_back(p);
    if (after_move) after_move(done.size());
  }
  // Every file has its new name: the record is no longer needed (one left
  // behind by a failure here is dropped at the next start).
  if (auto forgotten = forget_plan(db, plan_id); !forgotten) {
    log::warn(kTarget, "could not drop the record of a finished rename", {{"error", forgotten.error().to_string()}});
  }
  for (const Pair& p : plan) outcome.renamed.push_back({name_text(p.from), name_text(p.to)});
  log::info(kTarget, "photo renamed",
            {{"photo_id", photo_id}, {"from", old_name}, {"to", new_file_name}, {"files", plan.size()}});
  return outcome;
}

Result<Recovery> recover_renames(db::Database& db) {
  Recovery recovery;
  auto plans = db.read([&](db::Connection& c) -> Result<std::vector<std::int64_t>> {
    // The tables exist from the first rename on, so a catalog without them has nothing to recover,
    // and asking the plan table directly would be an error.
    auto present = db::read_values<std::int64_t>(
        c, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'rename_journal_files'");
    if (!present) return fail(present.error());
    if (present->empty()) return std::vector<std::int64_t>{};
    return db::read_values<std::int64_t>(c, "SELECT DISTINCT plan_id FROM rename_journal_files ORDER BY plan_id");
  });
  if (!plans) return fail(plans.error());

  for (std::int64_t plan_id : *plans) {
    auto loaded = db.read([&](db::Connection& c) { return recorded_moves(c, plan_id); });
    if (!loaded) return fail(loaded.error());
    const std::vector<Pair>& plan = *loaded;
    // One folder that cannot be reached holds back the whole plan: exists_here would report its
    // files as absent, which looks the same as files that were deleted.
    const bool reachable = std::all_of(plan.begin(), plan.end(), [](const Pair& p) {
      return !p.from.parent_path().empty() && import::is_directory(p.from.parent_path());
    });
    if (!reachable) {
      // A drive that is not plugged in: neither finishing nor undoing is possible now.
      log::info(kTarget, "rename left for a later start: its folder cannot be reached", {{"plan", plan_id}});
      ++recovery.kept;
      continue;
    }

    // Finish: move what has not moved yet, in plan order.
    bool finished = true;
    for (const Pair& p : plan) {
      const bool at_source = exists_here(p.from);
      const bool at_target = exists_here(p.to);
      if (!at_source && at_target) continue;  // moved before the crash
      // Neither name present means the file is gone; a failed move can mean that the target was
      // taken meanwhile. Either way the finish is given up, and the files it did move are reversed
      // below.
      if (!at_source || util::move_without_replacing(p.from, p.to) != 0) {
        finished = false;
        break;
      }
    }
    if (finished) {
      if (auto ok = forget_plan(db, plan_id); !ok) return fail(ok.error());
      log::info(kTarget, "interrupted rename finished", {{"plan", plan_id}, {"files", plan.size()}});
      ++recovery.finished;
      continue;
    }

    // Undo: every moved file gets its old name back, last first, then the rows theirs.
    for (auto it = plan.rbegin(); it != plan.rend(); ++it) {
      // No list of finished moves outlives a crash, so the disk decides: a file counts as moved if
      // its old name is free and its new one is present. With both present, what holds the new
      // name is left alone.
      if (exists_here(it->from) || !exists_here(it->to)) continue;
      if (int e = util::move_without_replacing(it->to, it->from); e != 0) {
        log::warn(kTarget, "could not give a file its name back",
                  {{"from", it->to}, {"to", it->from}, {"error", error::SystemError::from_errno(e).text()}});
      }
    }
    // Comes after the files, because it drops the record: a crash during the loop above leaves the
    // plan to be worked through again.
    if (auto ok = restore_rows(db, plan_id, plan); !ok) return fail(ok.error());
    log::warn(kTarget, "interrupted rename undone", {{"plan", plan_id}, {"files", plan.size()}});
    ++recovery.undone;
  }
  return recovery;
}

}  // namespace bfx_core::rename
