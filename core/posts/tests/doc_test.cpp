/*
 * Checks how a post's stored texts turn into values and back: the document of pages and layouts,
 * the format and the kind. The document tests parse a text, compare the result and write it again,
 * which shows what is normalised or dropped on the way. No database is needed, since the tests
 * work on strings and on pages built in memory.
 */
#include "core/posts/doc.hpp"

#include <gtest/gtest.h>

#include "core/i18n.hpp"

namespace bfx_core::posts::store {
namespace doc_test {

// Builds a page with one photo place for each pair of photo id and hidden flag, in the order
// given.
Template showing(std::vector<std::pair<std::int64_t, bool>> photos) {
  Template page = blank_page("page-1", "Page 1", 1080, 1080);
  int n = 0;
  for (const auto& [id, hidden] : photos) {
    booth::tpl::PhotoSlot place;
    place.rect = {0, 0, 0.5f, 0.5f};
    place.photo = booth::tpl::PhotoRef{id};
    booth::tpl::Layer layer;
    layer.id = "l" + std::to_string(n++);
    layer.hidden = hidden;
    layer.element = place;
    page.layers.push_back(layer);
  }
  return page;
}

TEST(StoredDocument, OlderArrayFormReadsAndIsWrittenCurrent) {
  const Template page = showing({{4, false}});
  // The blanks and the line break in front show that the older form is recognised by its first
  // character after white space.
  const std::string older = "  \n[" + page.to_text(booth::tpl::Form::Compact) + "]";
  auto doc = parse_doc(older);
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(doc->pages, std::vector<Template>{page});
  EXPECT_TRUE(doc->layouts.empty());
  EXPECT_EQ(*doc->json(), "{\"pages\":[" + page.to_text(booth::tpl::Form::Compact) + "]}");
}

TEST(StoredDocument, LayoutsAreWrittenOnlyWhenOneIsKept) {
  const Template page = showing({});
  const std::string pages =
      "[" + page.to_text(booth::tpl::Form::Compact) + "," + page.to_text(booth::tpl::Form::Compact) + "]";
  StoredDoc none{{page, page}, {nullptr, nullptr}};
  EXPECT_EQ(*none.json(), "{\"pages\":" + pages + "}");
  // The null holds the first page's place, so that the layout stays with the second page.
  StoredDoc one{{page, page}, {nullptr, json::Json::parse(R"({"key":"preset:a"})")}};
  const std::string text = *one.json();
  EXPECT_EQ(text, "{\"pages\":" + pages + R"(,"layouts":[null,{"key":"preset:a"}]})");
  EXPECT_EQ(*parse_doc(text), one);
  // Unknown keys are accepted but not kept, so writing the document again loses them.
  auto extra = parse_doc(R"({"v":2,"pages":)" + pages + R"(,"other":{"a":[1]}})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->pages.size(), 2u);
  EXPECT_TRUE(extra->layouts.empty());
  EXPECT_EQ(*extra->json(), *none.json());
}

TEST(StoredDocument, UnreadableTextsSayWhy) {
  // In turn: no pages, an empty text, an item that is no page, a repeated key, text after the end,
  // and a broken word.
  for (const char* text : {"{}", "", "[1]", R"({"pages":[],"pages":[]})", R"({"pages":[]} x)", "nul"}) {
    auto doc = parse_doc(text);
    ASSERT_FALSE(doc) << text;
    EXPECT_EQ(doc.error().kind(), ErrorKind::InvalidInput);
    EXPECT_TRUE(doc.error().text().starts_with("this design cannot be read: ")) << doc.error().text();
    EXPECT_GT(doc.error().text().size(), std::string("this design cannot be read: ").size());
  }
  i18n::ThreadLanguage indonesian(i18n::Lang::Indonesian);
  EXPECT_TRUE(parse_doc("{}").error().text().starts_with("design ini tidak dapat dibaca: "));
  EXPECT_TRUE(parse_kind(R"({"kind":"x"})").error().text().starts_with("design ini tidak dapat dibaca: "));
}

TEST(StoredDocument, ShownPhotosOnceInOrderOfFirstUse) {
  // Photo 3 counts although its layer is hidden, and the repeats of 5 and 3 add nothing, which
  // leaves 5, 3, 9.
  const std::vector<Template> pages = {showing({{5, false}, {3, true}, {5, false}}), showing({{9, false}, {3, false}})};
  EXPECT_EQ(shown_photos(pages), (std::vector<std::int64_t>{5, 3, 9}));
}

TEST(StoredColumns, FormatAndKind) {
  EXPECT_EQ(*parse_format(R"({"height":1350,"id":"ig-portrait","width":1080,"x":1})"),
            (PostFormat{"ig-portrait", 1080, 1350}));
  // The list form goes by position: id, width, height.
  EXPECT_EQ(*parse_format(R"(["ig-portrait",1080,1350])"), (PostFormat{"ig-portrait", 1080, 1350}));
  EXPECT_FALSE(parse_format(R"({"id":"a","id":"b","width":1,"height":1})"));
  EXPECT_FALSE(parse_format(R"({"id":"a","width":1})"));
  // puzzle takes the columns first, then the rows.
  EXPECT_EQ(*parse_kind(R"({"rows":2,"cols":3,"kind":"puzzle"})"), PostKind::puzzle(3, 2));
}

}  // namespace doc_test
}  // namespace bfx_core::posts::store
