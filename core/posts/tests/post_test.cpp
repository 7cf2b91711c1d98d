/*
 * Checks a post's JSON form, the rules a design must meet and the cutting of a page into pieces to
 * publish. Records are read on two roads, straight from text and from a parsed JSON value, and
 * many tests run the same input through both. The readers judge shape and number types, while the
 * check functions judge ranges and how format, kind and pages fit together, so a record can be
 * read and still be refused later. Most tests are tables of cases in which an empty error or a
 * present value means acceptance.
 */
#include "core/posts/post.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/i18n.hpp"

namespace bfx_core::posts {
namespace post_test {

// Every page gets the same id and name. Carousels of 100 such copies pass check_pages, so distinct
// page ids are not one of its rules.
Template page_of(std::uint32_t w, std::uint32_t h) { return blank_page("page-1", "Page 1", w, h); }

// A post whose members hold non-default values, so that one lost in writing or reading shows up in
// the equality checks.
Post sample() {
  Post p;
  p.id = 7;
  p.uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  p.project_id = 3;
  p.name = "Summer";
  p.format = {"ig-portrait", 1080, 1350};
  p.kind = PostKind::puzzle(3, 2);
  // The page is the whole puzzle: 3 columns of 1080 px by 2 rows of 1350 px.
  p.pages = {page_of(3240, 2700)};
  booth::tpl::PhotoSlot place;
  place.rect = {0.1f, 0.1f, 0.5f, 0.5f};
  place.photo = booth::tpl::PhotoRef{42};
  booth::tpl::Layer layer;
  layer.id = "l1";
  layer.element = place;
  p.pages[0].layers.push_back(layer);
  p.layouts = {json::Json::parse(R"({"key":"preset:two","gap":2})")};
  // Deliberately not in ascending order, so sorting the ids on the way would break the round trip.
  p.photo_ids = {42, 9};
  p.feed_order = 2;
  p.created_at = 1000;
  p.updated_at = 2000;
  return p;
}

TEST(PostRecord, WritesInOrderAndReadsBackBothRoads) {
  const Post p = sample();
  const std::string text = post_text(p);
  // Position 0 proves that the text opens with id and then uuid; the closing brace in the search
  // for updatedAt proves that it comes last.
  EXPECT_EQ(text.find("{\"id\":7,\"uuid\":"), 0u);
  EXPECT_NE(text.find(R"("kind":{"kind":"puzzle","cols":3,"rows":2})"), std::string::npos);
  EXPECT_NE(text.find(R"("feedOrder":2,"createdAt":1000,"updatedAt":2000})"), std::string::npos);
  auto from_text = read_post_text(text);
  ASSERT_TRUE(from_text) << from_text.error();
  EXPECT_EQ(*from_text, p);
  auto from_value = read_post(json::Json::parse(text));
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(*from_value, p);
  Post unplanned = p;
  // A post without a place in the feed is written with an explicit null, not without the key, and
  // null reads back as no value.
  unplanned.feed_order.reset();
  EXPECT_NE(post_text(unplanned).find("\"feedOrder\":null"), std::string::npos);
  EXPECT_EQ(*read_post_text(post_text(unplanned)), unplanned);
}

TEST(PostRecord, MissingOptionalMembersDefault) {
  const std::string page = page_of(1080, 1350).to_text(booth::tpl::Form::Compact);
  // The members are out of their written order and one is unknown; both are accepted. The page is
  // 1350 px high while the format says 1080: reading does not compare them, that is left to
  // check_pages.
  const std::string text = R"({"pages":[)" + page + R"(],"kind":{"kind":"pages"},"name":"A","id":1,)" +
                           R"("format":{"id":"ig-square","width":1080,"height":1080},"extra":[1]})";
  // The same text goes through both readers, which must fill in the same defaults.
  for (const bool parsed : {false, true}) {
    auto p = parsed ? read_post(json::Json::parse(text)) : read_post_text(text);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->uuid, "");
    EXPECT_EQ(p->project_id, 0);
    EXPECT_TRUE(p->layouts.empty());
    EXPECT_TRUE(p->photo_ids.empty());
    // A missing feed order reads as no value rather than 0, unlike the project id and the times.
    EXPECT_FALSE(p->feed_order);
    EXPECT_EQ(p->created_at, 0);
    EXPECT_EQ(p->updated_at, 0);
  }
}

TEST(PostRecord, RefusesWhatDoesNotFit) {
  const std::string page = page_of(1080, 1350).to_text(booth::tpl::Form::Compact);
  const std::string fmt = R"("format":{"id":"x","width":1080,"height":1080})";
  // The needle is the part of the error that names the cause, such as the missing field or the
  // number type that did not fit; the rest of the message is left open.
  struct Case {
    std::string text;
    std::string needle;
  } cases[] = {
      {R"({"id":1,"name":"A",)" + fmt + R"(,"kind":{"kind":"pages"}})", "missing field `pages`"},
      {R"({"id":1,"name":"A","name":"B",)" + fmt + R"(,"kind":{"kind":"pages"},"pages":[]})", "duplicate field `name`"},
      {R"({"id":1,"name":"A",)" + fmt + R"(,"kind":{"kind":"pages"},"pages":[)" + page + R"(],"feedOrder":"x"})",
       "i64"},
      {R"({"id":1,"name":"A","format":{"id":"x","width":-1,"height":1},"kind":{"kind":"pages"},"pages":[]})", "u32"},
      {R"({"id":1,"name":"A","format":{"id":"x","width":1},"kind":{"kind":"pages"},"pages":[]})",
       "missing field `height`"},
  };
  for (const auto& c : cases) {
    auto p = read_post_text(c.text);
    ASSERT_FALSE(p) << c.text;
    EXPECT_NE(p.error().find(c.needle), std::string::npos) << p.error();
  }
}

// Each part keeps its own shape on both roads: which keys it must have,
// which it may have once, and whether a list may stand for it.
TEST(PostRecord, PartsKeepTheirShapesOnBothRoads) {
  const std::string fmt = R"("format":{"id":"x","width":1080,"height":1080})";
  const std::string kind = R"("kind":{"kind":"pages"})";
  // A format given as a list is refused inside a post, although read_format_text accepts one on
  // its own. A post or a kind given as a list is refused as well.
  struct Case {
    std::string text;
    std::string needle;
  } cases[] = {
      {R"({"name":"A",)" + fmt + "," + kind + R"(,"pages":[]})", "missing field `id`"},
      {R"({"id":1,"name":"A","format":["x",1080,1080],)" + kind + R"(,"pages":[]})", "struct PostFormat"},
      {R"({"id":1,"name":"A",)" + fmt + R"(,"kind":["pages"],"pages":[]})", "struct PostKind"},
      {R"({"id":1,"name":"A",)" + fmt + R"(,"kind":{"kind":"puzzle","cols":2},"pages":[]})", "missing field `rows`"},
      {R"([1,"u",2,"A"])", "struct Post"},
  };
  for (const auto& c : cases) {
    auto text = read_post_text(c.text);
    ASSERT_FALSE(text) << c.text;
    EXPECT_NE(text.error().find(c.needle), std::string::npos) << text.error();
    // The parsed value must fail with the same needle as the text, so the two readers cannot drift
    // apart in what they require.
    auto value = read_post(json::Json::parse(c.text));
    ASSERT_FALSE(value) << c.text;
    EXPECT_NE(value.error().find(c.needle), std::string::npos) << value.error();
  }
  // A parsed value cannot hold a key twice; only text can.
  auto twice = read_post_text(R"({"id":1,"name":"A",)" + fmt +
                              R"(,"kind":{"kind":"panorama","slides":2,"slides":3},"pages":[]})");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("duplicate field `slides`"), std::string::npos) << twice.error();
  // The list form needs all three items, id, width and height; two are refused.
  auto short_list = read_format_text(R"(["x",1080])");
  ASSERT_FALSE(short_list);
  EXPECT_NE(short_list.error().find("PostFormat"), std::string::npos) << short_list.error();
}

// The tag decides which counts matter, wherever it stands in the object. Counts of another kind
// are ignored even when they have the wrong type or exceed u8, so slides 400 is fine for pages
// while rows 300 fails for a puzzle. Zero columns can be read; check_pages refuses them later.
TEST(PostKindReader, CasesOfTheTag) {
  struct Case {
    const char* text;
    std::optional<PostKind> kind;
    const char* needle;
  } cases[] = {
      {R"({"kind":"pages","slides":4})", PostKind::pages(), ""},
      {R"({"slides":4,"kind":"panorama"})", PostKind::panorama(4), ""},
      {R"({"kind":"puzzle","cols":0,"rows":1})", PostKind::puzzle(0, 1), ""},
      {R"({"kind":"pages","slides":400})", PostKind::pages(), ""},
      {R"({"kind":"pages","slides":"x","rows":[1]})", PostKind::pages(), ""},
      {R"({"rows":2,"slides":"x","cols":1,"kind":"puzzle"})", PostKind::puzzle(1, 2), ""},
      {R"({"kind":"panorama","slides":"x"})", std::nullopt, "expected u8"},
      {R"({"kind":"puzzle","rows":2})", std::nullopt, "missing field `cols`"},
      {R"({"kind":"spiral"})", std::nullopt, "puzzle"},
      {R"({"kind":"panorama"})", std::nullopt, "missing field `slides`"},
      {R"({"kind":"puzzle","cols":3,"rows":300})", std::nullopt, "u8"},
      {R"({"slides":3})", std::nullopt, "missing field `kind`"},
      {R"({"kind":"pages","kind":"pages"})", std::nullopt, "duplicate field `kind`"},
  };
  for (const auto& c : cases) {
    auto text = read_kind_text(c.text);
    // Comparing presence first stops the test on a mismatch, before either side is dereferenced
    // below.
    ASSERT_EQ(text.has_value(), c.kind.has_value()) << c.text;
    if (c.kind) {
      EXPECT_EQ(*text, *c.kind) << c.text;
      EXPECT_EQ(*read_kind(json::Json::parse(c.text)), *c.kind) << c.text;
    } else {
      // Refusals go through the text reader only, since the table includes a repeated key, which a
      // parsed value cannot show.
      EXPECT_NE(text.error().find(c.needle), std::string::npos) << text.error();
    }
  }
  // Written: the word, then only the counts of that kind, whatever the
  // others hold.
  PostKind stray = PostKind::pages();
  stray.slides = 4;
  stray.cols = 2;
  const struct {
    PostKind kind;
    const char* text;
  } written[] = {
      {PostKind::pages(), R"({"kind":"pages"})"},
      {stray, R"({"kind":"pages"})"},
      {PostKind::panorama(3), R"({"kind":"panorama","slides":3})"},
      {PostKind::puzzle(3, 2), R"({"kind":"puzzle","cols":3,"rows":2})"},
  };
  for (const auto& w : written) {
    EXPECT_EQ(kind_text(w.kind), w.text);
    // The value writer and the text writer must give the same bytes, including the order of the
    // keys.
    EXPECT_EQ(KindValue::write(w.kind).dump(), w.text);
  }
}

TEST(PostFormatReader, StoredFormAcceptsAnArray) {
  EXPECT_EQ(*read_format_text(R"(["ig-square",1080,1080])"), (PostFormat{"ig-square", 1080, 1080}));
  // The list form belongs to the text reader; the value reader takes only an object.
  EXPECT_FALSE(read_format(json::Json::parse(R"(["ig-square",1080,1080])")));
  EXPECT_EQ(format_text({"a", 1, 2}), R"({"id":"a","width":1,"height":2})");
}

TEST(PostSummaryRecord, SlideCountsAndNulls) {
  // A panorama or a puzzle is counted from its own numbers and the page count is ignored: 3 x 2
  // gives 6 even with one page. Pages count one slide each.
  EXPECT_EQ(slide_count(PostKind::panorama(3), 1), 3u);
  EXPECT_EQ(slide_count(PostKind::puzzle(3, 2), 1), 6u);
  EXPECT_EQ(slide_count(PostKind::pages(), 5), 5u);
  // Initialised by position: after the kind come the page, slide and photo counts, then the cover
  // photo and the feed order, both empty and written as null, and last the time of the update.
  PostSummary s{1, "u", "n", {"ig-square", 1080, 1080}, PostKind::pages(), 5, 5, 0, std::nullopt, std::nullopt, 9};
  EXPECT_EQ(summary_text(s), R"({"id":1,"uuid":"u","name":"n","format":{"id":"ig-square","width":1080,"height":1080},)"
                             R"("kind":{"kind":"pages"},"pageCount":5,"slideCount":5,"photoCount":0,)"
                             R"("coverPhotoId":null,"feedOrder":null,"updatedAt":9})");
}

TEST(PostChecks, Names) {
  // Each of these characters takes 3 bytes in UTF-8, so the name is 240 bytes long. Its acceptance
  // shows that the limit counts characters, not bytes.
  const std::string eighty_thai = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "ก";
    return s;
  }();
  // Trimming comes before the other checks: "ab" with a newline after it is kept as "ab", while a
  // tab or newline inside is refused. Trimming also covers the ideographic and no-break spaces,
  // and a name of spaces alone counts as empty.
  struct Case {
    std::string name;
    std::optional<std::string> kept;
  } cases[] = {
      {"  Summer  ", "Summer"},
      {"   ", std::nullopt},
      {std::string(80, 'a'), std::string(80, 'a')},
      {std::string(81, 'a'), std::nullopt},
      {eighty_thai, eighty_thai},
      {eighty_thai + "ก", std::nullopt},
      {"a\tb", std::nullopt},
      {"a\nb", std::nullopt},
      {"ab\n", "ab"},
      {"\u3000x\u00a0", "x"},
  };
  for (const auto& c : cases) {
    auto r = check_name(c.name);
    ASSERT_EQ(r.has_value(), c.kept.has_value()) << c.name;
    if (c.kept) {
      EXPECT_EQ(*r, *c.kept);
    } else {
      EXPECT_EQ(r.error().text(), "a design needs a name of at most 80 characters");
      EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
    }
  }
  // Declared after the table, whose messages are expected in English.
  i18n::ThreadLanguage indonesian(i18n::Lang::Indonesian);
  EXPECT_EQ(check_name("").error().text(), "design memerlukan nama paling banyak 80 karakter");
}

// Turns success into an empty string, so that accepted and refused cases fit in one table.
std::string pages_error(const PostFormat& f, const PostKind& k, const std::vector<Template>& pages) {
  auto r = check_pages(f, k, pages);
  return r ? std::string() : r.error().text();
}

TEST(PostChecks, FormatsKindsAndPages) {
  const std::string format_msg = "a design's format is 237–5905 px per side";
  const std::string kind_msg = "a panorama has 2–10 slides and a puzzle 1–3 columns of 1–4 rows";
  const std::string one_page = "a panorama or a puzzle is one page";
  const std::string count_msg = "a design has 1–100 pages";
  // Makes n copies of one page, which allows the limit of 100 pages to be tested on both sides
  // with 100 and 101.
  const auto carousel = [](std::uint32_t w, std::uint32_t h, std::size_t n = 1) {
    return std::vector<Template>(n, page_of(w, h));
  };
  // Has exactly the size a panorama of 3 slides of 1080 x 1350 px needs, so only its print layout
  // can cause the refusal.
  Template strip = page_of(3240, 1350);
  strip.print = booth::tpl::PrintLayout::StripPair;
  // Rows with id "ig-portrait" vary one thing at a time around a valid design. A format id is 1 to
  // 32 characters, with capitals, underscores and spaces refused. Under the id "original" sides
  // may reach 20000 px and pages may differ in size. The format is judged before the pages: 20001
  // px gives the format's message although the page is 300 px. A page of 236 px is 19.98 mm at 300
  // dpi, just under the 20 mm minimum.
  struct Case {
    PostFormat format;
    PostKind kind;
    std::vector<Template> pages;
    std::string error;
  } cases[] = {
      {{"ig-portrait", 1080, 1350}, PostKind::pages(), carousel(1080, 1350), ""},
      {{"print-4r", 1200, 1800}, PostKind::pages(), carousel(1200, 1800), ""},
      {{"Ig", 1080, 1350}, PostKind::pages(), carousel(1080, 1350), format_msg},
      {{"ig_x", 1080, 1350}, PostKind::pages(), carousel(1080, 1350), format_msg},
      {{"ig x", 1080, 1350}, PostKind::pages(), carousel(1080, 1350), format_msg},
      {{"", 1080, 1350}, PostKind::pages(), carousel(1080, 1350), format_msg},
      {{std::string(33, 'a'), 1080, 1350}, PostKind::pages(), carousel(1080, 1350), format_msg},
      {{std::string(32, 'a'), 237, 5905}, PostKind::pages(), carousel(237, 5905), ""},
      {{"custom", 236, 1000}, PostKind::pages(), carousel(236, 1000), format_msg},
      {{"custom", 1000, 5906}, PostKind::pages(), carousel(1000, 5906), format_msg},
      {{"original", 20000, 300}, PostKind::pages(), carousel(20000, 300), ""},
      {{"original", 20001, 300}, PostKind::pages(), carousel(300, 300), "a design's format is 237–20000 px per side"},
      {{"ig-portrait", 1080, 1350}, PostKind::panorama(1), carousel(1080, 1350), kind_msg},
      {{"ig-portrait", 1080, 1350}, PostKind::panorama(11), carousel(1080, 1350), kind_msg},
      {{"ig-portrait", 1080, 1350}, PostKind::puzzle(4, 1), carousel(1080, 1350), kind_msg},
      {{"ig-portrait", 1080, 1350}, PostKind::puzzle(0, 1), carousel(1080, 1350), kind_msg},
      {{"ig-portrait", 1080, 1350}, PostKind::puzzle(1, 5), carousel(1080, 1350), kind_msg},
      {{"ig-portrait", 1080, 1350}, PostKind::puzzle(3, 4), carousel(3240, 5400), ""},
      {{"original", 1080, 1350},
       PostKind::panorama(3),
       carousel(3240, 1350),
       "a design of the photos' original size is a carousel of pages, not a panorama or a puzzle"},
      {{"ig-portrait", 1080, 1350}, PostKind::panorama(3), carousel(3240, 1350, 2), one_page},
      {{"ig-portrait", 1080, 1350}, PostKind::pages(), {}, count_msg},
      {{"ig-portrait", 1080, 1350}, PostKind::pages(), carousel(1080, 1350, 101), count_msg},
      {{"ig-portrait", 1080, 1350}, PostKind::pages(), carousel(1080, 1350, 100), ""},
      {{"ig-portrait", 1080, 1350}, PostKind::panorama(3), carousel(3240, 1350), ""},
      {{"ig-square", 1080, 1080}, PostKind::puzzle(3, 2), carousel(3240, 2160), ""},
      {{"ig-portrait", 1080, 1350},
       PostKind::panorama(3),
       carousel(3239, 1350),
       "every page of this design is 3240 × 1350 px"},
      {{"ig-portrait", 1080, 1350}, PostKind::panorama(3), {strip}, "every page of this design is 3240 × 1350 px"},
      {{"original", 1080, 1350}, PostKind::pages(), {page_of(300, 20000), page_of(4000, 237)}, ""},
      {{"original", 1080, 1350}, PostKind::pages(), {page_of(236, 300)}, "the page's size must be 20–5000 mm per side"},
      {{"original", 1080, 1350}, PostKind::pages(), {strip}, "each page of this design is 237–20000 px per side"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pages_error(c.format, c.kind, c.pages), c.error) << c.format.id << " " << c.format.width;
  }
  // 10 slides of 2400 px: wider than any page may be.
  const std::string wide = pages_error({"x", 2400, 1000}, PostKind::panorama(10), carousel(24000, 1000));
  EXPECT_FALSE(wide.empty());
  EXPECT_EQ(wide.find("every page"), std::string::npos) << wide;
}

TEST(PostChecks, Layouts) {
  const std::string msg = "a page's layout is not one the studio keeps, or is larger than 32 KiB";
  // Builds an entry whose sorted text is exactly the given number of bytes. The number must be at
  // least 20, or the unsigned subtraction wraps.
  const auto sized = [](std::size_t bytes) {
    // {"key":"k","pad":"…"} is 20 bytes around the padding.
    json::Json v = json::Json::object();
    v["pad"] = std::string(bytes - 20, 'x');
    v["key"] = "k";
    return v;
  };
  // Proves the helper's sum before the limit relies on it: 32748 letters and 20 bytes around them
  // make 32768, which is 32 KiB.
  EXPECT_EQ(sorted_text(sized(32768)).size(), 32768u);
  // An entry must be an object with a non-empty string under key, or null for a page without a
  // layout. More entries than pages are refused even if all are null; fewer are accepted.
  struct Case {
    std::vector<json::Json> entries;
    std::size_t pages;
    std::string error;
  } cases[] = {
      {{}, 3, ""},
      {{nullptr, nullptr, nullptr, nullptr}, 3, "a design remembers the layouts of its own pages only"},
      {{json::Json::parse(R"({"key":"grid:x"})")}, 1, ""},
      {{json::Json::parse(R"({"key":""})")}, 1, msg},
      {{json::Json::parse(R"({"name":"x"})")}, 1, msg},
      {{json::Json::parse(R"({"key":3})")}, 1, msg},
      {{json::Json("text")}, 1, msg},
      {{json::Json(4)}, 1, msg},
      {{sized(32768)}, 1, ""},
      {{sized(32769)}, 1, msg},
  };
  for (const auto& c : cases) {
    auto r = check_layouts(c.entries, c.pages);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      // Accepted lists come back with one entry per page, so an empty list for 3 pages returns 3
      // entries.
      EXPECT_EQ(r->size(), c.pages);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
  auto padded = check_layouts({json::Json::parse(R"({"z":{"b":1,"a":2},"key":"k"})")}, 2);
  ASSERT_TRUE(padded);
  // The keys are sorted at every level, including inside z; the page without an entry gets null.
  EXPECT_EQ(json::dump((*padded)[0]), R"({"key":"k","z":{"a":2,"b":1}})");
  EXPECT_TRUE((*padded)[1].is_null());
}

TEST(PostChecks, BlankPageSizesComeBackExactly) {
  const Template p = page_of(1080, 1350);
  // Pages are measured in millimetres at 300 dpi: 1080 / 300 * 25.4 = 91.44, and 1350 px gives
  // 114.3.
  EXPECT_NEAR(p.canvas.width_mm, 91.44, 0.001);
  EXPECT_NEAR(p.canvas.height_mm, 114.3, 0.001);
  EXPECT_EQ(p.canvas.dpi, 300u);
  EXPECT_FALSE(p.backdrop);
  EXPECT_TRUE(p.layers.empty());
  EXPECT_TRUE(check_pages({"ig-portrait", 1080, 1350}, PostKind::pages(), {p}));
  // Pixels become millimetres and must round back to the same number. One pixel lost here would
  // make check_pages refuse a blank page of the right size. The range goes past what check_pages
  // allows, as blank_page itself accepts sizes such as 1 px.
  for (std::uint32_t px = 1; px <= 60000; ++px) {
    const Template q = blank_page("p", "P", px, px);
    ASSERT_EQ(booth::tpl::pixel_side(q.canvas.width_mm, 300), px);
  }
}

TEST(PostingPieces, CutsAndOrders) {
  const auto carousel = pieces_of(1080, 1350, PostKind::pages());
  ASSERT_EQ(carousel.size(), 1u);
  // The values are index, number, column, row, x, y, width and height. Index counts from 0 and
  // number from 1; for pages, the single piece is the whole page.
  EXPECT_EQ(carousel[0], (Piece{0, 1, 0, 0, 0, 0, 1080, 1350}));

  // posting_order is given the size of one slide, whereas pieces_of is given the size of the whole
  // page. Three slides of 1080 px therefore start at x 0, 1080 and 2160.
  const auto panorama = posting_order({"x", 1080, 1350}, PostKind::panorama(3));
  ASSERT_EQ(panorama.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(panorama[i], (Piece{i, i + 1, i, 0, i * 1080, 0, 1080, 1350}));

  const auto puzzle = posting_order({"x", 1080, 1080}, PostKind::puzzle(3, 2));
  ASSERT_EQ(puzzle.size(), 6u);
  // A puzzle is posted from its last piece to its first, while index keeps the reading order, left
  // to right and then down. The bottom right piece has index 1 * 3 + 2 = 5 and number 1; the top
  // left has index 0 and number 6.
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(puzzle[i].index, 5 - i);
  EXPECT_EQ(puzzle[0], (Piece{5, 1, 2, 1, 2160, 1080, 1080, 1080}));
  EXPECT_EQ(puzzle[5], (Piece{0, 6, 0, 0, 0, 0, 1080, 1080}));

  const auto uneven = pieces_of(3241, 1350, PostKind::panorama(3));
  // The width is divided in whole pixels: 3241 / 3 = 1080, so the pieces stay equal and the last
  // pixel column belongs to none of them.
  EXPECT_EQ(uneven[2].x + uneven[2].width, 3240u);
  EXPECT_EQ(uneven[0].width, 1080u);

  const auto single = pieces_of(500, 500, PostKind::puzzle(1, 1));
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].number, 1u);
  // A count of zero gives no pieces, so callers must be ready for an empty list.
  EXPECT_TRUE(pieces_of(500, 500, PostKind::puzzle(0, 1)).empty());
}

}  // namespace post_test
}  // namespace bfx_core::posts
