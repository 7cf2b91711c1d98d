#include "core/util/unicode.hpp"

#include <gtest/gtest.h>

#include "core/util/time.hpp"
#include "core/util/uuid.hpp"

using namespace bfx_core::util;

TEST(UnicodeTest, TrimsAllWhiteSpaceCodePoints) {
  const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                             0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                             0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  static_assert(std::size(spaces) == 25);
  for (char32_t c : spaces) {
    std::string s;
    append_utf8(s, c);
    EXPECT_EQ(trim_white_space(s + "a b" + s), "a b") << static_cast<unsigned>(c);
  }
  // Not White_Space: zero-width space and the BOM.
  EXPECT_EQ(trim_white_space("\u200Bx\uFEFF"), "\u200Bx\uFEFF");
  EXPECT_EQ(trim_white_space(" \t\u3000 "), "");
}

TEST(UnicodeTest, CountsScalarValues) {
  EXPECT_EQ(scalar_count("\u00e9"), 1u);        // precomposed e-acute
  EXPECT_EQ(scalar_count("e\u0301"), 2u);       // e + combining accent
  EXPECT_EQ(scalar_count("\U0001F600ab"), 3u);  // 4-byte sequence counts once
  EXPECT_EQ(scalar_count("a\xff\xfe"), 3u);     // each invalid byte becomes one U+FFFD
  // The decoded scalars count as scalar_count does.
  EXPECT_EQ(to_scalars("e\u0301\U0001F600"), U"e\u0301\U0001F600");
  EXPECT_EQ(to_scalars("a\xff\xfe"), U"a\uFFFD\uFFFD");
  EXPECT_EQ(to_scalars("\xe2\x82"), U"\uFFFD");  // a cut sequence is one maximal invalid subsequence
}

TEST(UnicodeTest, ReplacesMaximalInvalidSubsequences) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"a\xC3", "a" + r},           // truncated 2-byte sequence
      {"\xE2\x82", r},              // truncated 3-byte sequence: one replacement
      {"\xED\xA0\x80", r + r + r},  // surrogates are invalid byte by byte
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", r + r},  // overlong
  };
  for (const auto& c : cases) EXPECT_EQ(to_valid_utf8(c.in), c.out);
}

TEST(TimeTest, SystemTimeMsBeforeAndAfterEpoch) {
  EXPECT_EQ(system_time_ms(timespec{-1, 500'000'000}), -500);  // 1969-12-31 23:59:59.500
  EXPECT_EQ(system_time_ms(timespec{1, 999'999'999}), 1999);
  EXPECT_EQ(system_time_ms(timespec{-2, 0}), -2000);
  EXPECT_GT(now_ms(), 1'700'000'000'000);
}

TEST(UuidTest, VersionFourLowerCase) {
  auto id = uuid_v4();
  ASSERT_TRUE(id);
  EXPECT_TRUE(is_uuid_text(*id));
  EXPECT_EQ((*id)[14], '4');
  EXPECT_NE(std::string("89ab").find((*id)[19]), std::string::npos);
  EXPECT_NE(*id, *uuid_v4());
  EXPECT_FALSE(is_uuid_text(".."));
  EXPECT_FALSE(is_uuid_text("../../../../../../../../../../../../"));
}

TEST(AsciiCaseTest, LowersAndComparesAsciiLettersOnly) {
  EXPECT_EQ(bfx_core::util::ascii_lower("MoV.JPG \xC3\x89"), "mov.jpg \xC3\x89");
  EXPECT_TRUE(bfx_core::util::equal_ascii_case("Range", "rANGE"));
  EXPECT_FALSE(bfx_core::util::equal_ascii_case("Range", "Ranges"));
  EXPECT_FALSE(bfx_core::util::equal_ascii_case("\xC3\x89", "\xC3\xA9"));
}

TEST(UnicodeLowerTest, LowersEveryScriptInTheRootLocale) {
  struct Case {
    const char* text;
    const char* lower;
  };
  const Case cases[] = {
      {"NIKON Z 6", "nikon z 6"},
      {"\xC3\x89TOILE", "\xC3\xA9toile"},                        // ÉTOILE
      {"\xCE\xA3\xCE\x95\xCE\xA1", "\xCF\x83\xCE\xB5\xCF\x81"},  // ΣΕΡ, no final-sigma tailoring needed mid-word
      {"\xD0\x9A\xD0\x90\xD0\x9C", "\xD0\xBA\xD0\xB0\xD0\xBC"},  // КАМ
      {"I", "i"},                                                // root locale: no dotless i
      {"\xE1\xBA\x9E", "\xC3\x9F"},                              // ẞ to ß
      {"", ""},
      {"a\xFF", "a\xEF\xBF\xBD"},  // invalid byte repaired
  };
  for (const Case& c : cases) EXPECT_EQ(bfx_core::util::unicode_lower(c.text), c.lower) << c.text;
}
