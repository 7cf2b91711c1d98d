/*
 * Checks how a client's typed list of photo names or numbers is matched to the photos of a
 * project. The fixture creates six photos whose names share numbers and prefixes on purpose, and
 * the example table runs each text through match_list and compares the whole JSON result. Further
 * tests cover the length limit with its message in both languages, and number_of, which takes the
 * number, its width and its prefix from a name. Expected ids come from the fixture's vector, so
 * the order of its names matters to the tables.
 */
#include "core/proofing/listmatch.hpp"

#include <gtest/gtest.h>

#include "core/proofing/tests/gallery_fixture.hpp"

using namespace bfx_core;
using proofing::listmatch::ListMatch;

namespace listmatch_test {

struct ListMatchTest : ::testing::Test {
  bfx_test::GalleryCatalog f;
  // Has to follow f and precede ids, since each initialiser uses the member above it.
  std::int64_t project = f.project();
  // ids 1..6 in this order
  std::vector<std::int64_t> ids = f.photos(
      project, {"DSC_1234.JPG", "DSC_1234.PNG", "DSC_1235.JPG", "DSC_1236.JPG", "IMG_1234.JPG", "DSC_0042.JPG"});

  // A failed match is recorded as a nonfatal failure and gives a null Json, so the remaining rows
  // of a table still run.
  json::Json match(const std::string& text) {
    auto got = proofing::listmatch::match_list(f.db, project, text);
    EXPECT_TRUE(got) << text << ": " << got.error().to_string();
    return got ? got->to_json() : json::Json();
  }
  // Builds one found or ambiguous entry. Files and photo ids run in parallel, both in the order
  // the matcher is expected to give.
  json::Json entry(const std::string& name, std::vector<std::string> files, std::vector<std::int64_t> photo_ids) {
    return {{"name", name}, {"files", files}, {"photoIds", photo_ids}};
  }
};

// Compares all four lists for each text, so a photo that lands in the wrong list, or in two, fails
// the row. Files that differ only in extension count as one match: "DSC_1234" finds both the JPG
// and the PNG. The bare "1234" also fits IMG_1234, a second prefix, and is therefore ambiguous and
// selects nothing.
TEST_F(ListMatchTest, Examples) {
  const auto both = std::vector<std::string>{"DSC_1234.JPG", "DSC_1234.PNG"};
  struct Case {
    const char* text;
    std::vector<std::int64_t> photo_ids;
    std::vector<json::Json> found, ambiguous;
    std::vector<std::string> missing;
  };
  const auto e = [&](const std::string& n, std::vector<std::string> files, std::vector<std::int64_t> id_list) {
    return entry(n, std::move(files), std::move(id_list));
  };
  // Short names for the ids, in the order the fixture lists the files; a and b are the JPG and PNG
  // of the same shot.
  const std::int64_t a = ids[0], b = ids[1], c = ids[2], d = ids[3], img = ids[4], small = ids[5];
  // Some rows mark boundaries. "1000-1500" spans 500 and is a range, while "1000-1501" spans 501
  // and falls back to two separate numbers, both missing. "1236-1235" runs backwards, so its ends
  // are looked up singly and keep the typed order. "0042" finds a photo, but the two-digit "42" is
  // passed over without being reported missing. Repeats of one photo give a single entry under the
  // first spelling typed.
  const Case cases[] = {
      {"DSC_1234, DSC_1235.JPG 1236",
       {a, b, c, d},
       {e("DSC_1234", both, {a, b}), e("DSC_1235", {"DSC_1235.JPG"}, {c}), e("1236", {"DSC_1236.JPG"}, {d})},
       {},
       {}},
      {"1234", {}, {}, {e("1234", {"DSC_1234.JPG", "DSC_1234.PNG", "IMG_1234.JPG"}, {a, b, img})}, {}},
      {"DSC1234", {a, b}, {e("DSC1234", both, {a, b})}, {}, {}},
      {"0042", {small}, {e("0042", {"DSC_0042.JPG"}, {small})}, {}, {}},
      {"42 please foto", {}, {}, {}, {}},
      {"DSC_9999 and 7777", {}, {}, {}, {"DSC_9999", "7777"}},
      {"dsc_1235 DSC_1235 DSC_1235.jpeg", {c}, {e("dsc_1235", {"DSC_1235.JPG"}, {c})}, {}, {}},
      {"1235-1236", {c, d}, {e("1235\u20131236", {"DSC_1235.JPG", "DSC_1236.JPG"}, {c, d})}, {}, {}},
      {"1235 \u2013 1236", {c, d}, {e("1235\u20131236", {"DSC_1235.JPG", "DSC_1236.JPG"}, {c, d})}, {}, {}},
      {"1235 s/d 1236", {c, d}, {e("1235\u20131236", {"DSC_1235.JPG", "DSC_1236.JPG"}, {c, d})}, {}, {}},
      {"1235 sampai 1236", {c, d}, {e("1235\u20131236", {"DSC_1235.JPG", "DSC_1236.JPG"}, {c, d})}, {}, {}},
      {"1235 hingga 1236", {c, d}, {e("1235\u20131236", {"DSC_1235.JPG", "DSC_1236.JPG"}, {c, d})}, {}, {}},
      // 1234 is ambiguous inside the range and passed over.
      {"1234-1240", {c, d}, {e("1234\u20131240", {"DSC_1235.JPG", "DSC_1236.JPG"}, {c, d})}, {}, {}},
      {"DSC_1234 to DSC_1236",
       {a, b, c, d},
       {e("DSC_1234\u2013DSC_1236", {"DSC_1234.JPG", "DSC_1234.PNG", "DSC_1235.JPG", "DSC_1236.JPG"}, {a, b, c, d})},
       {},
       {}},
      {"1235-36", {c}, {e("1235", {"DSC_1235.JPG"}, {c})}, {}, {}},
      {"1236-1235", {d, c}, {e("1236", {"DSC_1236.JPG"}, {d}), e("1235", {"DSC_1235.JPG"}, {c})}, {}, {}},
      {"1000-1501", {}, {}, {}, {"1000", "1501"}},
      {"1000-1500", {c, d}, {e("1000\u20131500", {"DSC_1235.JPG", "DSC_1236.JPG"}, {c, d})}, {}, {}},
      {"2000-2100", {}, {}, {}, {"2000\u20132100"}},
      {"DSC_0042.CR3 IMG_0042", {small}, {e("DSC_0042", {"DSC_0042.JPG"}, {small})}, {}, {"IMG_0042"}},
      {"", {}, {}, {}, {}},
  };
  for (const auto& k : cases) {
    json::Json want{{"photoIds", k.photo_ids},
                    {"found", json::Json(k.found)},
                    {"ambiguous", json::Json(k.ambiguous)},
                    {"missing", k.missing}};
    // Sets empty lists to an explicit empty array, the form match_list's result has to show, so
    // that a row does not depend on how an empty vector converts.
    if (k.found.empty()) want["found"] = json::Json::array();
    if (k.ambiguous.empty()) want["ambiguous"] = json::Json::array();
    if (k.photo_ids.empty()) want["photoIds"] = json::Json::array();
    if (k.missing.empty()) want["missing"] = json::Json::array();
    EXPECT_EQ(match(k.text), want) << k.text;
  }
}

TEST_F(ListMatchTest, LengthLimit) {
  // "DSC_1235 " takes 9 characters, so the filler brings the text to exactly 100,000, the longest
  // list accepted. The photo must still be found in it.
  const std::string exact = "DSC_1235 " + std::string(100'000 - 9, 'x');
  EXPECT_EQ(match(exact)["photoIds"], json::Json::array({ids[2]}));
  // Characters, not bytes: 100,000 two-byte letters pass.
  std::string wide;
  // Each letter takes two bytes in UTF-8, making 200,000 bytes in 100,000 characters. A limit
  // counted in bytes would refuse this text.
  for (int i = 0; i < 100'000; ++i) wide += "\u00E9";
  EXPECT_TRUE(proofing::listmatch::match_list(f.db, project, wide));
  // One character more, 100,001, is refused as a whole; no part of the list is matched.
  auto over = proofing::listmatch::match_list(f.db, project, exact + "x");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(over.error().user_message(), "the list is too long (at most 100,000 characters)");
  // The messages follow the current language, so the English check has to come before this scope
  // begins.
  bfx_test::LanguageScope id(i18n::Lang::Indonesian);
  EXPECT_EQ(proofing::listmatch::match_list(f.db, project, exact + "x").error().user_message(),
            "daftarnya terlalu panjang (maksimal 100.000 karakter)");
}

// The last run of digits is the number: IMG_20240101_0042 gives 42, not the date. Width counts
// leading zeros, so 0042 has width 4, and the prefix is the lower-cased leading letters, empty
// when the name begins with a digit.
TEST(NumberOfTest, LastRunAndPrefix) {
  using proofing::listmatch::number_of;
  const struct {
    const char* text;
    std::uint64_t value;
    std::size_t width;
    const char* prefix;
  } cases[] = {{"DSC_1234", 1234, 4, "dsc"}, {"IMG_20240101_0042", 42, 4, "img"}, {"2024-05 shoot", 5, 2, ""}};
  for (const auto& c : cases) {
    auto n = number_of(c.text);
    ASSERT_TRUE(n) << c.text;
    EXPECT_EQ(n->value, c.value);
    EXPECT_EQ(n->width, c.width);
    EXPECT_EQ(n->prefix, c.prefix);
  }
  // Without any digits there is no number; the result is empty rather than zero.
  EXPECT_FALSE(number_of("photo"));
  EXPECT_FALSE(number_of("A99999999999999999999")) << "too long for 64 bits";
}

}  // namespace listmatch_test
