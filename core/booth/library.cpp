/*
 * Keeps custom templates on disk, one folder per UUID with a template.json and its pictures, and
 * serves them together with the presets. In the JSON a picture is a bare file name; resolve turns
 * the names into full paths for callers, and the writing methods turn them back before write_json.
 * The methods that change the library hold one shared mutex from their first check to their last
 * write. A new template is staged as a whole folder by write_new, while save and rename write
 * template.json last, when its pictures are in place. Pictures that no template.json names any
 * more stay until tidy removes them.
 */
#include "core/booth/library.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_set>

#include "core/booth/validate.hpp"
#include "core/hashing/hashing.hpp"
#include "core/i18n.hpp"
#include "core/imaging/decode.hpp"
#include "core/imaging/general_decoder.hpp"
#include "core/log.hpp"
#include "core/util/file.hpp"
#include "core/util/overloaded.hpp"
#include "core/util/place.hpp"
#include "core/util/unicode.hpp"
#include "core/util/uuid.hpp"
#include "formats/jpeg.hpp"

namespace bfx_core::booth::tpl {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLibraryLog = "bfx_core::booth::library";
// An id is this prefix and a UUID, while the folder carries the UUID alone, so the prefix is added
// or cut off wherever one becomes the other.
constexpr std::string_view kCustomPrefix = "custom-";
constexpr std::string_view kEarlierNewPrefix = ".new-";
constexpr std::string_view kJsonName = "template.json";

// The translated text is known only at run time, hence fmt::runtime: a placeholder that does not
// fit its argument throws instead of failing to compile. A translation may use fewer placeholders
// than there are arguments, as the Indonesian text in delete_template does, but not more.
template <class... Args>
std::string say(std::string en, std::string id, Args&&... args) {
  return fmt::format(fmt::runtime(i18n::tr(std::move(en), std::move(id))), std::forward<Args>(args)...);
}

CoreError invalid(std::string text) { return CoreError::invalid_input(std::move(text)); }

// Answers a picture reference that points outside the library's template folders or at no regular
// file there; check_draft and save share it.
CoreError choose_images() {
  return invalid(say("Choose images for a template with its “Choose…” buttons.",
                     "Pilih gambar untuk template melalui tombol “Pilih…”-nya."));
}

CoreError not_png(std::string_view name) {
  return invalid(say("{} is not a PNG image. Frames and logos need a PNG (transparency is kept).",
                     "{} bukan gambar PNG. Bingkai dan logo memerlukan PNG (transparansi dipertahankan).", name));
}

CoreError builtin_refused() {
  return invalid(say("Built-in templates cannot be changed. Duplicate it to make your own.",
                     "Template bawaan tidak dapat diubah. Duplikatkan untuk membuat versi Anda sendiri."));
}

CoreError unknown_template(std::string_view id) {
  return invalid(say("unknown template “{}”", "template “{}” tidak dikenal", id));
}

// The ids are collected once, on the first call, so later lookups do not call presets() again.
bool is_preset_id(std::string_view id) {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    for (const Template& p : presets()) out.push_back(p.id);
    return out;
  }();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A regular file itself, not a link to one: the library writes only files.
bool is_regular(const fs::path& path) {
  std::error_code ec;
  // A missing path or a failed query gives another type, so the answer is false and nothing is
  // thrown.
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

// A link to a directory does not count, which keeps tidy from removing files in a folder outside
// the library.
bool is_plain_directory(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

// Puts the prefix back and lets custom_uuid judge, so folder names and ids follow one rule. An
// upper-case UUID is no template folder.
bool is_template_folder_name(std::string_view name) {
  return custom_uuid(std::string(kCustomPrefix) + std::string(name)).has_value();
}

// Only a background may be a JPEG; pictures in layers, logos and frames need a PNG.
bool png_only(ImageKind kind) { return kind != ImageKind::Background; }

std::uint64_t byte_limit(bool png) { return png ? kPngMaxBytes : kBackgroundMaxBytes; }
// The figures shown in messages, written apart from the constants in byte_limit; a change to one
// needs the other changed too.
int megabytes(bool png) { return png ? 20 : 40; }

// Whatever is neither a system error nor a lack of memory is reported as EFBIG, the system's error
// for a file too large. resolve and add_image catch TooLarge before they come here, to give their
// own message.
CoreError read_error(const fs::path& path, const util::WholeReadError& e) {
  if (e.kind == util::WholeReadError::Kind::System) return CoreError::io(path, e.system);
  if (e.kind == util::WholeReadError::Kind::NoMemory) return CoreError::other("out of memory");
  return CoreError::io(path, error::SystemError::from_errno(EFBIG));
}

// A file's bytes, refused past `cap`.
Result<std::vector<std::uint8_t>> read_bytes(const fs::path& path, std::size_t cap) {
  auto bytes = util::read_whole_bytes(path, cap);
  if (!bytes) return fail(read_error(path, bytes.error()));
  return std::move(*bytes);
}

constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

bool is_png(std::span<const std::uint8_t> b) {
  // The length is tested first, since std::equal would otherwise read past the end of a short
  // file.
  return b.size() >= 8 && std::equal(kPngSignature, kPngSignature + 8, b.begin());
}
bool is_jpeg(std::span<const std::uint8_t> b) { return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }

// Reads four bytes, highest first: 00 00 00 0D gives 13. The caller makes sure that four bytes
// remain from `at`.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Width and height from the IHDR chunk, which must come first and be whole.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> png_size(std::span<const std::uint8_t> b) {
  // 33 bytes are the signature (8), the chunk's length (4), its type (4), its data (13) and its
  // checksum (4). The length therefore stands at byte 8, the type at 12, the width at 16 and the
  // height at 20.
  if (b.size() < 33 || be32(b, 8) != 13 || b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R') {
    return std::unexpected("the PNG header (IHDR) is missing or cut short");
  }
  return std::pair{be32(b, 16), be32(b, 20)};
}

// Each side is held to the limit by itself, not the area. A side of zero is refused with the same
// message.
Status check_pixels(std::uint32_t w, std::uint32_t h, bool png, std::string_view name) {
  const std::uint32_t limit = png ? kPngMaxSide : kBackgroundMaxSide;
  if (w < 1 || h < 1 || w > limit || h > limit) {
    return fail(
        invalid(say("{} is {} × {} pixels; use at most {} pixels per side.",
                    "{} berukuran {} × {} piksel; gunakan paling banyak {} piksel per sisi.", name, w, h, limit)));
  }
  return {};
}

// The name shown for a picture: its last component, else the whole path.
std::string shown_name(const fs::path& path) {
  std::string name = util::file_name_of(path);
  return name.empty() ? util::to_valid_utf8(path.string()) : name;
}

// The tolerance itself still counts as near, and a NaN is near nothing.
bool float_near(float a, float b, float tolerance) { return std::fabs(a - b) <= tolerance; }

}  // namespace

// ---- free functions ----

std::expected<ImageKind, std::string> image_kind_from_json(const json::Json& value) {
  // The index of the word becomes the enum value, so kImageKindNames must list its names in the
  // order of ImageKind.
  auto index = json::read_word(value, kImageKindNames);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<ImageKind>(*index);
}

// Returns the name as it is to be stored. Callers go on with this result and not with their
// argument, so that the comparison with other names and the written record see the same text.
Result<std::string> check_name(std::string_view name) {
  const auto trimmed = util::name_within(name, kNameMaxChars);
  if (!trimmed) {
    return fail(invalid(say("A template needs a name of at most {} characters.",
                            "Template memerlukan nama paling banyak {} karakter.", kNameMaxChars)));
  }
  return std::string(*trimmed);
}

// A count equal to the limit passes.
Status check_bytes(std::uint64_t count, bool png, std::string_view name) {
  if (count > byte_limit(png)) {
    return fail(invalid(say("{} is larger than {} MB.", "{} lebih besar dari {} MB.", name, megabytes(png))));
  }
  return {};
}

// Checks type, byte count and pixel size in that order and returns the extension for the stored
// name. Only the leading bytes decide the type, never the file's name. Nothing is decoded to
// pixels here; decode_trial does that.
Result<std::string> check_image(std::span<const std::uint8_t> bytes, bool png, std::string_view name) {
  const bool is_a_png = is_png(bytes);
  const bool is_a_jpeg = !is_a_png && is_jpeg(bytes);
  if (png && !is_a_png) return fail(not_png(name));
  if (!is_a_png && !is_a_jpeg) {
    return fail(invalid(say("{} is not a PNG or JPEG image.", "{} bukan gambar PNG atau JPEG.", name)));
  }
  if (auto sized = check_bytes(bytes.size(), png, name); !sized) return fail(sized.error());
  std::uint32_t w = 0, h = 0;
  if (is_a_png) {
    auto size = png_size(bytes);
    if (!size) return fail(CoreError::decode(fmt::format("{}: {}", name, size.error())));
    std::tie(w, h) = *size;
  } else {
    auto info = bfx_formats::jpeg::info(bytes);
    if (!info) return fail(CoreError::decode(fmt::format("{}: {}", name, "the JPEG header cannot be read")));
    w = info->width;
    h = info->height;
  }
  if (auto fits = check_pixels(w, h, png, name); !fits) return fail(fits.error());
  return std::string(is_a_png ? "png" : "jpg");
}

// Accepts names such as 0123456789abcdef01234567.png, the form image_name_for gives. A name of
// this form holds no slash, so joined to a folder it stays directly inside it.
bool is_image_name(std::string_view text) {
  const auto dot = text.find('.');
  // A first dot at 24 also proves that the text has at least 25 characters, which the substr(25)
  // below needs.
  if (dot != 24) return false;
  for (char c : text.substr(0, 24)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  const std::string_view ext = text.substr(25);
  return ext == "png" || ext == "jpg";
}

// Returns a view into `id`, valid only as long as the caller's text. Upper-case digits are
// refused, so two spellings of one UUID cannot stand for two folders.
std::optional<std::string_view> custom_uuid(std::string_view id) {
  if (!id.starts_with(kCustomPrefix)) return std::nullopt;
  const std::string_view uuid = id.substr(kCustomPrefix.size());
  if (uuid.size() != 36) return std::nullopt;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const char c = uuid[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Dashes must stand at 8, 13, 18 and 23, giving groups of 8, 4, 4, 4 and 12; elsewhere only
    // lower-case hex digits pass.
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return uuid;
}

// Judges a custom id by its form alone: it is known even when no folder exists for it. existing
// and resolve are the ones that look at the disk.
bool is_known_id(std::string_view id) { return custom_uuid(id).has_value() || is_preset_id(id); }

Result<std::string> new_id() {
  auto uuid = util::uuid_v4();
  if (!uuid) return fail(uuid.error());
  return std::string(kCustomPrefix) + *uuid;
}

CoreError gone() {
  return invalid(say("This template no longer exists. Choose another template in the event's settings.",
                     "Template ini sudah tidak ada. Pilih template lain di pengaturan acara."));
}

// Expects bare picture names in the record. A full path written here would make absolute refuse
// the template at the next read.
Status write_json(const fs::path& folder, const Template& record) {
  std::string text = record.to_text(Form::Pretty);
  text += '\n';
  return util::write_file(folder / kJsonName, text);
}

// The name comes from the content, so equal bytes get equal names. add_image and save rely on this
// when they skip writing a file that is already there.
std::string image_name_for(std::span<const std::uint8_t> bytes, std::string_view extension) {
  return hashing::content_hash(bytes).substr(0, 24) + "." + std::string(extension);
}

// Visits the background first, then the layers in order, and hands out each reference itself, so
// the callback can rewrite it. The walk cannot be stopped: callbacks that fail set a flag and
// return at once on later calls. A picture used twice is visited twice.
void for_each_reference(Template& record, const std::function<void(std::string&, ImageKind)>& fn) {
  if (auto* image = std::get_if<ImageBackground>(&record.background)) fn(image->path, ImageKind::Background);
  for (Layer& layer : record.layers) {
    // Each element type has its own lambda and there is no catch-all, so a new type does not
    // compile until someone decides here whether it holds a picture.
    std::visit(util::overloaded{[](PhotoSlot&) {}, [](Shape&) {}, [](TextItem&) {},
                                [&](ImageItem& image) { fn(image.path, ImageKind::Image); },
                                [&](LogoItem& logo) {
                                  if (logo.image) fn(*logo.image, ImageKind::Logo);
                                },
                                [&](FrameItem& frame) { fn(frame.path, ImageKind::Overlay); }},
               layer.element);
  }
}

// ---- list entries ----

TemplateEntry entry_of(Template record, std::span<const EventUse> events) {
  // Derives what the list shows beside the record. A size is found only when width, height and the
  // pair layout all fit; other canvases leave it empty.
  TemplateEntry entry;
  entry.builtin = !custom_uuid(record.id).has_value();
  const float w = record.canvas.width_mm, h = record.canvas.height_mm;
  const bool pair = record.print == PrintLayout::StripPair;
  if (float_near(w, 101.6f, 0.5f) && float_near(h, 152.4f, 0.5f) && !pair) {
    entry.size = TemplateSize::Portrait4x6;
  } else if (float_near(w, 152.4f, 0.5f) && float_near(h, 101.6f, 0.5f) && !pair) {
    entry.size = TemplateSize::Landscape4x6;
  } else if (float_near(w, 50.8f, 0.5f) && float_near(h, 152.4f, 0.5f) && pair) {
    entry.size = TemplateSize::Strip2x6;
  } else if (float_near(w, 127.0f, 0.5f) && float_near(h, 177.8f, 0.5f) && !pair) {
    entry.size = TemplateSize::Portrait5x7;
  } else if (float_near(w, 177.8f, 0.5f) && float_near(h, 127.0f, 0.5f) && !pair) {
    entry.size = TemplateSize::Landscape5x7;
  }
  // A strip pair prints two canvases side by side. A strip of 50.8 × 152.4 mm gives a sheet of
  // 101.6 × 152.4 mm and so "strips2x6". Doubling the width doubles its deviation too, and the
  // paper's tolerance of 1 mm is twice that of the size.
  const float sheet = pair ? 2 * w : w;
  // Sorting the sides lets portrait and landscape share one test: 152.4 × 101.6 mm is "sheet4x6"
  // as well.
  const float s = std::min(sheet, h), l = std::max(sheet, h);
  if (float_near(s, 101.6f, 1) && float_near(l, 152.4f, 1)) {
    entry.paper = pair ? "strips2x6" : "sheet4x6";
  } else if (float_near(s, 127.0f, 1) && float_near(l, 177.8f, 1)) {
    entry.paper = "sheet5x7";
  }
  for (const EventUse& e : events) {
    // An event goes into one list at most: one that uses the template and also offers it as a
    // choice counts as using it.
    if (e.template_id == record.id) {
      entry.used_by.push_back(e.name);
    } else if (std::ranges::find(e.choices, record.id) != e.choices.end()) {
      entry.choice_of.push_back(e.name);
    }
  }
  // Moved last, because the tests and the loop above still read the record.
  entry.record = std::move(record);
  return entry;
}

json::Json TemplateEntry::template_value(const TemplateEntry& entry) {
  std::string text;
  entry.record.write(text, Form::Compact);
  // The writer's own text always reads back.
  auto value = json::parse_value(text);
  return value ? std::move(*value) : json::Json(nullptr);
}

// Null for a canvas without a named size. kTemplateSizeNames is read by the enum's value and must
// keep its order.
json::Json TemplateEntry::size_value(const TemplateEntry& entry) {
  if (!entry.size) return nullptr;
  return std::string(kTemplateSizeNames[static_cast<std::size_t>(*entry.size)]);
}

json::Json TemplateEntry::paper_value(const TemplateEntry& entry) {
  if (!entry.paper) return nullptr;
  return std::string(*entry.paper);
}

// ---- the library ----

// Serialises every write to any library; readers never take it.
std::mutex& TemplateLibrary::writes() {
  // One mutex for the process, so two library objects over the same folder exclude each other as
  // well. It is not recursive: a method that holds it may call list, resolve, existing or
  // write_new, which do not lock, but not another locking method such as save.
  static std::mutex lock;
  return lock;
}

// The root must lose a trailing slash because locate compares it with parent_path(), which has
// none. "/" has no relative part and stays as it is.
TemplateLibrary::TemplateLibrary(fs::path root, Trial trial) : root_(std::move(root)), trial_(std::move(trial)) {
  // "lib/" and "lib" are one folder; paths are compared by component.
  if (!root_.has_filename() && root_.has_relative_path()) root_ = root_.parent_path();
}

// Opens the references as they stand, so the record needs full paths, as absolute gives them. It
// reads and decodes each picture in turn and keeps the first failure; later references are then
// skipped.
Status TemplateLibrary::decode_trial(const Template& record) {
  Template copy = record;
  std::optional<CoreError> failure;
  for_each_reference(copy, [&](std::string& ref, ImageKind) {
    if (failure) return;
    auto bytes = read_bytes(ref, kBackgroundMaxBytes);
    if (!bytes) {
      failure = bytes.error();
      return;
    }
    const std::string name = shown_name(ref);
    if (is_jpeg(*bytes)) {
      // A damaged JPEG still gives a picture (made-up rows); it is refused here.
      auto decoded = imaging::decode::decode_jpeg_scaled(*bytes, 0xFFFFFFFFu);
      if (!decoded) {
        failure = CoreError::decode(fmt::format("{}: {}", name, decoded.error().to_string()));
      } else if (decoded->damaged) {
        failure = CoreError::decode(fmt::format("{}: {}", name, "the JPEG data is damaged"));
      }
      return;
    }
    auto decoded = imaging::general::decode(*bytes);
    if (!decoded) failure = CoreError::decode(fmt::format("{}: {}", name, decoded.error()));
  });
  if (failure) return fail(std::move(*failure));
  return {};
}

// The id comes from the caller, not from the file, so a template.json copied into another folder
// takes that folder's id. A reference that is not a bare picture name refuses the whole record.
Result<Template> TemplateLibrary::absolute(Template record, std::string_view id, const fs::path& folder) {
  record.id = std::string(id);
  bool outside = false;
  for_each_reference(record, [&](std::string& ref, ImageKind) {
    if (outside) return;
    if (!is_image_name(ref)) {
      outside = true;
      return;
    }
    ref = (folder / ref).string();
  });
  if (outside) {
    return fail(invalid(
        say("The template refers to an image outside its folder.", "Template merujuk ke gambar di luar foldernya.")));
  }
  return record;
}

// A custom template passes four steps: read within the size limit, parse, place the picture paths,
// validate against BOOTH_LIMITS. An id that is neither custom nor a preset is unknown, while a
// custom id without its file is gone. The pictures themselves are not opened here.
Result<Template> TemplateLibrary::resolve(std::string_view id) const {
  const auto uuid = custom_uuid(id);
  if (!uuid) {
    if (is_preset_id(id)) {
      for (Template& p : presets()) {
        if (p.id == id) return std::move(p);
      }
    }
    return fail(unknown_template(id));
  }
  const fs::path folder = root_ / std::string(*uuid);
  const fs::path file = folder / kJsonName;
  const auto too_large = [&] {
    return fail(invalid(say("{} is too large for a template.", "{} terlalu besar untuk sebuah template.",
                            util::to_valid_utf8(file.string()))));
  };
  // The reader measures the file before reading it (and refuses one that
  // grows past the limit), so no separate stat is needed.
  auto bytes = util::read_whole_bytes(file, kTemplateFileMaxBytes);
  if (!bytes) {
    // Size and absence have messages of their own; only the other failures go to read_error.
    if (bytes.error().kind == util::WholeReadError::Kind::TooLarge) return too_large();
    if (bytes.error().system.is_not_found()) return fail(gone());
    return fail(read_error(file, bytes.error()));
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto read = read_template_text(text);
  if (!read) {
    // A text the reader took is valid UTF-8 throughout (it checks every
    // string, and JSON outside strings is ASCII), so only a refused one is
    // checked: invalid UTF-8 is a reading failure, not a template fault.
    if (!util::is_valid_utf8(text)) {
      return fail(CoreError::io(file, error::SystemError::custom("stream did not contain valid UTF-8")));
    }
    return fail(invalid(
        say("{} cannot be read: {}", "{} tidak dapat dibaca: {}", util::to_valid_utf8(file.string()), read.error())));
  }
  auto placed = absolute(std::move(*read), id, folder);
  if (!placed) return placed;
  if (auto valid = placed->validate_with(BOOTH_LIMITS); !valid) return fail(valid.error());
  return placed;
}

// The gate for changes to a stored template. Presets are tested first so that they get their own
// message. The JSON only has to be there as a regular file and is not parsed, so a template that
// no longer reads can still be deleted.
Result<fs::path> TemplateLibrary::existing(std::string_view id) const {
  if (is_preset_id(id)) return fail(builtin_refused());
  const auto uuid = custom_uuid(id);
  if (!uuid) return fail(gone());
  fs::path folder = root_ / std::string(*uuid);
  if (!is_regular(folder / kJsonName)) return fail(gone());
  return folder;
}

// Presets come first in their own order, then the custom templates by name without regard to case.
// Each call reads and validates the custom templates from disk again.
Result<std::vector<Template>> TemplateLibrary::list() const {
  std::vector<Template> out = presets();
  std::error_code ec;
  fs::directory_iterator it(root_, ec);
  if (ec) {
    // A library folder that does not exist yet simply holds no custom templates.
    if (ec == std::errc::no_such_file_or_directory) return out;
    return fail(CoreError::io(root_, ec));
  }
  struct Found {
    std::string lowered;
    Template record;
  };
  std::vector<Found> users;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // an entry that cannot be read ends nothing else
    const std::string name = it->path().filename().string();
    if (!is_template_folder_name(name)) continue;
    std::error_code kind_error;
    if (it->symlink_status(kind_error).type() != fs::file_type::directory) continue;
    const std::string id = std::string(kCustomPrefix) + name;
    auto record = resolve(id);
    // One template that cannot be read costs only its own entry: it is logged and the listing goes
    // on.
    if (!record) {
      log::warn(kLibraryLog, "booth template left out", {{"id", id}, {"error", record.error().to_string()}});
      continue;
    }
    // Lowered once per template, since the sort would otherwise do it for every comparison.
    std::string lowered = util::unicode_lower(record->name);
    users.push_back({std::move(lowered), std::move(*record)});
  }
  std::stable_sort(users.begin(), users.end(), [](const Found& a, const Found& b) {
    if (a.lowered != b.lowered) return a.lowered < b.lowered;
    // Equal names are ordered by id, so the result does not depend on the order in which the
    // directory lists its entries.
    return a.record.id < b.record.id;
  });
  out.reserve(out.size() + users.size());
  for (Found& f : users) out.push_back(std::move(f.record));
  return out;
}

// Accepts exactly root, UUID folder and picture name, and looks at the path alone, not at the
// disk. The folder found may belong to another template, which is how save learns that it has to
// copy a picture.
std::optional<std::pair<fs::path, std::string>> TemplateLibrary::locate(const fs::path& path) const {
  const std::string name = path.filename().string();
  if (!is_image_name(name)) return std::nullopt;
  const fs::path folder = path.parent_path();
  if (!is_template_folder_name(folder.filename().string())) return std::nullopt;
  if (folder.parent_path() != root_) return std::nullopt;
  return std::pair{folder, name};
}

bool TemplateLibrary::contains(const fs::path& path) const { return locate(path) && is_regular(path); }

// Works on a copy only because the walk hands out changeable references; nothing is changed.
// Pictures in any template folder of this library pass, not just those in the draft's own.
Status TemplateLibrary::check_draft(const Template& draft) const {
  Template copy = draft;
  bool outside = false;
  for_each_reference(copy, [&](std::string& ref, ImageKind) { outside = outside || !contains(ref); });
  if (outside) return fail(choose_images());
  return {};
}

// Compares without regard to case and only with custom templates, so a preset's name may be
// reused. `skip_id` lets a template keep its own name. save and rename call this under the lock,
// so no other write in this process takes the name before they are done.
Status TemplateLibrary::check_free(std::string_view name, std::string_view skip_id) const {
  auto all = list();
  if (!all) return fail(all.error());
  const std::string wanted = util::unicode_lower(name);
  for (const Template& t : *all) {
    if (!custom_uuid(t.id) || t.id == skip_id) continue;
    if (util::unicode_lower(t.name) == wanted) {
      return fail(invalid(say("A template named “{}” exists already.", "Template bernama “{}” sudah ada.", name)));
    }
  }
  return {};
}

// Returns a free name unchanged, otherwise the first free numbered one: with "Gala" taken it gives
// "Gala (2)", and with that taken too "Gala (3)".
Result<std::string> TemplateLibrary::unique_name(std::string_view name) const {
  auto all = list();
  if (!all) return fail(all.error());
  std::unordered_set<std::string> taken;
  for (const Template& t : *all) {
    if (custom_uuid(t.id)) taken.insert(util::unicode_lower(t.name));
  }
  if (!taken.contains(util::unicode_lower(name))) return std::string(name);
  std::size_t cut = 0;
  // Steps by whole characters up to 74, leaving room for the number, so a letter of several bytes
  // is never split. With " (2)" added the name has at most 78 characters.
  for (std::size_t chars = 0; cut < name.size() && chars < 74; ++chars) cut += util::decode_utf8(name, cut).length;
  const std::string base(name.substr(0, cut));
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("{} ({})", base, n);
    if (!taken.contains(util::unicode_lower(candidate))) return candidate;
  }
}

// Expects a record with a new custom id and bare picture names, with the bytes of each named
// picture in `pictures`. The caller holds the lock.
Result<Template> TemplateLibrary::write_new(Template record, const Pictures& pictures, bool trial) const {
  const auto uuid = custom_uuid(record.id);
  if (!uuid) return fail(unknown_template(record.id));
  const std::string id = record.id;
  const fs::path final_folder = root_ / std::string(*uuid);
  // Staged under the program's temporary name, so a sweep knows it once its
  // writer is gone.
  const auto staged = util::stage_folder(final_folder, [&](const fs::path& work) -> Status {
    for (const auto& [name, bytes] : pictures) {
      if (auto written = util::write_file(work / name, bytes); !written) return written;
    }
    // The check and the trial need paths to the staged files, so they get a placed copy; `record`
    // keeps its bare names for write_json.
    auto working = absolute(record, id, work);
    if (!working) return fail(working.error());
    if (auto valid = working->validate_with(BOOTH_LIMITS); !valid) return valid;
    if (trial && trial_) {  // a library made without a trial (benchmarks) skips it
      if (auto tried = trial_(*working); !tried) return tried;
    }
    return write_json(work, record);
  });
  if (!staged) return fail(staged.error());
  // Placed once more, because the paths in `working` lead into the staging folder and not to the
  // final one.
  return absolute(record, id, final_folder);
}

// Checks the name and all references before it writes anything, then copies pictures, validates
// and writes template.json last. A failure on the way leaves the old template.json in force, and
// pictures already copied are merely unused.
Result<Template> TemplateLibrary::save(const Template& record) const {
  std::lock_guard hold(writes());
  auto folder = existing(record.id);
  if (!folder) return fail(folder.error());
  auto trimmed = check_name(record.name);
  if (!trimmed) return fail(trimmed.error());
  if (auto free = check_free(*trimmed, record.id); !free) return fail(free.error());
  Template bare = record;
  bare.name = *trimmed;
  std::vector<std::pair<fs::path, std::string>> copies;
  std::optional<CoreError> failure;
  // Turns each full path into a bare name and notes which pictures lie in another template's
  // folder. The first failure is kept and ends the work for later references.
  for_each_reference(bare, [&](std::string& ref, ImageKind kind) {
    if (failure) return;
    auto located = locate(ref);
    if (!located) {
      failure = choose_images();
      return;
    }
    const auto& [from_folder, name] = *located;
    const bool png = png_only(kind);
    if (png && !name.ends_with(".png")) {
      failure = not_png(name);
      return;
    }
    const fs::path file = from_folder / name;
    if (!is_regular(file)) {
      failure = choose_images();
      return;
    }
    // A PNG stored as a background was held to the background's limits. Used now as a logo, frame
    // or layer picture, it has to meet the PNG limits as well, so it is measured again.
    if (png) {
      std::error_code ec;
      const auto size = fs::file_size(file, ec);
      if (ec) {
        failure = CoreError::io(file, ec);
        return;
      }
      if (auto fits = check_bytes(size, true, name); !fits) {
        failure = fits.error();
        return;
      }
      // O_NOFOLLOW makes the open fail if the file has been replaced by a link since the check
      // above.
      util::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (fd.get() < 0) {
        failure = CoreError::io_errno(file, errno);
        return;
      }
      // 33 bytes are just what png_size needs, so the picture is not read whole. A shorter file
      // fills less of the buffer, and the span over the bytes received lets the checks below
      // refuse it.
      std::uint8_t head[33] = {};
      const ssize_t n = ::pread(fd.get(), head, sizeof head, 0);
      if (n < 0) {
        failure = CoreError::io_errno(file, errno);
        return;
      }
      const std::span<const std::uint8_t> got(head, static_cast<std::size_t>(n));
      auto px = is_png(got) ? png_size(got)
                            : std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string>(
                                  std::unexpected("the PNG signature is missing"));
      if (!px) {
        failure = CoreError::decode(fmt::format("{}: {}", name, px.error()));
        return;
      }
      if (auto fits = check_pixels(px->first, px->second, true, name); !fits) {
        failure = fits.error();
        return;
      }
    }
    if (from_folder != *folder) copies.emplace_back(file, name);
    ref = name;
  });
  if (failure) return fail(std::move(*failure));
  for (const auto& [file, name] : copies) {
    const fs::path target = *folder / name;
    // Equal names mean equal content, so a picture that is already there needs no copy. This also
    // covers one picture noted twice.
    if (is_regular(target)) continue;
    auto bytes = read_bytes(file, kBackgroundMaxBytes);
    if (!bytes) return fail(bytes.error());
    if (auto written = util::write_file(target, *bytes); !written) return fail(written.error());
  }
  auto placed = absolute(bare, record.id, *folder);
  if (!placed) return placed;
  if (auto valid = placed->validate_with(BOOTH_LIMITS); !valid) return fail(valid.error());
  if (auto written = write_json(*folder, bare); !written) return fail(written.error());
  return placed;
}

// A name already in use gets a number here instead of being refused as in save and rename. A blank
// template brings no pictures and needs no trial.
Result<Template> TemplateLibrary::create(std::string_view name, TemplateSize size) const {
  std::lock_guard hold(writes());
  auto trimmed = check_name(name);
  if (!trimmed) return fail(trimmed.error());
  auto unique = unique_name(*trimmed);
  if (!unique) return fail(unique.error());
  auto id = new_id();
  if (!id) return fail(id.error());
  return write_new(blank(*id, *unique, size), {}, false);
}

// The source may be a preset or a custom template. The copy gets its own files, so deleting or
// changing the source later does not touch it.
Result<Template> TemplateLibrary::duplicate(std::string_view source_id, std::string_view name) const {
  std::lock_guard hold(writes());
  auto trimmed = check_name(name);
  if (!trimmed) return fail(trimmed.error());
  auto unique = unique_name(*trimmed);
  if (!unique) return fail(unique.error());
  auto source = resolve(source_id);
  if (!source) return source;
  Pictures pictures;
  std::set<std::string> named;
  std::optional<CoreError> failure;
  for_each_reference(*source, [&](std::string& ref, ImageKind) {
    if (failure) return;
    auto bytes = read_bytes(ref, kBackgroundMaxBytes);
    if (!bytes) {
      failure = bytes.error();
      return;
    }
    std::string file_name = util::file_name_of(ref);
    // A picture used by several layers is stored once. The name is copied here, and only then
    // moved into the reference.
    if (named.insert(file_name).second) pictures.emplace_back(file_name, std::move(*bytes));
    ref = std::move(file_name);
  });
  if (failure) return fail(std::move(*failure));
  auto id = new_id();
  if (!id) return fail(id.error());
  source->id = *id;
  source->name = *unique;
  return write_new(std::move(*source), pictures, false);
}

// Rewrites only template.json; the folder and the id stay. The template must still read and
// validate, since its whole record is written again.
Result<Template> TemplateLibrary::rename(std::string_view id, std::string_view name) const {
  std::lock_guard hold(writes());
  auto folder = existing(id);
  if (!folder) return fail(folder.error());
  auto trimmed = check_name(name);
  if (!trimmed) return fail(trimmed.error());
  if (auto free = check_free(*trimmed, id); !free) return fail(free.error());
  auto record = resolve(id);
  if (!record) return record;
  record->name = *trimmed;
  // Two records are needed: the bare one goes to disk, and the one with full paths goes back to
  // the caller.
  Template bare = *record;
  for_each_reference(bare, [](std::string& ref, ImageKind) { ref = util::file_name_of(ref); });
  if (auto written = write_json(*folder, bare); !written) return fail(written.error());
  return record;
}

// Only events whose current template this is prevent the deletion; they are named in the message,
// as in “Gala”, “Expo”. An event that merely offers it as a choice does not.
Status TemplateLibrary::delete_template(std::string_view id, std::span<const EventUse> events) const {
  std::lock_guard hold(writes());
  auto folder = existing(id);
  if (!folder) return fail(folder.error());
  std::vector<std::string> users;
  for (const EventUse& e : events) {
    if (e.template_id == id) users.push_back("“" + e.name + "”");
  }
  if (!users.empty()) {
    const std::string names = fmt::format("{}", fmt::join(users, ", "));
    return fail(invalid(say("This template is used by {}. Choose another template for {} first.",
                            "Template ini dipakai oleh {}. Pilih template lain untuk acara tersebut terlebih dahulu.",
                            names, users.size() == 1 ? "that event" : "those events")));
  }
  // Renamed away first, in one step: a kill during the removal leaves a
  // temporary for the sweep, never a listed template with pictures missing.
  const fs::path away = util::temporary_beside(*folder);
  if (::rename(folder->c_str(), away.c_str()) != 0) return fail(CoreError::io_errno(*folder, errno));
  std::error_code ec;
  fs::remove_all(away, ec);
  // From the rename on the id counts as gone, so a failed removal is only logged and the deletion
  // still succeeds.
  if (ec) {
    log::warn(kLibraryLog, "a deleted template's folder is left for a later sweep",
              {{"error", CoreError::io(away, ec).to_string()}});
  }
  return {};
}

Result<std::string> TemplateLibrary::add_image(std::string_view id, const fs::path& source, ImageKind kind) const {
  std::lock_guard hold(writes());
  auto folder = existing(id);
  if (!folder) return fail(folder.error());
  const std::string name = shown_name(source);
  const bool png = png_only(kind);
  std::error_code ec;
  // Follows links, unlike the checks on the library's own files: the source may be a link to a
  // picture elsewhere.
  const fs::file_status status = fs::status(source, ec);
  if (ec) return fail(CoreError::io(source, ec));
  const auto not_an_image_file = [&] {
    return fail(invalid(say("{} is not an image file of at most {} MB.",
                            "{} bukan berkas gambar berukuran paling banyak {} MB.", name, megabytes(png))));
  };
  // Tested before reading, because opening a pipe could wait forever.
  if (status.type() != fs::file_type::regular) return not_an_image_file();
  const auto size = fs::file_size(source, ec);
  if (ec) return fail(CoreError::io(source, ec));
  if (size > byte_limit(png)) return not_an_image_file();
  // The limit is passed again because the file may have grown since its size was taken.
  auto bytes = util::read_whole_bytes(source, byte_limit(png));
  if (!bytes) {
    if (bytes.error().kind == util::WholeReadError::Kind::TooLarge) return not_an_image_file();
    return fail(read_error(source, bytes.error()));
  }
  auto extension = check_image(*bytes, png, name);
  if (!extension) return fail(extension.error());
  const fs::path stored = *folder / image_name_for(*bytes, *extension);
  if (!is_regular(stored)) {
    if (auto written = util::write_file(stored, *bytes); !written) return fail(written.error());
  }
  return stored.string();
}

// Holds the lock throughout, so no picture is judged unused while a save in this process is
// between copying it and writing its template.json.
void TemplateLibrary::tidy() const {
  std::lock_guard hold(writes());
  (void)util::remove_dead_temporaries(root_);  // what killed writes and deletions left
  // Earlier releases saved and imported into ".new-<uuid>", naming no writer:
  // one an hour old was left by a killed save.
  (void)util::remove_earlier_temporaries(root_, [](std::string_view name) {
    return name.starts_with(kEarlierNewPrefix) && is_template_folder_name(name.substr(kEarlierNewPrefix.size()));
  });
  std::error_code ec;
  fs::directory_iterator it(root_, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!is_template_folder_name(name) || !is_plain_directory(it->path())) continue;
    const std::string id = std::string(kCustomPrefix) + name;
    auto record = resolve(id);
    // Without a readable record nobody can tell which pictures are in use, so all of them are
    // kept.
    if (!record) {
      log::debug(kLibraryLog, "template images kept", {{"id", id}, {"error", record.error().to_string()}});
      continue;
    }
    std::set<std::string> used;
    for_each_reference(*record, [&](std::string& ref, ImageKind) { used.insert(util::file_name_of(ref)); });
    std::error_code inner_error;
    // Collected first and removed after the walk, since it is unspecified whether a directory
    // iterator notices files removed meanwhile.
    std::vector<fs::path> unused;
    for (fs::directory_iterator files(it->path(), inner_error); !inner_error && files != fs::directory_iterator();
         files.increment(inner_error)) {
      const std::string file = files->path().filename().string();
      // Only names in the library's own picture form are removed; template.json and files with
      // other names stay.
      if (is_image_name(file) && !used.contains(file)) unused.push_back(files->path());
    }
    for (const fs::path& path : unused) {
      std::error_code removal;
      // remove also returns false, without an error, when the file is already gone; only a real
      // error is logged.
      if (!fs::remove(path, removal) && removal) {
        log::debug(kLibraryLog, "unused template image kept", {{"error", CoreError::io(path, removal).to_string()}});
      }
    }
  }
}

}  // namespace bfx_core::booth::tpl
