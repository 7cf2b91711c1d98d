#include "core/posts/doc.hpp"

#include <fmt/format.h>

#include <unordered_set>

#include "core/booth/reader.hpp"
#include "core/i18n.hpp"
#include "core/json_cursor.hpp"

namespace bfx_core::posts::store {

CoreError damaged(std::string_view reading_error) {
  return CoreError::invalid_input(fmt::format(
      fmt::runtime(i18n::tr("this design cannot be read: {}", "design ini tidak dapat dibaca: {}")), reading_error));
}

Result<std::string> StoredDoc::json() const {
  std::string out = "{\"pages\":[";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i) out += ',';
    pages[i].write(out, booth::tpl::Form::Compact);
  }
  out += ']';
  const bool any = std::any_of(layouts.begin(), layouts.end(), [](const json::Json& e) { return !e.is_null(); });
  if (any) {
    out += ",\"layouts\":[";
    for (std::size_t i = 0; i < layouts.size(); ++i) {
      if (i) out += ',';
      try {
        out += layouts[i].dump(-1, ' ', false, json::Json::error_handler_t::strict);
      } catch (const std::exception& e) {
        return fail(CoreError::other(fmt::format("serialization error: {}", e.what())));
      }
    }
    out += ']';
  }
  out += '}';
  return out;
}

Result<StoredDoc> parse_doc(std::string_view text) {
  auto read = json::read_with([&] {
    json::TextCursor c(text);
    StoredDoc doc;
    if (c.peek() == json::Kind::Array) {
      doc.pages = booth::tpl::read_templates(c);
      c.finish();
      return doc;
    }
    static constexpr std::array<std::string_view, 2> keys = {"pages", "layouts"};
    json::read_record<json::TextCursor>(
        c, json::RecordShape{"StoredDoc", 0b1, 0, false}, keys, [&](std::size_t i, json::TextCursor& v) {
          if (i == 0) {
            doc.pages = booth::tpl::read_templates(v);
            return;
          }
          json::read_list(v, [&](json::TextCursor& e) {
            const auto saved = e.save();
            const auto end = e.mark();
            auto parsed = json::parse(text.substr(saved.begin, end.offset - saved.begin));
            if (!parsed) e.fail(parsed.error());
            doc.layouts.push_back(std::move(*parsed));
          });
        });
    c.finish();
    return doc;
  });
  if (!read) return fail(damaged(read.error()));
  return std::move(*read);
}

Result<PostFormat> parse_format(std::string_view text) {
  auto read = read_format_text(text);
  if (!read) return fail(damaged(read.error()));
  return std::move(*read);
}

Result<PostKind> parse_kind(std::string_view text) {
  auto read = read_kind_text(text);
  if (!read) return fail(damaged(read.error()));
  return *read;
}

std::vector<std::int64_t> shown_photos(const std::vector<Template>& pages) {
  std::vector<std::int64_t> out;
  std::unordered_set<std::int64_t> seen;
  for (const Template& page : pages) {
    for (const std::int64_t id : page.library_photo_ids(false)) {
      if (seen.insert(id).second) out.push_back(id);
    }
  }
  return out;
}

}  // namespace bfx_core::posts::store
