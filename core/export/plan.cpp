/*
 * Turns an export request into a checked plan, ready to run. The path through prepare is: resolve
 * the destination, build the renderer, list the photo ids, drop withheld ones if asked, load the
 * rows as items, then add what takes a second lookup (clip range, corrected zone, moment folder,
 * face censor). The order matters: the face blur and the space estimate read their settings from
 * the renderer, and both work on the filtered photos. The export folder is made last, so a refusal
 * leaves nothing on disk. Byte totals stop at UINT64_MAX instead of wrapping, so a huge sum cannot
 * pass for a small one.
 */
#include "core/export/plan.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <thread>

#include "core/catalog/clocks.hpp"
#include "core/catalog/moments.hpp"
#include "core/catalog/query.hpp"
#include "core/catalog/videos.hpp"
#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/import/folders.hpp"
#include "core/privacy/withheld.hpp"
#include "core/util/controls.hpp"
#include "core/util/cpu.hpp"
#include "core/util/place.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::exports {

namespace fs = std::filesystem;
using i18n::tr;
using json::Json;

namespace {

CoreError invalid(std::string english, std::string indonesian) {
  return CoreError::invalid_input(tr(std::move(english), std::move(indonesian)));
}

// Whole-component containment: /a/bc is not inside /a/b.
bool inside(const fs::path& inner, const fs::path& outer) {
  // Outer's components are matched one by one from the root, and the first mismatch decides. A
  // path counts as inside itself, because the loop ends when outer's components run out.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

// A value outside the enum also reads as "unset", since the fallback stands after the switch.
std::string_view decision_name(Decision d) {
  switch (d) {
    case Decision::Reject:
      return "reject";
    case Decision::Pick:
      return "pick";
    case Decision::Unset:
      break;
  }
  return "unset";
}

// A missing clock offset becomes 0, that is, no correction. The zone is the item's offset_time,
// which prepare has already replaced for items with a corrected clock, so call this on prepared
// items.
jpeg::ExportSource Item::source() const {
  jpeg::ExportSource s;
  s.path = path;
  s.extension = extension;
  s.clock_offset_ms = clock_offset_ms.value_or(0);
  s.zone = offset_time;
  s.full_size = size;
  return s;
}

Json ExportIssue::to_json() const { return json_table().write(*this); }
Json ExportProgress::to_json() const { return json_table().write(*this); }
Json ExportSummary::to_json() const { return json_table().write(*this); }

std::size_t jpeg_workers() {
  const unsigned usable = util::usable_processors();
  if (usable < 2) return 1;
  return std::min<std::size_t>(usable - 1, 4);
}

// Every check runs on the trimmed name, and that is also what is returned, so callers must use the
// result and not their input. The length counts Unicode scalars, not bytes: 120 accented letters
// pass although they take more than 120 bytes.
Result<std::string> export_folder_name(const std::string& name) {
  const std::string trimmed(util::trim_white_space(name));
  if (trimmed.empty()) return fail(invalid("The export folder name is empty.", "Nama folder ekspor kosong."));
  if (util::scalar_count(trimmed) > 120) {
    return fail(invalid("The export folder name is longer than 120 characters.",
                        "Nama folder ekspor lebih dari 120 karakter."));
  }
  // Reading front and back needs a non-empty string, which the first check ensures. The rule also
  // refuses "." and "..", which would name an existing folder instead of a new one.
  if (trimmed.front() == '.' || trimmed.back() == '.') {
    return fail(invalid("The export folder name cannot start or end with a dot.",
                        "Nama folder ekspor tidak boleh diawali atau diakhiri titik."));
  }
  for (std::size_t i = 0; i < trimmed.size();) {
    auto d = util::decode_utf8(trimmed, i);
    // Bytes that are not valid UTF-8 are judged as U+FFFD, so a broken sequence is put to the same
    // test as a real character.
    const char32_t c = d.valid ? d.scalar : U'\uFFFD';
    if (util::refused_in_file_name(c)) {
      return fail(CoreError::invalid_input(fmt::format(fmt::runtime(tr("The export folder name cannot contain '{}'.",
                                                                       "Nama folder ekspor tidak boleh berisi '{}'.")),
                                                       util::shown_char(c))));
    }
    i += d.length;
  }
  return trimmed;
}

// mkdir both tests and creates in one step, so two exports running at once cannot end up with the
// same folder. A name already taken, by a folder or a file, moves on to the next number: with
// "Trip" and "Trip (1)" present, "Trip (2)" is made. Any other error ends the search. Only the
// last level is created, so parent must exist.
Result<fs::path> create_export_folder(const fs::path& parent, const std::string& name) {
  for (std::uint64_t n = 0;; ++n) {
    const fs::path candidate = parent / (n == 0 ? name : fmt::format("{} ({})", name, n));
    if (::mkdir(candidate.c_str(), 0777) != 0) {
      if (errno == EEXIST) continue;
      return fail(CoreError::io_errno(candidate, errno));
    }
    const std::span<const std::uint8_t> marker(reinterpret_cast<const std::uint8_t*>(kMarkerText.data()),
                                               kMarkerText.size());
    // The marker goes in before the folder is handed out, so no copy lands in a folder that lacks
    // it. An I/O failure keeps its system error as the source; other kinds are carried over as
    // text.
    if (auto written = util::write_new_file(candidate / kMarkerName, marker); !written) {
      return fail(
          CoreError::io(candidate / kMarkerName, written.error().is(ErrorKind::Io)
                                                     ? written.error().source()
                                                     : error::SystemError::custom(written.error().to_string())));
    }
    return candidate;
  }
}

CoreError not_enough_space(const fs::path& folder, std::uint64_t needed, std::uint64_t available,
                           std::uint64_t kept_free) {
  // Shifting right by 20 turns bytes into units of 1,048,576, rounded down, so anything below one
  // unit shows as 0 MB.
  if (kept_free == 0) {
    return CoreError::io(folder, error::SystemError::storage_full(fmt::format(
                                     fmt::runtime(tr("not enough free space: {} MB needed, {} MB available",
                                                     "ruang kosong tidak cukup: perlu {} MB, tersedia {} MB")),
                                     needed >> 20, available >> 20)));
  }
  // The figure needed counts what stays free, so that it can be set against
  // the one available.
  const std::uint64_t total = needed > UINT64_MAX - kept_free ? UINT64_MAX : needed + kept_free;
  // With 100 MB needed and 64 MB kept free the text says 164 MB needed, including 64 MB. Callers
  // therefore pass the need without the reserve, or it would be counted twice.
  return CoreError::io(
      folder, error::SystemError::storage_full(fmt::format(
                  fmt::runtime(tr("not enough free space: {} MB needed, including {} MB kept free, {} MB available",
                                  "ruang kosong tidak cukup: perlu {} MB, termasuk {} MB yang dibiarkan kosong, "
                                  "tersedia {} MB")),
                  total >> 20, kept_free >> 20, available >> 20)));
}

// The moment folder comes first, then the project folder's own name, then the photo's subfolders.
// With destination /out, moment folder "01 Arrival", project folder /photos/day1 and relative path
// cam/a.jpg, the result is /out/01 Arrival/day1/cam when the structure is kept, and /out/01
// Arrival when it is not. Nothing is created here.
fs::path target_dir_for(const fs::path& destination, bool keep_structure, const Item& item) {
  fs::path out = destination;
  if (item.moment_folder) out /= *item.moment_folder;
  if (!keep_structure) return out;
  const fs::path folder(item.folder_path);
  // A path with a trailing separator has an empty filename, so /photos/day1/ takes its name from
  // the parent path, which is /photos/day1. For the root both are empty and no level is added.
  const fs::path last = folder.filename().empty() ? folder.parent_path().filename() : folder.filename();
  // Appending ".." would lead out of the destination, so it is left off.
  if (!last.empty() && last != "..") out /= last;
  const fs::path rel(item.rel_path);
  if (rel.has_parent_path()) out /= rel.parent_path();
  return out;
}

// Lower case is tried first and wins when both spellings exist. stat follows symbolic links, so a
// link to a regular file counts, while a folder with that name does not.
std::optional<fs::path> existing_sidecar(const fs::path& original) {
  const std::string name = original.filename().string();
  if (name.empty() || !original.has_parent_path()) return std::nullopt;
  fs::path base = original.parent_path() / naming::stem_of(name);
  for (const char* ext : {"xmp", "XMP"}) {
    fs::path candidate = base;
    candidate.replace_extension(ext);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  return std::nullopt;
}

Result<std::vector<std::int64_t>> resolve_scope(db::Database& db, const catalog::photos::Library& library,
                                                std::int64_t project_id, const ExportScope& scope) {
  // Ids named by the caller come back as given, in their order and with any duplicates, without a
  // check that they belong to the project; load_items drops the foreign ones in its query.
  if (const auto* photos = std::get_if<ExportScope::Photos>(&scope.value)) return photos->ids;
  catalog::photos::PhotoQuery query;
  if (std::holds_alternative<ExportScope::Picks>(scope.value)) {
    query.section = "picks";
  } else if (std::holds_alternative<ExportScope::BestShots>(scope.value)) {
    query.section = "best";
  } else {
    // This branch stands for the one alternative left. A new scope type needs its own branch
    // above, or std::get throws here.
    query = std::get<ExportScope::Query>(scope.value).query;
  }
  return library.ids(db, project_id, query);
}

namespace {

// The stored edits a rendered copy applies; none when they do not read or
// change nothing.
std::optional<develop::Develop> develop_of(const std::optional<std::string>& settings) {
  if (!settings) return std::nullopt;
  auto d = develop::Develop::from_json_text(*settings);
  if (!d) return std::nullopt;
  // The identity test runs on the sanitised settings, so edits that sanitising reduces to nothing
  // count as no edits.
  develop::Develop sane = d->sanitized();
  if (sane.is_identity()) return std::nullopt;
  return sane;
}

}  // namespace

Result<std::int64_t> edited_count(db::Database& db, std::int64_t project_id, std::span<const std::int64_t> photo_ids) {
  // A repeated id that fell into two chunks would be counted twice, so duplicates go first.
  const auto ids = privacy::distinct(photo_ids);
  return db.read([&](db::Connection& c) -> Result<std::int64_t> {
    std::int64_t edited = 0;
    for (std::size_t at = 0; at < ids.size(); at += privacy::kIdChunk) {
      const std::size_t n = std::min(privacy::kIdChunk, ids.size() - at);
      auto stmt = c.prepare(
          "SELECT pe.settings FROM photo_edits pe JOIN photos p ON p.id = pe.photo_id "
          "WHERE p.project_id = ? AND p.format != 'video' AND p.id IN (" +
          privacy::placeholders(n) + ")");
      if (!stmt) return fail(stmt.error());
      stmt->bind(1, project_id);
      for (std::size_t i = 0; i < n; ++i) stmt->bind(static_cast<int>(i + 2), ids[at + i]);
      auto read = db::for_each(*stmt, [&](db::RowReader& r) {
        // Having a row in photo_edits is not enough to count: the settings must read and change
        // something, the same test load_items uses to decide what a rendered copy applies.
        if (develop_of(r.next<std::optional<std::string>>())) ++edited;
      });
      if (!read) return fail(read.error());
    }
    return edited;
  });
}

// The ids are queried in chunks to bound the number of parameters in one statement. ORDER BY sorts
// within a chunk, and the chunks follow each other in the order of ids. Ids from another project,
// or without a folder or selections row, yield no item, so the result can be shorter than the
// request; the other tables are optional and leave their fields empty.
Result<std::vector<Item>> load_items(db::Connection& c, std::int64_t project_id, const std::vector<std::int64_t>& ids) {
  std::vector<Item> items;
  // Items are large and copied, not moved, when the vector grows.
  items.reserve(ids.size());
  for (std::size_t start = 0; start < ids.size(); start += privacy::kIdChunk) {
    const std::size_t n = std::min(privacy::kIdChunk, ids.size() - start);
    const std::string sql =
        "SELECT p.path, f.path, p.rel_path, p.file_name, p.file_size, p.file_mtime, p.status, s.decision, s.rating, "
        "s.favorite, s.color_label, a.score, g.label, gm.role, m.camera_model, m.lens_model, m.iso, m.aperture, "
        "m.exposure_time, m.focal_length, p.capture_time, p.content_hash, p.id, p.extension, p.width, p.height, "
        "pe.settings, cc.offset_ms, m.offset_time, p.format, p.error_code IS ? "
        "FROM photos p JOIN project_folders f ON f.id = p.folder_id JOIN selections s ON s.photo_id = p.id "
        "LEFT JOIN photo_analysis a ON a.photo_id = p.id LEFT JOIN photo_metadata m ON m.photo_id = p.id "
        "LEFT JOIN group_members gm ON gm.photo_id = p.id LEFT JOIN similarity_groups g ON g.id = gm.group_id "
        "LEFT JOIN photo_edits pe ON pe.photo_id = p.id "
        "LEFT JOIN camera_clocks cc ON cc.project_id = p.project_id AND cc.body = COALESCE(m.camera_make, '') || '|' "
        "|| "
        "COALESCE(m.camera_model, '') || '|' || COALESCE(m.camera_serial, '') "
        "WHERE p.project_id = ? AND p.id IN (" +
        privacy::placeholders(n) + ") ORDER BY COALESCE(p.capture_time, p.file_mtime), p.file_name";
    auto stmt = c.prepare(sql);
    if (!stmt) return fail(stmt.error());
    // Parameters are numbered by their place in the text, and the damaged test in the column list
    // comes before the WHERE clause. So the code is 1, the project 2 and the ids start at 3. IS
    // gives false for a null error_code, where = would give null.
    stmt->bind(1, catalog::photos::kDamagedCode);
    stmt->bind(2, project_id);
    for (std::size_t i = 0; i < n; ++i) stmt->bind(static_cast<int>(i + 3), ids[start + i]);
    auto read = db::for_each(*stmt, [&](db::RowReader& r) {
      Item it;
      std::int64_t decision = 0;
      std::optional<std::int64_t> label, w, h;
      std::optional<std::string> role, settings;
      std::string format;
      // Columns are read by position, so this list must keep exactly the order of the SELECT; a
      // column added there needs its target at the same place here.
      r.into(it.path, it.folder_path, it.rel_path, it.file_name, it.file_size, it.file_mtime, it.status, decision,
             it.rating, it.favorite, it.color_label, it.score, label, role, it.camera_model, it.lens_model, it.iso,
             it.aperture, it.exposure_time, it.focal_length, it.capture_time, it.content_hash, it.id, it.extension, w,
             h, settings, it.clock_offset_ms, it.offset_time, format, it.damaged);
      if (!r.ok()) return;
      // Stored 1 is a reject, 3 and 4 are both picks, and any other number, such as 0 or 2, reads
      // as unset.
      it.decision = decision == 1                      ? Decision::Reject
                    : (decision == 3 || decision == 4) ? Decision::Pick
                                                       : Decision::Unset;
      if (label) it.group = std::pair{*label, role.value_or("")};
      // A size is kept only when both sides are known, positive and fit 32 bits, so the narrowing
      // casts cannot cut a value. Otherwise it stays empty and rendering_estimate assumes 6000 by
      // 4000.
      if (w && h && *w > 0 && *h > 0 && *w <= UINT32_MAX && *h <= UINT32_MAX) {
        it.size = imaging::Size{static_cast<std::uint32_t>(*w), static_cast<std::uint32_t>(*h)};
      }
      it.develop = develop_of(settings);
      it.is_video = format == "video";
      items.push_back(std::move(it));
    });
    if (!read) return fail(read.error());
  }
  return items;
}

// Scales each picture to the long edge and multiplies its pixels by a rough bytes-per-pixel
// figure. At 6000 by 4000 with long edge 2048 and JPEG quality 85, the copy is 2048 by 1365; times
// 0.7 that is about 1.96 million bytes, plus the fixed 65536 added per rendered copy.
std::uint64_t rendering_estimate(const std::vector<Item>& items, const JpegOptions& o) {
  std::uint64_t total = 0;
  auto add = [&](std::uint64_t v) { total = v > UINT64_MAX - total ? UINT64_MAX : total + v; };
  for (const Item& it : items) {
    if (it.is_video) {
      // A clip counts with its full file size, even when a trim range is set. A negative stored
      // size counts as 0, since the cast would turn it into a huge number.
      add(static_cast<std::uint64_t>(std::max<std::int64_t>(it.file_size, 0)));
      continue;
    }
    double w = it.size ? it.size->width : 6000, h = it.size ? it.size->height : 4000;
    // Without a long edge the limit is the largest 32-bit value, which no stored size exceeds, so
    // the picture keeps its full size.
    const double limit = o.long_edge ? *o.long_edge : 4294967295.0;
    const double longer = std::max(w, h);
    if (longer > limit) {
      w = std::clamp(std::round(w * limit / longer), 0.0, 4294967295.0);
      h = std::clamp(std::round(h * limit / longer), 0.0, 4294967295.0);
    }
    // A very narrow picture can round to nothing: 10000 by 1 at long edge 256 gives a height of
    // 0.0256, rounded to 0 and raised to 1 here.
    w = std::max(w, 1.0);
    h = std::max(h, 1.0);
    double per = 0;
    switch (o.format) {
      case RenderFormat::Jpeg:
      case RenderFormat::Webp:
        per = o.quality < 81 ? 0.45 : o.quality <= 90 ? 0.7 : o.quality <= 95 ? 1.0 : 1.6;
        break;
      case RenderFormat::Png:
        per = o.sixteen_bit ? 4 : 2;
        break;
      case RenderFormat::Tiff:
        per = o.sixteen_bit ? 6 : 3;
        break;
    }
    const double v = w * h * per;
    std::uint64_t bytes = 0;
    // The literal rounds to 2^64 as a double, the first value that does not fit. Converting such a
    // double to an integer is undefined, so the test must come before the cast.
    if (v >= 18446744073709551615.0) {
      bytes = UINT64_MAX;
    } else if (v > 0) {
      bytes = static_cast<std::uint64_t>(v);
    }
    add(bytes);
    add(65536);
  }
  return total;
}

Result<ExportPlan> prepare(db::Database& db, const catalog::photos::Library& library,
                           std::shared_ptr<const develop::lut::Library> luts, std::int64_t project_id,
                           const ExportScope& scope, const ExportOptions& options, const std::string& destination) {
  std::error_code ec;
  // C calls stop at a NUL, so the part before it would be checked and used as if it were the whole
  // path.
  if (destination.find('\0') != std::string::npos) return fail(CoreError::io_errno(destination, EINVAL));
  // Resolves links and dot components, and fails when the path does not exist. The containment
  // test below compares components as text, so it needs the resolved form.
  const fs::path dest = fs::canonical(destination, ec);
  if (ec) return fail(CoreError::io(destination, ec));
  if (!fs::is_directory(dest, ec)) {
    return fail(CoreError::invalid_input(
        fmt::format(fmt::runtime(tr("{} is not a folder", "{} bukan folder")), dest.string())));
  }
  std::optional<std::string> subfolder;
  if (options.subfolder) {
    // The name is only checked here, so that a bad one is refused before the catalog is read; the
    // folder itself is made at the end.
    auto name = export_folder_name(*options.subfolder);
    if (!name) return fail(name.error());
    subfolder = *name;
  }
  ExportPlan plan;
  plan.options = options;
  if (options.format == ExportFormat::Jpeg) {
    // From here on the rendering settings are read from the renderer's options, not from
    // options.jpeg. A plan without a renderer is one for originals, which later steps use as the
    // test.
    auto renderer = jpeg::Renderer::create(options.jpeg, std::move(luts));
    if (!renderer) return fail(renderer.error());
    plan.renderer = std::move(*renderer);
  }
  auto ids = resolve_scope(db, library, project_id, scope);
  if (!ids) return fail(ids.error());
  if (options.withhold_from_clients) {
    auto withheld = privacy::withheld_ids(db, project_id, *ids);
    if (!withheld) return fail(withheld.error());
    std::vector<std::int64_t> kept;
    for (auto id : *ids) {
      if (!withheld->contains(id)) kept.push_back(id);
    }
    plan.withheld = withheld->size();
    // An empty scope does not take this refusal; it falls through to the "nothing to export" one
    // below.
    if (!ids->empty() && kept.empty()) {
      return fail(
          invalid("none of these photos can be shared: they show someone marked Do not share, or Movra has not "
                  "recognised their "
                  "faces yet",
                  "tidak ada foto yang dapat dibagikan: foto-foto ini memuat orang yang ditandai Jangan dibagikan, "
                  "atau wajahnya "
                  "belum dikenali Movra"));
    }
    *ids = std::move(kept);
  }
  auto loaded = db.read([&](db::Connection& c) -> Result<std::vector<Item>> {
    auto items = load_items(c, project_id, *ids);
    if (!items) return items;
    bool corrected = false;
    for (Item& it : *items) {
      if (it.is_video) {
        auto range = catalog::videos::range_in(c, it.id);
        if (!range) return fail(range.error());
        if (*range) it.video_range = std::pair{(*range)->start_ms, (*range)->end_ms};
      }
      // An offset of 0 counts as no correction, so the reference zone is looked up only when some
      // item's clock really was shifted.
      corrected = corrected || (it.clock_offset_ms && *it.clock_offset_ms != 0);
    }
    if (corrected) {
      auto zone = catalog::clocks::reference_zone(c, project_id);
      if (!zone) return fail(zone.error());
      for (Item& it : *items) {
        // Shifted times are expressed in the project's reference zone, so the zone the camera
        // recorded must not stay beside them. Items without a shift keep their own.
        if (it.clock_offset_ms && *it.clock_offset_ms != 0) it.offset_time = *zone;
      }
    }
    return items;
  });
  if (!loaded) return fail(loaded.error());
  plan.items = std::move(*loaded);
  if (options.folder_per_moment) {
    auto rows = db.read([&](db::Connection& c) { return catalog::moments::rows(c, project_id); });
    if (!rows) return fail(rows.error());
    if (!rows->empty()) {
      std::vector<std::int64_t> starts;
      for (const auto& r : *rows) starts.push_back(r.starts_at);
      // Numbers are padded so that folders sort by name in moment order: 7 moments give "01" to
      // "07", and 120 give "001" to "120".
      const std::size_t width = std::max<std::size_t>(2, std::to_string(rows->size()).size());
      for (Item& it : plan.items) {
        // The same fallback as the sort order in load_items: a photo without a capture time is
        // placed by its file time. When no moment matches, the first one takes it.
        const std::int64_t t = it.capture_time.value_or(it.file_mtime);
        const std::size_t index = catalog::moments::index_of(starts, t).value_or(0);
        // The display name becomes one path component, so it is sanitised before it is joined with
        // the number.
        const std::string name = naming::sanitize(catalog::moments::display_name(index, (*rows)[index].name));
        it.moment_folder = fmt::format("{:0{}} {}", index + 1, width, name);
      }
    }
  }
  // Must come before the face blur check: with no items, that check would find nothing exportable
  // and report unblurrable clips instead.
  if (plan.items.empty()) return fail(invalid("nothing to export", "tidak ada yang dapat diekspor"));
  if (plan.renderer && plan.renderer->options().face_blur != FaceBlur::Off) {
    auto censors = db.read([&](db::Connection& c) {
      return privacy::blur::plan(c, project_id, *ids, plan.renderer->options().face_blur);
    });
    if (!censors) return fail(censors.error());
    // any turns true once one item can be exported; only_clips stays true while every item so far
    // was left out for being a clip. Together they choose between the two refusals. In a mixed
    // result the left-out items stay in the plan with their censor.
    bool any = false, only_clips = true;
    for (Item& it : plan.items) {
      auto found = censors->find(it.id);
      // An item the blur plan does not mention gets Clear and is exported without a blur.
      it.censor = found == censors->end() ? privacy::blur::Censor(privacy::blur::Clear{}) : found->second;
      any = any || !std::holds_alternative<privacy::blur::LeftOut>(it.censor);
      const auto* left = std::get_if<privacy::blur::LeftOut>(&it.censor);
      only_clips = only_clips && left && *left == privacy::blur::LeftOut::Clip;
    }
    if (!any && only_clips) {
      return fail(invalid("none of these clips can be exported with faces blurred: faces in clips cannot be blurred",
                          "tidak ada klip yang dapat diekspor dengan wajah disensor: wajah di klip tidak dapat "
                          "disensor"));
    }
    if (!any) {
      return fail(invalid(
          "none of these photos can be exported with faces blurred: Movra has not finished finding or recognising "
          "their "
          "faces",
          "tidak ada foto yang dapat diekspor dengan wajah disensor: Movra belum selesai mencari atau mengenali "
          "wajahnya"));
    }
  }
  // True when copies or sidecars would land in the existing destination itself. A new subfolder
  // needs no such check, as its marker keeps it from being imported. An export that writes neither
  // copies nor sidecars there is not checked either.
  const bool straight_in = !subfolder && ((options.format == ExportFormat::Jpeg || options.copy_originals) ||
                                          (options.format == ExportFormat::Originals && !options.copy_originals &&
                                           options.write_xmp && options.xmp_location == XmpLocation::Destination));
  if (straight_in) {
    auto folders = import::folders(db, project_id);
    if (!folders) return fail(folders.error());
    auto in_project = [&](const fs::path& p) {
      for (const auto& f : *folders) {
        if (inside(p, fs::path(f.path))) return true;
      }
      return false;
    };
    bool refused = in_project(dest);
    // The destination can lie outside the project while a target lies inside it: with project
    // folder /photos/day1 and destination /photos, keeping the structure leads back to
    // /photos/day1. So each item's target is tested until one is refused.
    for (std::size_t i = 0; !refused && i < plan.items.size(); ++i) {
      refused = in_project(target_dir_for(dest, options.keep_folder_structure, plan.items[i]));
    }
    if (refused) {
      return fail(invalid(
          "This folder is part of the project, so the copies would be imported again. Export into a new folder, or "
          "choose a destination outside the project's folders.",
          "Folder ini bagian dari proyek, jadi salinannya akan diimpor lagi. Ekspor ke folder baru, atau pilih tujuan "
          "di luar folder proyek."));
    }
  }
  // Stays 0 when neither copies nor renderings are made, and the space check is then skipped.
  std::uint64_t needed = 0;
  if (plan.renderer) {
    needed = rendering_estimate(plan.items, plan.renderer->options());
  } else if (options.copy_originals) {
    for (const Item& it : plan.items) {
      const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(it.file_size, 0));
      needed = size > UINT64_MAX - needed ? UINT64_MAX : needed + size;
    }
    plan.copy_bytes = needed;
  }
  if (needed > 0) {
    struct statvfs vfs {};
    // When the file system cannot be queried, the export goes on without the check instead of
    // being refused.
    if (::statvfs(dest.c_str(), &vfs) == 0) {
      // The product of block size and block count can exceed 64 bits, so it is formed in 128 and
      // capped afterwards. f_bavail counts the blocks open to ordinary users, without those
      // reserved for root.
      const unsigned __int128 avail = static_cast<unsigned __int128>(vfs.f_frsize) * vfs.f_bavail;
      const std::uint64_t available = avail > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(avail);
      const std::uint64_t wanted = needed > UINT64_MAX - kKeptFree ? UINT64_MAX : needed + kKeptFree;
      // Passes the need without the reserve, because not_enough_space adds it for the message.
      // With 100 MB needed, 164 MB must be available.
      if (available < wanted) return fail(not_enough_space(dest, needed, available, kKeptFree));
    }
  }
  auto name = db.read([&](db::Connection& c) {
    return db::read_value<std::string>(c, "SELECT name FROM projects WHERE id = ?1", project_id);
  });
  if (!name) {
    if (name.error().is(ErrorKind::NotFound)) return fail(privacy::not_found(project_id));
    return fail(name.error());
  }
  plan.project_name = *name;
  if (subfolder) {
    // The folder may get a number, so plan.dir takes the path returned and not dest joined with
    // the requested name.
    auto made = create_export_folder(dest, *subfolder);
    if (!made) return fail(made.error());
    plan.dir = *made;
  } else {
    plan.dir = dest;
  }
  return plan;
}

}  // namespace bfx_core::exports
