// The cursor codecs the posts records share when read through their field
// tables: pages are booth template records, and layouts are kept as the
// JSON values they were given.
#pragma once

#include <string>
#include <vector>

#include "core/booth/reader.hpp"
#include "core/json_cursor.hpp"

namespace bfx_core::posts::reading {

struct PageRead {
  using ts_of = booth::tpl::TemplateShape;
  template <class C>
  static void read_at(C& c, booth::tpl::Template& out) {
    out = booth::tpl::read_template(c);
  }
};

struct PagesRead {
  using ts_of = std::vector<booth::tpl::TemplateShape>;
  template <class C>
  static void read_at(C& c, std::vector<booth::tpl::Template>& out) {
    out = booth::tpl::read_templates(c);
  }
};

// Any JSON value at the cursor, as a parsed value: from text, its own bytes
// are parsed; a parsed value is copied.
inline json::Json any_value(json::ValueCursor& c) { return *c.save(); }
inline json::Json any_value(json::TextCursor& c) {
  const auto saved = c.save();
  const auto end = c.mark();
  auto parsed = json::parse(c.text().substr(saved.begin, end.offset - saved.begin));
  if (!parsed) c.fail(parsed.error());
  return std::move(*parsed);
}

struct ValuesRead {
  template <class C>
  static void read_at(C& c, std::vector<json::Json>& out) {
    json::read_list(c, [&](C& e) { out.push_back(any_value(e)); });
  }
};

}  // namespace bfx_core::posts::reading
