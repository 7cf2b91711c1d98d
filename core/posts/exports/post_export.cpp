/*
 * Plans an export of post designs and then renders, cuts, encodes and writes the planned files.
 * prepare settles the options, pages and destination, and calls name_files last, which fills each
 * design's file list page by page. run depends on that order: it walks the list, renders each page
 * once and writes its pieces one after another. Up to the end of prepare a failure refuses the
 * whole request; within run it becomes an issue and the work goes on.
 */
#include "core/posts/exports/post_export.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <set>

#include "core/catalog/clocks.hpp"
#include "core/db/row.hpp"
#include "core/export/encode.hpp"
#include "core/export/exif.hpp"
#include "core/export/jpeg.hpp"
#include "core/export/leftovers.hpp"
#include "core/export/naming.hpp"
#include "core/i18n.hpp"
#include "core/imaging/encode.hpp"
#include "core/import/folders.hpp"
#include "core/log.hpp"
#include "core/posts/page/page.hpp"
#include "core/posts/privacy.hpp"
#include "core/posts/store.hpp"
#include "core/util/place.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::posts::exports {

namespace {

namespace fs = std::filesystem;
namespace ex = bfx_core::exports;
using i18n::tr;

constexpr std::string_view kPostExportLog = "bfx_core::posts::exports";
// Photo ids bound in one query, which keeps the number of SQL variables bounded: 1200 ids run as
// 500, 500 and 200.
constexpr std::size_t kIdChunk = 500;

// Decimal digits of n, used as a padding width: 0 and 9 give 1, 10 gives 2, 100 gives 3.
std::size_t digits(std::size_t n) {
  std::size_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

std::string padded(std::size_t n, std::size_t width) { return fmt::format("{:0{}}", n, width); }

// Applied in prepare and again in encode and bytes_per_pixel, so those two also hold for options
// that did not come through prepare.
std::uint32_t quality_of(std::uint32_t quality) { return std::clamp(quality, 60u, 100u); }

// A rough file size per pixel for the free-space check, not a limit on the output. JPEG steps up
// with the clamped quality: 92 falls in the 95 step and counts 1.0.
double bytes_per_pixel(const PostExportOptions& options) {
  if (options.format == PostFileFormat::Png) return 2.0;
  const std::uint32_t q = quality_of(options.quality);
  if (q <= 80) return 0.45;
  if (q <= 90) return 0.7;
  if (q <= 95) return 1.0;
  return 1.6;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// Path components compared from the start: `path` is `folder` or lies in it.
bool inside(const fs::path& path, const fs::path& folder) {
  // Compares names only and does not look at the disk, so links must be resolved by the caller.
  // Whole components are compared: "/a/bc" does not lie in "/a/b".
  const fs::path p = path.lexically_normal(), f = folder.lexically_normal();
  auto pi = p.begin(), fi = f.begin();
  for (; fi != f.end(); ++fi, ++pi) {
    if (fi->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

// The file name of each photo of the project among `ids`, as a sanitised stem.
Result<std::map<std::int64_t, std::string>> photo_names(db::Database& db, std::int64_t project_id,
                                                        const std::vector<std::int64_t>& ids) {
  // An id outside the project, or one whose name sanitises to nothing, gets no entry; name_files
  // then falls back to the design's name.
  return db.read([&](db::Connection& c) -> Result<std::map<std::int64_t, std::string>> {
    std::map<std::int64_t, std::string> out;
    for (std::size_t start = 0; start < ids.size(); start += kIdChunk) {
      const std::size_t count = std::min(kIdChunk, ids.size() - start);
      std::string sql = "SELECT id, file_name FROM photos WHERE project_id = ? AND id IN (";
      for (std::size_t i = 0; i < count; ++i) sql += i ? ",?" : "?";
      sql += ')';
      auto stmt = c.prepare(sql);
      if (!stmt) return fail(stmt.error());
      stmt->bind(1, project_id);
      // Parameter 1 is the project id, so the ids of the chunk start at 2.
      for (std::size_t i = 0; i < count; ++i) stmt->bind(static_cast<int>(i + 2), ids[start + i]);
      auto walked = db::for_each(*stmt, [&](db::RowReader& r) {
        const auto [id, file_name] = r.next<std::pair<std::int64_t, std::string>>();
        if (!r.ok()) return;
        std::string stem = ex::naming::sanitize(ex::naming::stem_of(fs::path(file_name).filename().string()));
        if (!stem.empty()) out[id] = std::move(stem);
      });
      if (!walked) return fail(walked.error());
    }
    return out;
  });
}

// The largest visible photo place with a photo names the page.
std::optional<std::int64_t> naming_photo(const Template& page) {
  std::optional<std::int64_t> best;
  // Starting below zero lets a place with no area still name the page. The strict comparison
  // further down keeps the earlier layer when two are equally large.
  double area = -1;
  for (const auto& layer : page.layers) {
    const auto* slot = std::get_if<booth::tpl::PhotoSlot>(&layer.element);
    // Written as a negated comparison so that an opacity that is not a number is skipped along
    // with zero.
    if (!slot || !slot->photo || layer.hidden || !(layer.opacity > 0)) continue;
    const double a = static_cast<double>(slot->rect.w) * slot->rect.h;
    if (a > area) {
      area = a;
      best = slot->photo->id;
    }
  }
  return best;
}

// Entry d of pages belongs to entry d of planned. A page counts once at its full size however many
// pieces it is cut into: 1000 by 1000 pixels at quality 92 gives 1,000,000 bytes plus 65,536 for
// the page.
std::uint64_t estimate(const std::vector<Planned>& planned, const std::vector<std::vector<std::uint32_t>>& pages,
                       const PostExportOptions& options) {
  std::uint64_t total = 0;
  const double per = bytes_per_pixel(options);
  for (std::size_t d = 0; d < planned.size(); ++d) {
    for (std::uint32_t p : pages[d]) {
      const Template& page = planned[d].post.pages[p];
      const std::uint64_t w = booth::tpl::pixel_side(page.canvas.width_mm, page.canvas.dpi);
      const std::uint64_t h = booth::tpl::pixel_side(page.canvas.height_mm, page.canvas.dpi);
      const double bytes = static_cast<double>(w) * static_cast<double>(h) * per;
      // Converting a double beyond the integer's range is undefined, so sizes from 1.8e19, just
      // under 2^64, are capped first.
      const std::uint64_t page_bytes = bytes >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(bytes);
      total = saturating_add(saturating_add(total, page_bytes), 65'536);
    }
  }
  return total;
}

// Gives each piece of each chosen page its path, and makes a numbered folder per design when there
// are several. It reads the plan's options, project, folder and designs, so these must be filled
// in before the call.
Status name_files(db::Database& db, PostExportPlan& plan, const std::vector<std::vector<std::uint32_t>>& pages) {
  util::Taken taken;
  const std::size_t count = plan.planned.size();
  // At least two digits, so folders sort by name in the order of the request: 12 designs start
  // with "01 ", 100 designs with "001 ".
  const std::size_t folder_width = std::max<std::size_t>(2, digits(count));
  const std::string extension(extension_of(plan.options.format));
  for (std::size_t d = 0; d < count; ++d) {
    Planned& design = plan.planned[d];
    const Post& post = design.post;
    std::string name = ex::naming::sanitize(post.name);
    // A name can lose all its characters in sanitising, and a file still needs one.
    if (name.empty()) name = "Design";
    fs::path folder = plan.folder;
    if (count > 1) {
      auto checked = ex::export_folder_name(padded(d + 1, folder_width) + " " + name);
      if (!checked) return fail(checked.error());
      auto made = ex::create_export_folder(plan.folder, *checked);
      if (!made) return fail(made.error());
      folder = *made;
      // run records these folders while it writes, so each folder made here has to be listed.
      plan.folders.push_back(folder);
    }
    const std::vector<Piece> pieces = posting_order(post.format, post.kind);
    // Uses the post's full page count even when few pages are exported, so a page keeps its file
    // name from one export to the next: page 7 of 120 is "007" in both.
    const std::size_t number_width =
        std::max<std::size_t>(2, digits(post.kind.tag == KindTag::Pages ? post.pages.size() : pieces.size()));
    std::map<std::uint32_t, std::int64_t> namers;
    std::map<std::int64_t, std::string> names;
    // Only designs of the original format take file names from their photos. The photo of each
    // page is found first, so that the names can be read together.
    if (post.format.id == kOriginalFormat) {
      std::vector<std::int64_t> ids;
      for (std::uint32_t p : pages[d]) {
        if (auto photo = naming_photo(post.pages[p])) {
          namers[p] = *photo;
          ids.push_back(*photo);
        }
      }
      auto read = photo_names(db, plan.project_id, ids);
      if (!read) return fail(read.error());
      names = std::move(*read);
    }
    for (std::uint32_t p : pages[d]) {
      const auto namer = namers.find(p);
      const std::optional<std::int64_t> photo =
          namer == namers.end() ? std::nullopt : std::optional<std::int64_t>(namer->second);
      // names.end() stands for both a page without a naming photo and a photo without a usable
      // name; either way the file gets the design's name and a number.
      const auto photo_name = photo ? names.find(*photo) : names.end();
      for (const Piece& piece : pieces) {
        // A page's number is its place in the post, not in the selection: choosing indexes 1 and 4
        // gives "02" and "05".
        const std::size_t number = post.kind.tag == KindTag::Pages ? p + 1 : piece.number;
        const std::string file = photo_name != names.end()
                                     ? photo_name->second + "." + extension
                                     : name + " " + padded(number, number_width) + "." + extension;
        // None of these files is on disk yet, so taken has to carry the paths already given out;
        // without it two pages named by the same photo could get the same path.
        design.files.push_back({photo, util::unique_path(folder, file, taken), p, piece});
      }
    }
  }
  return {};
}

ex::ExportIssue issue(const fs::path& file, std::string message, ex::IssueKind kind = ex::IssueKind::Failed) {
  return ex::ExportIssue{util::file_name_of(file), std::move(message), kind};
}

}  // namespace

std::string_view extension_of(PostFileFormat format) { return format == PostFileFormat::Png ? "png" : "jpg"; }

std::optional<std::string> PostFileFormatWord::read(const json::Json& value, PostFileFormat& out) {
  // An empty result means the word was read. The general refusal of Words is dropped for one that
  // names both accepted words.
  if (!Words::read(value, out)) return std::nullopt;
  return "unknown variant " + value.dump() + ", expected `jpeg` or `png`";
}

std::optional<std::string> SentQuality::read(const json::Json& v, std::uint32_t& out) {
  // The number's own type decides how it is compared. A fraction such as 92.0 is neither kind of
  // integer and is refused, as text is.
  const bool in_range = v.is_number_unsigned()  ? v.get<std::uint64_t>() <= 255
                        : v.is_number_integer() ? v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 255
                                                : false;
  if (!in_range) return "invalid value: " + v.dump() + ", expected an integer from 0 to 255";
  out = static_cast<std::uint32_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// The keys in the order sent, each refusal naming its key after it.
std::expected<PostExportOptions, std::string> PostExportOptions::from_json(const json::Json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: " + json::describe(value) + ", expected an object");
  PostExportOptions out;
  const auto phrase = [](std::string error, std::string_view key) { return error + " (" + std::string(key) + ")"; };
  if (auto refused = json_shape().read_keys(value, out, phrase)) return std::unexpected(std::move(*refused));
  return out;
}

json::Json PostExportSummary::to_json() const { return json_table().write(*this); }

// Each index must be a page of the post, since at() throws otherwise; prepare passes only indexes
// it has checked or made itself. An id shown on several pages is kept at its first use.
std::vector<std::int64_t> shown_photos(const Post& post, const std::vector<std::uint32_t>& pages) {
  std::vector<std::int64_t> out;
  std::set<std::int64_t> seen;
  for (std::uint32_t p : pages) {
    for (std::int64_t id : post.pages.at(p).library_photo_ids(true)) {
      if (seen.insert(id).second) out.push_back(id);
    }
  }
  return out;
}

// Checks that write nothing come first, and the folders are made at the very end, so a request
// refused by a check leaves no empty folder behind.
Result<PostExportPlan> prepare(db::Database& db, const assets::Assets& assets, std::int64_t project_id,
                               const std::vector<std::int64_t>& post_ids, const PostExportOptions& sent,
                               const fs::path& destination) {
  PostExportOptions options = sent;
  options.quality = quality_of(options.quality);
  std::error_code ec;
  // Fails when the destination does not exist, and resolves links, which the comparison with the
  // project's folders below relies on.
  const fs::path canonical = fs::canonical(destination, ec);
  if (ec) return fail(CoreError::io(destination, ec));
  if (!fs::is_directory(canonical, ec)) {
    return fail(CoreError::invalid_input(
        fmt::format(fmt::runtime(tr("{} is not a folder", "{} bukan folder")), canonical.string())));
  }
  std::optional<std::string> subfolder;
  // A subfolder name of white space alone counts as none given.
  if (options.subfolder && !util::trim_white_space(*options.subfolder).empty()) {
    auto name = ex::export_folder_name(std::string(util::trim_white_space(*options.subfolder)));
    if (!name) return fail(name.error());
    subfolder = *name;
  }
  std::vector<std::int64_t> ids;
  std::set<std::int64_t> seen;
  for (std::int64_t id : post_ids) {
    // Drops repeated posts but keeps the order sent, which later numbers the folders: 5, 3, 5
    // becomes 5, 3.
    if (seen.insert(id).second) ids.push_back(id);
  }
  if (ids.empty()) {
    return fail(CoreError::invalid_input(tr("choose a design to export", "pilih design untuk diekspor")));
  }
  PostExportPlan plan;
  plan.project_id = project_id;
  for (std::int64_t id : ids) {
    auto post = store::get(db, assets, id);
    if (!post) return fail(post.error());
    // A post of another project gets a not-found error instead of being exported with this
    // project's photos.
    if (post->project_id != project_id) return fail(CoreError::not_found(fmt::format("design {}", id)));
    plan.planned.push_back({std::move(*post), {}});
  }
  std::vector<std::vector<std::uint32_t>> pages;
  if (!options.pages) {
    for (const Planned& p : plan.planned) {
      std::vector<std::uint32_t> all(p.post.pages.size());
      for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint32_t>(i);
      pages.push_back(std::move(all));
    }
  } else {
    // Page indexes have a meaning only within one post, so a selection cannot be shared by
    // several.
    if (plan.planned.size() > 1) {
      return fail(CoreError::invalid_input(tr("pages can be chosen for one design at a time",
                                              "halaman hanya dapat dipilih untuk satu design sekaligus")));
    }
    std::vector<std::uint32_t> chosen;
    for (std::uint32_t p : *options.pages) {
      // Indexes past the last page are dropped without an error; the request is refused only when
      // none is left. For a post of five pages 4, 1, 9, 4 becomes 1, 4.
      if (p < plan.planned[0].post.pages.size()) chosen.push_back(p);
    }
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    if (chosen.empty()) {
      return fail(CoreError::invalid_input(
          tr("choose at least one page to export", "pilih setidaknya satu halaman untuk diekspor")));
    }
    pages.push_back(std::move(chosen));
  }
  if (!options.allow_withheld) {
    std::vector<std::int64_t> shown;
    std::set<std::int64_t> met;
    for (std::size_t d = 0; d < plan.planned.size(); ++d) {
      for (std::int64_t id : shown_photos(plan.planned[d].post, pages[d])) {
        // A photo used in several designs is kept once, so the number in the refusal counts photos
        // and not the places showing them.
        if (met.insert(id).second) shown.push_back(id);
      }
    }
    auto withheld = withheld_reasons(db, project_id, shown);
    if (!withheld) return fail(withheld.error());
    if (!withheld->empty()) {
      return fail(CoreError::invalid_input(fmt::format(
          fmt::runtime(tr("{} photo(s) in these designs show someone marked Do not share, or faces Movra has not "
                          "recognised yet. Confirm that they may be shared to export them.",
                          "{} foto dalam design ini menampilkan orang yang ditandai Jangan dibagikan, atau wajah "
                          "yang belum dikenali Movra. Konfirmasikan bahwa foto tersebut boleh dibagikan untuk "
                          "mengekspornya.")),
          withheld->size())));
    }
  }
  // Only a single design without a subfolder is written straight into the chosen folder; otherwise
  // the files go into folders made for the export, and this check is not needed.
  if (plan.planned.size() == 1 && !subfolder) {
    auto folders = import::folders(db, project_id);
    if (!folders) return fail(folders.error());
    for (const auto& folder : *folders) {
      std::error_code fec;
      // A project folder may be missing from the disk, where canonical would fail;
      // weakly_canonical resolves the part that exists. If even that fails, the path is compared
      // as stored.
      fs::path root = fs::weakly_canonical(folder.path, fec);
      if (fec) root = fs::path(folder.path);
      if (inside(canonical, root)) {
        return fail(CoreError::invalid_input(
            tr("This folder is part of the project, so the files would be imported again. Export into a new folder, "
               "or choose a destination outside the project's folders.",
               "Folder ini bagian dari proyek, jadi berkasnya akan diimpor lagi. Ekspor ke folder baru, atau pilih "
               "tujuan di luar folder proyek.")));
      }
    }
  }
  const std::uint64_t needed = estimate(plan.planned, pages, options);
  struct statvfs space {};
  // When the file system cannot be asked, the check is skipped and the export goes on; a full disk
  // then shows up as issues of the single files.
  if (::statvfs(canonical.c_str(), &space) == 0) {
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize, so the reserve kept
    // for the superuser is not counted.
    const std::uint64_t available = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
    if (available < saturating_add(needed, ex::kKeptFree)) {
      return fail(ex::not_enough_space(canonical, needed, available, ex::kKeptFree));
    }
  }
  auto uuid = db.read([&](db::Connection& c) -> Result<std::string> {
    auto found = db::read_first(
        c, "SELECT uuid FROM projects WHERE id = ?", [](db::RowReader& r) { return r.next<std::string>(); },
        project_id);
    if (!found) return fail(found.error());
    if (!*found) return fail(CoreError::not_found(fmt::format("{} {}", tr("project", "proyek"), project_id)));
    return std::move(**found);
  });
  if (!uuid) return fail(uuid.error());
  plan.project_uuid = *uuid;
  plan.folder = canonical;
  // The first change on disk. The project's uuid is read before it, so an unknown project makes no
  // folder.
  if (subfolder) {
    auto made = ex::create_export_folder(canonical, *subfolder);
    if (!made) return fail(made.error());
    plan.folder = *made;
  }
  // Must come before name_files, which appends the folder of each design after this one.
  plan.folders.push_back(plan.folder);
  plan.options = options;
  if (auto named = name_files(db, plan, pages); !named) return fail(named.error());
  return plan;
}

// The metadata argument counts only when options.metadata is set. With the option set and no
// metadata given, the record holds just the current time as capture time.
Result<Bytes> encode(const imaging::RgbPicture& piece, const PostExportOptions& options,
                     const std::optional<bfx_formats::Metadata>& metadata) {
  std::optional<Bytes> tiff;
  if (options.metadata) {
    bfx_formats::Metadata record;
    if (metadata) {
      record = *metadata;
    } else {
      // The local wall-clock time now, without a zone.
      const auto now = std::chrono::system_clock::now();
      const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
      // Rounds down for times before 1970 too: -1 ms gives second -1 and a rest of 999 ms, where
      // plain division would give second 0 and a negative rest.
      const time_t seconds = static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
      struct tm local {};
      localtime_r(&seconds, &local);
      // Adding the zone's offset turns the instant into local clock time: at seven hours ahead of
      // UTC, 25,200 seconds are added and the milliseconds are kept.
      record.capture_time = (static_cast<std::int64_t>(seconds) + local.tm_gmtoff) * 1000 + (ms - seconds * 1000LL);
    }
    // The size recorded is that of the cut piece, not of the page it came from.
    tiff = ex::exif::build_tiff(ex::exif::basic_entries(record, piece.width, piece.height, false, true));
  }
  const Bytes& profile = ex::jpeg::srgb_profile();
  if (options.format == PostFileFormat::Png) {
    // An empty span stands for no EXIF.
    const std::span<const std::uint8_t> exif =
        tiff ? std::span<const std::uint8_t>(*tiff) : std::span<const std::uint8_t>{};
    return ex::encode::png_of(ex::encode::Samples{piece.pixels, {}}, piece.width, piece.height, exif, profile);
  }
  // The clamp to 60..100 also guarantees that the quality fits the narrowing to 8 bits.
  auto jpeg = imaging::encode::encode_jpeg(piece, static_cast<std::uint8_t>(quality_of(options.quality)), 300);
  if (!jpeg) return fail(jpeg.error());
  std::vector<Bytes> segments;
  if (tiff) {
    // If no segment can be made from the EXIF data, the picture is still written, only without it.
    if (auto app1 = ex::exif::app1_segment(*tiff)) segments.push_back(std::move(*app1));
  }
  for (Bytes& s : ex::exif::icc_segments(profile)) segments.push_back(std::move(s));
  return ex::exif::insert_segments(*jpeg, segments);
}

// A failed query, an unknown photo and a source that cannot be opened all give none. encode then
// uses the current time, so missing metadata does not stop a file from being written.
std::optional<bfx_formats::Metadata> photo_metadata(db::Database& db, std::int64_t project_id, std::int64_t photo_id) {
  struct Row {
    std::string path, extension;
    std::int64_t offset = 0;
    std::optional<std::string> zone;
  };
  auto row = db.read([&](db::Connection& c) -> Result<std::optional<Row>> {
    // The left joins keep a photo that has no metadata or no clock correction, whose offset is
    // then 0. The camera key joins make, model and serial with "|", a missing part being empty,
    // and must match the text in camera_clocks exactly.
    auto found = db::read_first(
        c,
        "SELECT p.path, p.extension, COALESCE(cc.offset_ms, 0) FROM photos p "
        "LEFT JOIN photo_metadata m ON m.photo_id = p.id "
        "LEFT JOIN camera_clocks cc ON cc.project_id = p.project_id AND cc.body = "
        "COALESCE(m.camera_make, '') || '|' || COALESCE(m.camera_model, '') || '|' || COALESCE(m.camera_serial, '') "
        "WHERE p.id = ? AND p.project_id = ?",
        db::columns(&Row::path, &Row::extension, &Row::offset), photo_id, project_id);
    if (!found) return fail(found.error());
    if (!*found) return std::optional<Row>();
    Row r = std::move(**found);
    // The project's reference zone is looked up only when there is a correction to apply.
    if (r.offset != 0) {
      auto zone = catalog::clocks::reference_zone(c, project_id);
      if (!zone) return fail(zone.error());
      r.zone = *zone;
    }
    return std::optional<Row>(std::move(r));
  });
  if (!row || !*row) return std::nullopt;
  auto opened = ex::jpeg::open_source({(*row)->path, (*row)->extension, (*row)->offset, (*row)->zone, std::nullopt});
  if (!opened) return std::nullopt;
  return std::move(opened->second);
}

PostExportSummary PostExportPlan::run(db::Database& db, const develop::lut::Library& luts, page::RenderContext& context,
                                      const fs::path& cache_root, const std::atomic<bool>& cancel,
                                      const Progress& progress, const fs::path& records) && {
  const auto started = std::chrono::steady_clock::now();
  ex::FolderRecord record;
  if (!records.empty()) {
    // Filled before the first file is written and in scope until the function returns, so the
    // folders stay recorded for the whole run.
    record = ex::FolderRecord(records);
    for (const fs::path& f : folders) record.add(f);
  }
  PostExportSummary summary;
  // Counts the planned designs, including those a cancel keeps from being reached.
  summary.posts = planned.size();
  summary.destination = util::to_valid_utf8(folder.string());
  ex::ExportProgress state;
  // The total is complete before the first report, so progress does not see it grow.
  for (const Planned& p : planned) state.total += p.files.size();
  auto offer = [&](const fs::path& current) {
    if (!progress) return;
    state.current = util::file_name_of(current);
    state.issues = summary.issues.size();
    progress(state);
  };
  const posts::page::Source source{db, luts, context, cache_root, project_id, project_uuid};
  for (Planned& design : planned) {
    if (summary.cancelled) break;
    std::size_t at = 0;
    while (at < design.files.size()) {
      const std::uint32_t page = design.files[at].page;
      // Finds the run of files cut from one page, so that the page is rendered once: files of
      // pages 0, 0, 0, 2 form the groups 0 to 3 and 3 to 4, end excluded. This relies on
      // name_files listing a page's files side by side.
      std::size_t end = at;
      while (end < design.files.size() && design.files[end].page == page) ++end;
      // Asked between pages. Once a page is rendered all its pieces are written, so a cancel does
      // not leave it half exported.
      if (cancel.load()) {
        summary.cancelled = true;
        break;
      }
      const fs::path& first = design.files[at].path;
      offer(first);
      auto rendered = posts::page::export_page(source, design.post.pages[page], cancel);
      // A cancel seen by the renderer ends the run as cancelled and is not listed as an issue.
      if (!rendered && rendered.error().kind() == ErrorKind::Cancelled) {
        summary.cancelled = true;
        break;
      }
      if (!rendered) {
        // Each file the page would have given gets its own issue, and all of them count as done,
        // so that the count can still reach the total.
        for (std::size_t f = at; f < end; ++f) {
          summary.issues.push_back(issue(design.files[f].path, rendered.error().user_message()));
        }
        state.done += end - at;
        at = end;
        continue;
      }
      summary.empty_places += rendered->empty_places;
      // Notes concern the whole page, so they are listed once, under its first file.
      for (std::string& note : rendered->notes) summary.issues.push_back(issue(first, note, ex::IssueKind::Note));
      // The picture is moved out here; the rest of the rendered result has to be read before this.
      auto pieces = posts::page::cut_pieces(std::move(rendered->picture), design.post.kind);
      for (std::size_t f = at; f < end; ++f) {
        const PlannedFile& file = design.files[f];
        // Matched by index because files follow the posting order, which need not be the order of
        // the cut pieces.
        const auto piece = std::find_if(pieces.begin(), pieces.end(),
                                        [&](const auto& p) { return p.first.index == file.piece.index; });
        Status written = {};
        if (piece == pieces.end()) {
          written = fail(CoreError::other("the page has no such piece"));
        } else {
          std::optional<bfx_formats::Metadata> metadata;
          // Read from the source photo only when EXIF is wanted and a photo names the page.
          if (file.photo && options.metadata) metadata = photo_metadata(db, project_id, *file.photo);
          auto bytes = encode(piece->second, options, metadata);
          if (!bytes) {
            written = fail(bytes.error());
          } else {
            written = util::write_new_file(file.path, *bytes);
            // The counters grow only after a successful write, so files, bytes and the list of
            // paths agree with each other.
            if (written) {
              ++summary.files;
              summary.bytes += bytes->size();
              state.bytes_done += bytes->size();
              summary.files_written.push_back(util::to_valid_utf8(file.path.string()));
            }
          }
        }
        if (!written) summary.issues.push_back(issue(file.path, written.error().user_message()));
        // Failed files count as done too; the report after it already includes an issue added just
        // above.
        ++state.done;
        offer(file.path);
      }
      at = end;
    }
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  log::info(kPostExportLog, "posts exported",
            {{"files", summary.files},
             {"issues", summary.issues.size()},
             {"cancelled", summary.cancelled ? "true" : "false"},
             {"ms", elapsed}});
  return summary;
}

}  // namespace bfx_core::posts::exports
