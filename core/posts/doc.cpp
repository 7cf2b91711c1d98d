/*
 * Converts the text columns of a stored post to values and back. StoredDoc::json writes the
 * compact document by hand, so its keys come in a fixed order, and parse_doc reads that form as
 * well as a bare array of pages. All three parsers pass a reading error through damaged, so a
 * caller gets the same worded refusal whichever column was bad.
 */
#include "core/posts/doc.hpp"

#include <fmt/format.h>

#include <unordered_set>

#include "core/booth/reader.hpp"
#include "core/i18n.hpp"
#include "core/json_cursor.hpp"
#include "core/posts/reading.hpp"

namespace bfx_core::posts::store {

namespace {

// The object form: pages must be there, layouts may be left out.
constexpr auto doc_fields() {
  return json::table<StoredDoc>("StoredDoc", json::required<reading::PagesRead>("pages", &StoredDoc::pages),
                                json::field<reading::ValuesRead>("layouts", &StoredDoc::layouts))
      .object_only();
}

}  // namespace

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
  // When every layout is null the key is left out, so two pages with layouts {null, null} are read
  // back with an empty list, which operator== counts as different.
  const bool any = std::any_of(layouts.begin(), layouts.end(), [](const json::Json& e) { return !e.is_null(); });
  if (any) {
    out += ",\"layouts\":[";
    for (std::size_t i = 0; i < layouts.size(); ++i) {
      if (i) out += ',';
      try {
        // The strict handler makes dump throw on text that is not valid UTF-8; the catch turns
        // that into a failed Result and the half-built text is dropped.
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
    // The kind of the first value picks the form. An array fills pages and leaves layouts empty;
    // everything else goes to the table, which refuses what is not an object.
    if (c.peek() == json::Kind::Array) {
      doc.pages = booth::tpl::read_templates(c);
      c.finish();
      return doc;
    }
    json::read_table<json::TextCursor>(c, doc_fields(), doc);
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
      // insert reports true only for an id not met before, so pages showing 7, 3 and then 3, 9
      // give 7, 3, 9.
      if (seen.insert(id).second) out.push_back(id);
    }
  }
  return out;
}

}  // namespace bfx_core::posts::store
