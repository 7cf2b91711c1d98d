// The stored post document: a post's pages and layouts in the catalog text
// column `posts.doc_json`, and the readers of the neighbouring format and
// kind columns.
//
// Written form: {"pages":[…]} and, only when some page remembers a layout,
// "layouts" with null for each page that does not. Older versions stored a
// bare array of pages; it is still read so their posts keep opening.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/posts/post.hpp"

namespace bfx_core::posts::store {

struct StoredDoc {
  std::vector<Template> pages;
  std::vector<json::Json> layouts;  // may be shorter than pages; null is none
  friend bool operator==(const StoredDoc&, const StoredDoc&) = default;

  Result<std::string> json() const;
};

// "this design cannot be read: {}" in the current language.
CoreError damaged(std::string_view reading_error);
Result<StoredDoc> parse_doc(std::string_view text);
Result<PostFormat> parse_format(std::string_view text);
Result<PostKind> parse_kind(std::string_view text);
// The catalog photos the pages show (hidden places included), each once,
// in order of first use.
std::vector<std::int64_t> shown_photos(const std::vector<Template>& pages);

}  // namespace bfx_core::posts::store
