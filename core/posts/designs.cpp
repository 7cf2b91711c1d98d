/*
 * Keeps page layouts as reusable designs on disk, one folder per design under root_, named by its
 * id and holding design.json beside the images the page refers to. Saving strips the photos,
 * checks the page, then stages the image copies and the JSON together as a new folder. Loading
 * parses design.json and joins its bare image names to the design's folder, or to a post's folder
 * when the design is put to use. Saves, renames, removals and the tidy share one lock, while
 * reading, listing and use run without it.
 */
#include "core/posts/designs.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "core/booth/library.hpp"
#include "core/booth/reader.hpp"
#include "core/i18n.hpp"
#include "core/json_cursor.hpp"
#include "core/log.hpp"
#include "core/posts/reading.hpp"
#include "core/util/file.hpp"
#include "core/util/time.hpp"
#include "core/util/unicode.hpp"
#include "core/util/uuid.hpp"

namespace bfx_core::posts::designs {
namespace fs = std::filesystem;
using booth::tpl::ImageKind;

namespace {

constexpr std::string_view kDesignsLog = "bfx_core::posts::designs";
constexpr std::string_view kDesignFile = "design.json";
constexpr std::string_view kTmpPrefix = ".tmp-";

// One lock for the whole process, so separate Designs objects on the same root also take turns. It
// is not recursive: list() and read() must stay free of it, because save and rename call them
// while holding it.
std::mutex& design_writes() {
  static std::mutex lock;
  return lock;
}

// design.json: every key must be there, and only as an object.
constexpr auto stored_fields() {
  using S = StoredDesign;
  using json::required;
  return json::table<S>("StoredDesign", required("version", &S::version), required("name", &S::name),
                        required("createdAt", &S::created_at), required("updatedAt", &S::updated_at),
                        required<reading::PageRead>("page", &S::page))
      .object_only();
}

// The text is picked by language at run time, so fmt cannot check it while compiling. Both
// wordings need placeholders that fit the arguments, or fmt throws.
template <typename... Args>
std::string phrased(std::string_view en, std::string_view id, Args&&... args) {
  return fmt::format(fmt::runtime(i18n::tr(std::string(en), std::string(id))), std::forward<Args>(args)...);
}

std::string path_text(const fs::path& path) { return util::to_valid_utf8(path.string()); }

// The error_code overload keeps this from throwing; a missing path or a failed query counts as no
// folder.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The page as a design keeps it: photo places empty, no photo backdrop.
Template without_photos(Template page) {
  // The page came by value, so the caller's own copy keeps its photos. The slots stay in their
  // layers and only their contents go.
  page.backdrop.reset();
  for (booth::tpl::Layer& layer : page.layers) {
    if (auto* slot = std::get_if<booth::tpl::PhotoSlot>(&layer.element)) {
      slot->photo.reset();
      slot->crop.reset();
    }
  }
  return page;
}

// Takes a copy because the visitor hands out references that can be changed. Sorting puts equal
// entries side by side for unique, so b, a, b becomes a, b and a shared image is measured and
// copied once.
std::vector<std::string> references(Template page) {
  std::vector<std::string> out;
  booth::tpl::for_each_reference(page, [&](std::string& ref, ImageKind) { out.push_back(ref); });
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Status copy_whole(const fs::path& from, const fs::path& to) {
  auto bytes = util::read_whole_bytes(from, std::size_t{booth::tpl::kBackgroundMaxBytes} + 1);
  if (!bytes) {
    // A read that failed for any reason but a system error is reported as too large, naming the
    // file without its folder.
    if (bytes.error().kind == util::WholeReadError::Kind::System)
      return fail(CoreError::io(from, bytes.error().system));
    return fail(CoreError::invalid_input(fmt::format("{} is too large", path_text(from.filename()))));
  }
  return util::write_file(to, *bytes);
}

}  // namespace

// Callers use the same answer for a malformed id and for a design that does not exist.
CoreError gone() {
  return CoreError::not_found(i18n::tr("This design is no longer there.", "Desain ini sudah tidak ada."));
}

Result<std::string> check_name(std::string_view name) {
  const auto trimmed = util::name_within(name, kDesignNameMaxChars);
  if (!trimmed) {
    return fail(
        CoreError::invalid_input(phrased("a design needs a name of at most {} characters",
                                         "desain memerlukan nama paling banyak {} karakter", kDesignNameMaxChars)));
  }
  return std::string(*trimmed);
}

// Ids become folder names under root_, so callers test the form before joining one to the path.
bool is_design_id(std::string_view text) { return assets::is_folder_uuid(text); }

Template resolved(Template page, const fs::path& folder) {
  // Rewrites the references in place. Those that is_image_name refuses pass through unchanged.
  booth::tpl::for_each_reference(page, [&](std::string& ref, ImageKind) {
    if (booth::tpl::is_image_name(ref)) ref = path_text(folder / ref);
  });
  return page;
}

json::Json PostDesign::to_json() const { return json_table().write(*this); }

Result<std::string> design_text(const StoredDesign& design) {
  std::string out;
  try {
    // Built by hand so that the page can append itself to the same string; the keys must match
    // stored_fields(). Doubled braces print one, giving
    // {"version":1,"name":"A","createdAt":5,"updatedAt":5,"page": before the page and the closing
    // brace. The strict handler throws on a name that is not valid UTF-8, which the catch turns
    // into an error.
    out = fmt::format("{{\"version\":{},\"name\":{},\"createdAt\":{},\"updatedAt\":{},\"page\":", design.version,
                      json::Json(design.name).dump(-1, ' ', false, json::Json::error_handler_t::strict),
                      design.created_at, design.updated_at);
  } catch (const std::exception& e) {
    return fail(CoreError::other(fmt::format("serialization error: {}", e.what())));
  }
  design.page.write(out, booth::tpl::Form::Compact);
  out += '}';
  // The same limit bounds read(), so an oversized design is refused here before it reaches the
  // disk.
  if (out.size() > kDesignFileMaxBytes) {
    return fail(CoreError::invalid_input(phrased("This page is too large to keep as a design (more than {} MB).",
                                                 "Halaman ini terlalu besar untuk disimpan sebagai desain (lebih "
                                                 "dari {} MB).",
                                                 2)));
  }
  return out;
}

Result<StoredDesign> parse_design(std::string_view text, const fs::path& shown_path) {
  auto read = json::read_with([&] {
    json::TextCursor c(text);
    StoredDesign design;
    json::read_table<json::TextCursor>(c, stored_fields(), design);
    c.finish();
    return design;
  });
  if (!read) return fail(CoreError::decode(fmt::format("{}: {}", path_text(shown_path), read.error())));
  // Save writes version 1. This test comes after parsing, so a file whose required keys are
  // missing fails as a decode error first, whatever its version.
  if (read->version > 1) {
    return fail(CoreError::unsupported(
        i18n::tr("This design was made with a newer Movra.", "Desain ini dibuat dengan Movra yang lebih baru.")));
  }
  return std::move(*read);
}

Result<StoredDesign> Designs::read(std::string_view id) const {
  if (!is_design_id(id)) return fail(gone());
  const fs::path file = root_ / std::string(id) / kDesignFile;
  auto bytes = util::read_whole_bytes(file, kDesignFileMaxBytes);
  if (!bytes) {
    if (bytes.error().kind == util::WholeReadError::Kind::TooLarge) {
      return fail(CoreError::decode(fmt::format("{} is larger than {} bytes", path_text(file), kDesignFileMaxBytes)));
    }
    // Covers a missing folder as well as a missing file, for instance a design removed after its
    // id was listed.
    if (bytes.error().system.os_code == ENOENT) return fail(gone());
    return fail(CoreError::io(file, bytes.error().system));
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return parse_design(text, file);
}

PostDesign Designs::design(std::string_view id, const StoredDesign& stored) const {
  return PostDesign{std::string(id), stored.name, resolved(stored.page, root_ / std::string(id)), stored.created_at,
                    stored.updated_at};
}

Status Designs::write_json(const fs::path& folder, const StoredDesign& stored) const {
  // The text is complete before the file is touched, so a design that cannot be serialized leaves
  // the stored one as it was.
  auto text = design_text(stored);
  if (!text) return fail(text.error());
  return util::write_file(folder / kDesignFile, *text);
}

std::vector<PostDesign> Designs::list() const {
  std::vector<PostDesign> out;
  std::error_code ec;
  fs::directory_iterator it(root_, ec);
  // A root that cannot be opened, such as one not created yet, gives an empty list and no error.
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // Anything in the root whose name is not an id is passed over, so temporary folders do not
    // show up as designs.
    if (!util::is_valid_utf8(name) || !is_design_id(name) || !is_folder(it->path())) continue;
    auto stored = read(name);
    if (!stored) {
      log::warn(kDesignsLog, "a saved design was skipped", {{"design", name}, {"error", stored.error().to_string()}});
      continue;
    }
    out.push_back(design(name, *stored));
  }
  // Newest first. Equal times fall back to the id, so the order does not hang on how the directory
  // is walked: a at 5, b at 9 and c at 5 come out as b, c, a.
  std::sort(out.begin(), out.end(), [](const PostDesign& a, const PostDesign& b) {
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.id > b.id;
  });
  return out;
}

Result<PostDesign> Designs::save(const assets::Assets& images, std::string_view post_uuid, std::string_view name,
                                 Template page) const {
  auto trimmed = check_name(name);
  if (!trimmed) return fail(trimmed.error());
  // Must come before validation and before the references are gathered, so that the post's photos
  // are neither counted nor copied.
  page = without_photos(std::move(page));
  if (auto valid = page.validate_with(kPageLimits); !valid) return fail(valid.error());
  const std::vector<std::string> files = references(page);
  std::uint64_t total = 0;
  for (const std::string& ref : files) {
    // Each reference has to belong to this post before its size is asked for or its bytes are
    // copied.
    if (!images.contains(post_uuid, fs::path(ref))) return fail(assets::outside());
    std::error_code ec;
    const auto size = fs::file_size(fs::path(ref), ec);
    if (ec) return fail(CoreError::io(fs::path(ref), ec));
    total += size;
  }
  if (total > kDesignImagesMaxBytes) {
    return fail(CoreError::invalid_input(
        phrased("This page's images are too large to keep as a design (more than {} MB together).",
                "Gambar halaman ini terlalu besar untuk disimpan sebagai desain (lebih dari {} MB seluruhnya).", 100)));
  }

  // Held from the count to the finished folder; otherwise two saves could both see the last free
  // place and both take it. Designs that list() skips as unreadable do not count.
  std::lock_guard lock(design_writes());
  if (list().size() >= kMaxDesigns) {
    return fail(CoreError::invalid_input(phrased("You have {} designs; delete one to save another.",
                                                 "Anda memiliki {} desain; hapus satu untuk menyimpan yang lain.",
                                                 kMaxDesigns)));
  }
  auto id = util::uuid_v4();
  if (!id) return fail(id.error());
  const std::int64_t now = util::now_ms();
  const StoredDesign stored{1, *trimmed, now, now, assets::Assets::relative(page)};
  // Staged under the program's temporary name: once its writer is gone, the
  // tidy's sweep takes what a killed save left.
  const auto staged = util::stage_folder(root_ / *id, [&](const fs::path& work) -> Status {
    for (const std::string& ref : files) {
      const fs::path source(ref);
      if (auto copied = copy_whole(source, work / source.filename()); !copied) return copied;
    }
    // Written after the images, so a failed copy returns before there is a design.json.
    return write_json(work, stored);
  });
  if (!staged) return fail(staged.error());
  return design(*id, stored);
}

Result<PostDesign> Designs::rename(std::string_view id, std::string_view name) const {
  auto trimmed = check_name(name);
  if (!trimmed) return fail(trimmed.error());
  // Covers both the read and the write, so two renames cannot work from the same old state.
  std::lock_guard lock(design_writes());
  auto stored = read(id);
  if (!stored) return fail(stored.error());
  stored->name = *trimmed;
  // The time moves forward even if the clock went back: with 1000 stored and a clock at 900 the
  // result is 1001, with a clock at 5000 it is 5000. A clock below zero counts as 0.
  stored->updated_at = std::max(std::max<std::int64_t>(util::now_ms(), 0), stored->updated_at + 1);
  if (auto written = write_json(root_ / std::string(id), *stored); !written) return fail(written.error());
  return design(id, *stored);
}

Status Designs::remove(std::string_view id) const {
  if (!is_design_id(id)) return fail(gone());
  std::lock_guard lock(design_writes());
  const fs::path folder = root_ / std::string(id);
  // remove_all reports no error for a path that is not there, so without this test removing a
  // missing design would look like success.
  if (!is_folder(folder)) return fail(gone());
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) return fail(CoreError::io(folder, ec));
  return {};
}

Result<Template> Designs::use_in(const assets::Assets& images, std::string_view id, std::string_view post_uuid) const {
  if (!is_design_id(post_uuid)) return fail(CoreError::invalid_input("not a post"));
  auto stored = read(id);
  if (!stored) return fail(stored.error());
  const fs::path design_folder = root_ / std::string(id);
  const fs::path post_folder = images.folder(post_uuid);
  for (const std::string& ref : references(stored->page)) {
    if (!booth::tpl::is_image_name(ref)) continue;
    std::error_code ec;
    // A file of that name already in the post is kept, so using the same design again copies
    // nothing that is still there. If the query itself fails, the copy is tried.
    if (fs::exists(post_folder / ref, ec)) continue;
    if (auto copied = copy_whole(design_folder / ref, post_folder / ref); !copied) return fail(copied.error());
  }
  // The paths now point into the post's folder, so the returned page's copied images outlive the
  // design.
  return resolved(std::move(stored->page), post_folder);
}

std::optional<fs::path> Designs::image(std::string_view id, std::string_view name) const {
  // Both parts are checked before they are joined into a path. A bad name, a bad id and a missing
  // file all give nullopt.
  if (!booth::tpl::is_image_name(name) || !is_design_id(id)) return std::nullopt;
  const fs::path path = root_ / std::string(id) / std::string(name);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

void Designs::tidy() const {
  // Keeps the sweep from running beside a save in this process.
  std::lock_guard lock(design_writes());
  (void)util::remove_dead_temporaries(root_);
  // Saves of earlier versions used ".tmp-<id>", with no writer to ask about:
  // those go once they are an hour old.
  (void)util::remove_earlier_temporaries(
      root_, [](std::string_view name) { return util::is_valid_utf8(name) && name.starts_with(kTmpPrefix); });
}

}  // namespace bfx_core::posts::designs
