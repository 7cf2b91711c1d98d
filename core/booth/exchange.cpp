// The template exchange file: one JSON object with the template and every
// picture it uses in Base64. Reading walks the text once (repeated keys
// refused, pictures kept as views into the text) and decodes only the
// pictures the template refers to, each after its length is checked.
#include <fmt/format.h>

#include <deque>
#include <set>

#include "core/booth/library.hpp"
#include "core/booth/reader.hpp"
#include "core/i18n.hpp"
#include "core/json_cursor.hpp"
#include "core/util/base64.hpp"
#include "core/util/file.hpp"
#include "core/util/place.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::booth::tpl {

namespace fs = std::filesystem;

namespace {

// The language's text is picked first and the arguments are filled in after. The format string is
// known only at run time, so the compiler cannot match it to the arguments: the English and the
// Indonesian text must both suit the same arguments, or fmt throws.
template <class... Args>
CoreError exchange_refusal(std::string en, std::string id, Args&&... args) {
  return CoreError::invalid_input(
      fmt::format(fmt::runtime(i18n::tr(std::move(en), std::move(id))), std::forward<Args>(args)...));
}

CoreError not_a_template_file() {
  return exchange_refusal("This is not a Movra template file (.bfxtemplate).",
                          "Ini bukan berkas template Movra (.bfxtemplate).");
}

CoreError damaged(std::string_view what) {
  return exchange_refusal("The template file is damaged: {}", "Berkas template rusak: {}", what);
}

CoreError file_too_large() {
  return exchange_refusal("The template file is larger than {} MB.", "Berkas template lebih besar dari {} MB.", 120);
}

// The pictures as read: views into the file's text, or into `unescaped` for
// the rare text written with escapes.
struct IncomingImages {
  ImageTexts texts;
  // A deque, because adding to its end leaves the strings already held where they are. In a
  // growing vector, short strings would move and the views in texts would dangle.
  std::deque<std::string> unescaped;
};

// The template's place in the text, read later by the template's own reader.
struct HeldAside {
  // Only the position is kept here, so the import can judge format and version before the
  // template's own rules apply. A file of a newer version then gets the message about updating
  // instead of one about damage.
  template <class C>
  static void read_at(C& c, json::TextCursor::Saved& out) {
    out = c.save();
  }
};

// A map of picture texts, a repeated name refused.
struct ImageMap {
  static void read_at(json::TextCursor& value, IncomingImages& out) {
    if (value.peek() != json::Kind::Object) json::wrong_type(value, "a map");
    value.object([&](std::string_view key, json::TextCursor& text) {
      if (out.texts.contains(key)) text.fail("duplicate image `" + std::string(key) + "`");
      if (text.peek() != json::Kind::String) json::wrong_type(text, "a string");
      std::string scratch;
      std::string_view view = text.string_view(scratch);
      if (!scratch.empty() && view.data() == scratch.data()) {
        // The scratch string ends with this call, so an unescaped text is moved into the deque and
        // the view taken again from there. The old view cannot be kept, since moving a short
        // string changes the address of its characters.
        out.unescaped.push_back(std::move(scratch));
        view = out.unescaped.back();
      }
      out.texts.emplace(std::string(key), view);
    });
  }
};

// The file as read: by key in an object, or the four values by position.
struct Incoming {
  std::string format;
  std::uint32_t version = 0;
  json::TextCursor::Saved template_at;
  IncomingImages images;
  static constexpr auto json_table() {
    using json::required;
    // The order of these entries is also the order of the array form, so moving one changes how
    // such a file is read.
    return json::table<Incoming>(
        "IncomingFile", required("format", &Incoming::format), required("version", &Incoming::version),
        required<HeldAside>("template", &Incoming::template_at), json::field<ImageMap>("images", &Incoming::images));
  }
};

// The result holds views into the text and a saved position in it, so the text must outlive the
// result.
std::expected<Incoming, std::string> read_incoming(std::string_view text) {
  return json::read_with([&] {
    Incoming in;
    json::TextCursor cursor(text);
    json::read_table<json::TextCursor>(cursor, Incoming::json_table(), in);
    cursor.finish();
    return in;
  });
}

// Base64's length for `bytes` bytes.
std::uint64_t base64_length(std::uint64_t bytes) { return (bytes + 2) / 3 * 4; }

bool has_path_shape(const Template& record) {
  for (const Layer& layer : record.layers) {
    if (const auto* shape = std::get_if<Shape>(&layer.element); shape && shape->shape == ShapeKind::Path) return true;
  }
  return false;
}

}  // namespace

// Each reference is looked up under its name in the file, then rewritten to the name its picture
// will be stored under. On failure, references handled earlier stay rewritten and their pictures
// stay in the list, so the caller must drop both.
Status map_images(Template& record, const ImageTexts& images, Pictures& pictures) {
  // Starts with the names already in the list, so a picture reached through several references, or
  // one the caller put there, is added once.
  std::set<std::string> listed;
  for (const auto& [name, bytes] : pictures) listed.insert(name);
  std::optional<CoreError> failure;
  for_each_reference(record, [&](std::string& ref, ImageKind kind) {
    // The callback has no way to end the walk, so after the first failure the remaining references
    // are passed over and that first message is kept.
    if (failure) return;
    std::size_t cut = 0;
    // Messages show at most 60 characters of the name. The cut advances by whole decoded
    // characters, so it never splits a UTF-8 sequence.
    for (std::size_t chars = 0; cut < ref.size() && chars < 60; ++chars) cut += util::decode_utf8(ref, cut).length;
    const std::string shown = ref.substr(0, cut);
    const auto found = images.find(ref);
    if (found == images.end()) {
      failure = exchange_refusal("The template file lacks the image “{}”.", "Berkas template tidak memuat gambar “{}”.",
                                 shown);
      return;
    }
    const bool png = kind != ImageKind::Background;
    // The text's length is tested before decoding, so an oversized picture costs no decoding
    // memory. Backgrounds have their own limit, and the later image check is told that they need
    // not be PNG.
    if (found->second.size() > (png ? kPngMaxBase64 : kBackgroundMaxBase64)) {
      failure = exchange_refusal("{} is larger than {} MB.", "{} lebih besar dari {} MB.", shown, png ? 20 : 40);
      return;
    }
    auto bytes = util::base64_decode(found->second);
    if (!bytes) {
      failure = damaged(fmt::format("{}: {}", shown,
                                    i18n::tr("the picture's Base64 text is not one unbroken line of the standard form",
                                             "teks Base64 gambar bukan satu baris utuh dalam bentuk standar")));
      return;
    }
    auto extension = check_image(*bytes, png, shown);
    if (!extension) {
      failure = extension.error();
      return;
    }
    std::string stored = image_name_for(*bytes, *extension);
    if (listed.insert(stored).second) pictures.emplace_back(stored, std::move(*bytes));
    // Comes last, because the lookup above needs the reference as the file wrote it.
    ref = std::move(stored);
  });
  if (failure) return fail(std::move(*failure));
  return {};
}

Result<std::string> TemplateLibrary::export_file(std::string_view id) const {
  if (auto folder = existing(id); !folder) return fail(folder.error());
  auto record = resolve(id);
  if (!record) return fail(record.error());
  std::map<std::string, fs::path> files;  // by name: the keys come out in byte order
  for_each_reference(*record, [&](std::string& ref, ImageKind) {
    // The record's references shrink to bare file names, the same names used as keys under
    // "images", which is how the import finds each picture again. The full path stays in the map
    // for reading.
    std::string name = util::file_name_of(ref);
    files[name] = ref;
    ref = std::move(name);
  });
  std::string templ = record->to_text(Form::Pretty);
  std::string nested;
  nested.reserve(templ.size() + templ.size() / 8);
  for (char c : templ) {
    nested += c;
    // Two more spaces after each line break set the template one level deeper. JSON strings cannot
    // hold a raw line break, so only layout is touched.
    if (c == '\n') nested += "  ";
  }
  std::string head =
      fmt::format("{{\n  \"format\": {},\n  \"version\": {},\n  \"template\": {},\n  \"images\": ",
                  json::dump(json::Json(std::string(kExchangeFormat))), has_path_shape(*record) ? 4 : 3, nested);
  // The whole size from the pictures' sizes, before any is read: a file the
  // import would refuse is never written.
  std::uint64_t total = head.size() + 2;                        // the final "\n}"
  total += files.empty() ? 2 : 2 + 4 + 2 * (files.size() - 1);  // braces and separators
  std::vector<std::string> keys;
  for (const auto& [name, path] : files) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return fail(CoreError::io(path, ec));
    keys.push_back(json::dump(json::Json(name)));
    // Indent, quoted key, colon with space and opening quote, Base64, closing quote. A 4-byte
    // picture under a 7-byte quoted key counts 4 + 7 + 3 + 8 + 1 = 23. These sums must follow any
    // change to the layout written below.
    total += 4 + keys.back().size() + 3 + base64_length(size) + 1;
  }
  if (total > kExchangeMaxBytes) return fail(file_too_large());
  std::string out = std::move(head);
  out.reserve(total);
  if (files.empty()) {
    out += "{}";
  } else {
    out += "{\n";
    std::size_t index = 0;
    for (const auto& [name, path] : files) {
      auto bytes = util::read_whole_bytes(path, kExchangeMaxBytes);
      if (!bytes) {
        if (bytes.error().kind == util::WholeReadError::Kind::TooLarge) return fail(file_too_large());
        if (bytes.error().kind == util::WholeReadError::Kind::NoMemory) return fail(CoreError::other("out of memory"));
        return fail(CoreError::io(path, bytes.error().system));
      }
      if (index) out += ",\n";
      out += "    ";
      // The keys were collected in the map's order, so the running index matches this second pass.
      out += keys[index++];
      out += ": \"";
      out += util::base64_encode(*bytes);
      out += '"';
      if (out.size() > kExchangeMaxBytes) return fail(file_too_large());  // a picture grew meanwhile
    }
    out += "\n  }";
  }
  out += "\n}";
  if (out.size() > kExchangeMaxBytes) return fail(file_too_large());
  return out;
}

Result<Template> TemplateLibrary::import_file(std::span<const std::uint8_t> bytes) const {
  // Held to the end, so the unique name chosen below is still free among writers taking the same
  // lock when the template is written.
  std::lock_guard hold(writes());
  if (bytes.size() > kExchangeMaxBytes) return fail(file_too_large());
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto incoming = read_incoming(text);
  // Unreadable JSON, a foreign format and version 0 share one message; the reader's own detail is
  // dropped.
  if (!incoming || incoming->format != kExchangeFormat || incoming->version == 0) return fail(not_a_template_file());
  if (incoming->version > 4) {
    return fail(exchange_refusal(
        "This template file was made by a newer version of Movra. Update the app to import it.",
        "Berkas template ini dibuat oleh versi Movra yang lebih baru. Perbarui aplikasi untuk mengimpornya."));
  }
  // Resumes at the saved position, which has meaning only over the same text.
  json::TextCursor at(text, incoming->template_at);
  auto record = json::read_with([&] { return read_template(at); });
  if (!record) return fail(damaged(record.error()));
  auto trimmed = check_name(record->name);
  if (!trimmed) return fail(trimmed.error());
  auto unique = unique_name(*trimmed);
  if (!unique) return fail(unique.error());
  Pictures pictures;
  if (auto mapped = map_images(*record, incoming->images.texts, pictures); !mapped) return fail(mapped.error());
  auto id = new_id();
  if (!id) return fail(id.error());
  // The id in the file is discarded for a new one, so an import does not replace the template it
  // was exported from.
  record->id = *id;
  record->name = *unique;
  return write_new(std::move(*record), pictures, true);
}

}  // namespace bfx_core::booth::tpl
