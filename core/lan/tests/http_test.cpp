// Request parsing, response heads and the sites' helpers, without sockets.
#include "core/lan/http.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/lan/server.hpp"
#include "core/tests/test_support.hpp"

using namespace bfx_core::lan;
using bfx_core::i18n::Lang;

namespace {

// Fills the record directly, without `parse_head`, so a test controls the raw query exactly. It is
// given without its leading "?", as the parser stores it.
Request with_query(std::string query) {
  Request r;
  r.path = "/";
  r.query = std::move(query);
  return r;
}

// The header name is in lower case because `parse_head` stores names that way.
Request with_cookie(std::string value) {
  Request r;
  r.path = "/";
  r.headers.emplace_back("cookie", std::move(value));
  return r;
}

}  // namespace

// Refused lines leave `path` and `query` empty in the table, since there is no request to compare
// them with.
TEST(ParseHeadTest, RequestLineRules) {
  struct Case {
    const char* line;
    bool ok;
    const char* path;
    const char* query;
  };
  // The target is split at its first "?", so "/x?y?z" has the query "y?z". The version only has to
  // begin with "HTTP/1.", which lets "HTTP/1." pass and refuses "HTTP/1". A trailing space makes a
  // fourth, empty part and so refuses the line.
  const Case cases[] = {
      {"GET /a?b=1 HTTP/1.1", true, "/a", "b=1"},
      {"GET / HTTP/1.0", true, "/", ""},
      {"HEAD /x?y?z HTTP/1.1", true, "/x", "y?z"},
      {"get /%41 HTTP/1.", true, "/%41", ""},  // method kept as sent, path not decoded
      {"GET a HTTP/1.1", false, "", ""},       // target without "/"
      {"GET / HTTP/2", false, "", ""},         // other version
      {"GET / HTTP/1", false, "", ""},
      {"GET  / HTTP/1.1", false, "", ""},  // two spaces: four parts
      {"GET / HTTP/1.1 ", false, "", ""},
      {"GET /", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    auto request = parse_head(std::string(c.line) + "\r\nHost: x\r\n\r\n");
    // Must be an ASSERT: the checks below dereference the result, which is not allowed when it
    // holds no request.
    ASSERT_EQ(request.has_value(), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(request->path, c.path) << c.line;
    EXPECT_EQ(request->query, c.query) << c.line;
  }
  EXPECT_EQ(parse_head("get /%41 HTTP/1.\r\n\r\n")->method, "get");
}

TEST(ParseHeadTest, HeadersAreTrimmedLowerCasedAndKeptInOrder) {
  // The literal is split before "Accept" because a hexadecimal escape takes every hex digit that
  // follows: "\x80Acce" would be read as one oversized escape. The bytes around the name are
  // U+3000 and U+00A0, so trimming has to cover Unicode spaces, not just ASCII ones.
  auto request = parse_head(
      "GET / HTTP/1.1\r\n"
      "Host:  example \r\n"
      "no colon here\r\n"
      "X-Two: a: b\r\n"
      "\xE3\x80\x80"
      "Accept-LANGUAGE\xC2\xA0: id-ID,id;q=0.9,en;q=0.8\r\n"
      "host: second\r\n"
      "\r\n"
      "After: the blank line\r\n");
  ASSERT_TRUE(request);
  // A line without a colon is skipped, not refused, and "X-Two: a: b" is cut at its first colon.
  // Both "host" lines are kept, and what follows the blank line is not read as headers.
  const std::vector<Header> expected = {
      {"host", "example"}, {"x-two", "a: b"}, {"accept-language", "id-ID,id;q=0.9,en;q=0.8"}, {"host", "second"}};
  EXPECT_EQ(request->headers, expected);
  // With two "host" entries, the lookup returns the first.
  EXPECT_EQ(request->header("host"), "example");
  EXPECT_FALSE(request->header("after"));
  EXPECT_EQ(request->lang, Lang::Indonesian);
}

TEST(ParseHeadTest, LanguageComesFromTheFirstAcceptLanguage) {
  struct Case {
    const char* headers;
    Lang lang;
  };
  // Only the first tag of the first header counts: "en-US,id;q=0.5" is English although it also
  // lists id, and "fr" falls back to English without looking at the second header. The older code
  // "in" and the form "id_ID" both count as Indonesian.
  const Case cases[] = {
      {"", Lang::English},
      {"Accept-Language: en-US,id;q=0.5\r\n", Lang::English},
      {"Accept-Language:  in ; q=1\r\n", Lang::Indonesian},
      {"Accept-Language: fr\r\nAccept-Language: id\r\n", Lang::English},
      {"Accept-Language: id_ID\r\n", Lang::Indonesian},
  };
  for (const auto& c : cases) {
    auto request = parse_head(std::string("GET / HTTP/1.1\r\n") + c.headers + "\r\n");
    ASSERT_TRUE(request) << c.headers;
    EXPECT_EQ(request->lang, c.lang) << c.headers;
  }
}

// 0xFF never occurs in UTF-8, and 0xC3 starts a two-byte sequence that the line break here cuts
// short. The second case shows that header values are checked as well as the request line.
TEST(ParseHeadTest, HeadThatIsNotUtf8IsRefused) {
  EXPECT_FALSE(parse_head("GET /\xFF HTTP/1.1\r\n\r\n"));
  EXPECT_FALSE(parse_head("GET / HTTP/1.1\r\nX: \xC3\r\n\r\n"));
}

TEST(ResponseHeadTest, FixedHeadersThenExtrasInOrder) {
  // The length is counted from the body: "<p>hi</p>" is 3 + 2 + 4 = 9 bytes.
  auto response = Response::html(200, "<p>hi</p>", "default-src 'self'").header("X-Extra", "1");
  EXPECT_EQ(response_head(response),
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 9\r\n"
            "Connection: close\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Referrer-Policy: no-referrer\r\n"
            "Cache-Control: no-store\r\n"
            "Content-Security-Policy: default-src 'self'\r\n"
            "X-Extra: 1\r\n"
            "\r\n");
  // A status without a phrase keeps the space after its number, which the form of a status line
  // requires.
  auto odd = Response::text(299, "x");
  EXPECT_TRUE(response_head(odd).starts_with("HTTP/1.1 299 \r\nContent-Type: text/plain; charset=utf-8\r\n"));
  // The record itself holds just Cache-Control; nosniff and the referrer policy are added when
  // `response_head` writes the head.
  EXPECT_EQ(Response::json(409, "{}").headers, (std::vector<Header>{{"Cache-Control", "no-store"}}));
}

TEST(ResponseHeadTest, ReasonPhrases) {
  // The last two rows pin that a status without a phrase gives an empty string, even a standard
  // one such as 500. Giving either a phrase means changing this table.
  const std::pair<std::uint16_t, const char*> cases[] = {
      {200, "OK"},
      {206, "Partial Content"},
      {400, "Bad Request"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {409, "Conflict"},
      {416, "Range Not Satisfiable"},
      {431, "Request Header Fields Too Large"},
      {503, "Service Unavailable"},
      {500, ""},
      {302, ""},
  };
  for (const auto& [status, phrase] : cases) EXPECT_EQ(reason_phrase(status), phrase) << status;
}

TEST(ResponseHeadTest, LineBreaksInHeaderValuesCannotSplitTheResponse) {
  // If its line breaks were sent, a browser would read a Set-Cookie header of its own, then a
  // blank line, then a body starting with the script tag.
  const std::string injected = "a.jpg\r\nSet-Cookie: stolen=1\r\n\r\n<script>";
  auto through_header = Response::text(200, "ok").header("Content-Disposition", injected);
  // `header` removes the breaks as it stores the value and keeps every other character.
  EXPECT_EQ(through_header.headers.back().second, "a.jpgSet-Cookie: stolen=1<script>");

  // A site that fills the record directly is cleaned when the head is written.
  Response direct = Response::text(200, "ok");
  // Neither line passes through `header`, so the name, the value and the content type all reach
  // `response_head` with their breaks.
  direct.headers.emplace_back("X-Name\n", injected);
  direct.content_type = "text/plain\r\nX-Evil: 1";
  const std::string head = response_head(direct);
  // The words may stay in the head as part of a value; they would become a header only when they
  // follow a line break.
  EXPECT_EQ(head.find("\r\nSet-Cookie"), std::string::npos) << head;
  EXPECT_EQ(head.find("\r\nX-Evil"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nX-Name: a.jpgSet-Cookie: stolen=1<script>\r\n\r\n"), std::string::npos) << head;
  // Exactly one blank line: the one that ends the head.
  EXPECT_EQ(head.find("\r\n\r\n"), head.size() - 4);
}

TEST(RequestTest, Params) {
  struct Case {
    const char* query;
    const char* name;
    std::optional<std::string> value;
  };
  // A name without "=" is present with an empty value, unlike a missing one, and the first of two
  // equal names wins. A bad escape is copied as a unit of three characters: in "%4%41" that is
  // "%4%", so the "41" left over is plain text and no "A" appears. In "%g1+%41", "%g1" is copied,
  // then the "+" outside it becomes a space and "%41" becomes "A".
  const Case cases[] = {
      {"a=1&b=x%20y+z&b=2", "b", "x y z"},
      {"a=1&b=x%20y+z&b=2", "a", "1"},
      {"a=1&b=x%20y+z&b=2", "c", std::nullopt},
      {"q", "q", ""},
      {"q&r=1", "r", "1"},
      {"n=%4", "n", "%4"},
      {"n=%zz", "n", "%zz"},
      // An escape that is not two hexadecimal digits stays as sent, its "+" included.
      {"n=%+F", "n", "%+F"},
      {"n=%+5", "n", "%+5"},
      {"n=%-5", "n", "%-5"},
      {"n=% 5", "n", "% 5"},
      {"n=%5+", "n", "%5+"},
      {"n=%+", "n", "%+"},
      {"n=%", "n", "%"},
      {"n=%4%41", "n", "%4%41"},
      {"n=%g1+%41", "n", "%g1 A"},
      {"n=%41%2", "n", "A%2"},
      {"n=%FF", "n", "\xEF\xBF\xBD"},  // not UTF-8: the replacement character
      {"n=%C3%BC", "n", "\xC3\xBC"},
      {"a%62=1", "ab", std::nullopt},  // keys are compared undecoded
      {"a%62=1", "a%62", "1"},
      {"", "", ""},
      {"x==1", "x", "=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_query(c.query).param(c.name), c.value) << c.query << " " << c.name;
}

TEST(RequestTest, Cookies) {
  struct Case {
    const char* header;
    const char* name;
    std::optional<std::string> value;
  };
  // Space is dropped at the start of each piece but not around its "=", so "b = 7" gives the name
  // "b " and the value " 7". A piece without "=" counts as missing, where `param` would return an
  // empty value.
  const Case cases[] = {
      {"x=1; b = 7", "x", "1"},
      {"x=1; b = 7", "b", std::nullopt},  // the name keeps its space before "="
      {"x=1; b = 7", "b ", " 7"},
      {"flag; x=%41", "x", "%41"},  // not decoded
      {"flag; x=2", "flag", std::nullopt},
      {"x=1;x=2", "x", "1"},
      {"a=b=c", "a", "b=c"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_cookie(c.header).cookie(c.name), c.value) << c.header;
  // A request without a cookie header gives no value either.
  EXPECT_FALSE(with_query("").cookie("x"));
}

TEST(FileRangeTest, RangesOfAThousandByteFile) {
  bfx_test::TempDir dir;
  const auto path = dir / "f.bin";
  // The temporary stream closes at the end of this statement, so all 1000 bytes are in the file
  // before it is read.
  std::ofstream(path) << std::string(1000, 'x');
  struct Case {
    std::optional<std::string> range;
    std::uint16_t status;
    std::uint64_t offset;
    std::uint64_t length;
    const char* content_range;
  };
  // Both ends are inclusive: "0-5" is 6 bytes, "-200" starts at 1000 - 200 = 800, and "10-99999"
  // is cut at byte 999, leaving 990. Of several ranges the first is served. A well-formed range
  // that covers no byte gives 416, while a malformed one is ignored and gives 200. So
  // 18446744073709551615, the largest 64-bit value, is a valid start past the end (416), and one
  // more no longer fits (200). As an end position or suffix length, the oversized number is simply
  // cut to the file.
  const Case cases[] = {
      {std::nullopt, 200, 0, 1000, nullptr},
      {"bytes=-200", 206, 800, 200, "bytes 800-999/1000"},
      {"bytes=500-", 206, 500, 500, "bytes 500-999/1000"},
      {"bytes=0-0", 206, 0, 1, "bytes 0-0/1000"},
      {" bytes= +5 - 9 ", 206, 5, 5, "bytes 5-9/1000"},
      {"bytes=0-5,10-20", 206, 0, 6, "bytes 0-5/1000"},
      {"bytes=-2000", 206, 0, 1000, "bytes 0-999/1000"},
      {"bytes=10-99999", 206, 10, 990, "bytes 10-999/1000"},
      {"bytes=1000-", 416, 0, 0, "bytes */1000"},
      {"bytes=5-2", 416, 0, 0, "bytes */1000"},
      {"bytes=-0", 416, 0, 0, "bytes */1000"},
      // A first position that does not fit in 64 bits, or is not a number,
      // makes the range invalid and ignored; it is no suffix range.
      {"bytes=99999999999999999999-", 200, 0, 1000, nullptr},
      {"bytes=18446744073709551616-", 200, 0, 1000, nullptr},
      {"bytes=18446744073709551616-5", 200, 0, 1000, nullptr},
      {"bytes=x-5", 200, 0, 1000, nullptr},
      {"bytes=18446744073709551615-", 416, 0, 0, "bytes */1000"},
      {"bytes=0-18446744073709551616", 206, 0, 1000, "bytes 0-999/1000"},
      {"bytes=-18446744073709551616", 206, 0, 1000, "bytes 0-999/1000"},
      {"items=0-5", 200, 0, 1000, nullptr},
      {"bytes=5", 200, 0, 1000, nullptr},
      {"bytes=5,1-2", 200, 0, 1000, nullptr},
      // A last position that is not a number, or no position at all, makes
      // the range invalid too: the whole file, never a 206 of it.
      {"bytes=--5", 200, 0, 1000, nullptr},
      {"bytes=-5-", 200, 0, 1000, nullptr},
      {"bytes=0-x", 200, 0, 1000, nullptr},
      {"bytes=2-+", 200, 0, 1000, nullptr},
      {"bytes=-", 200, 0, 1000, nullptr},
  };
  for (const auto& c : cases) {
    const std::string label = c.range.value_or("(none)");
    auto response = Response::file_range(path, "image/jpeg", c.range);
    // Stops at a wrong status, because the `std::get` calls below throw when the body is of
    // another kind.
    ASSERT_EQ(response.status, c.status) << label;
    if (c.status == 416) {
      EXPECT_EQ(std::get<MemoryBody>(response.body), "Range Not Satisfiable\n");
      EXPECT_EQ(response.content_type, "text/plain; charset=utf-8");
      // Content-Range is the sole header here, with "*" in place of the positions so that the
      // client still learns the size.
      EXPECT_EQ(response.headers, (std::vector<Header>{{"Content-Range", c.content_range}})) << label;
      continue;
    }
    EXPECT_EQ(response.content_type, "image/jpeg");
    EXPECT_EQ(response.headers.at(0), (Header{"Accept-Ranges", "bytes"}));
    EXPECT_EQ(response.content_length(), c.length) << label;
    // Rows with status 200 have a null `content_range`, which must not reach the `Header` built in
    // the other branch: a string cannot be made from a null pointer.
    if (c.status == 200) {
      EXPECT_EQ(response.headers.size(), 1u);
      EXPECT_EQ(std::get<FileBody>(response.body).length, 1000u);
    } else {
      EXPECT_EQ(response.headers.at(1), (Header{"Content-Range", c.content_range})) << label;
      const auto& part = std::get<FilePartBody>(response.body);
      EXPECT_EQ(part.offset, c.offset) << label;
      EXPECT_EQ(part.length, c.length) << label;
    }
  }
}

TEST(FileRangeTest, EmptyAndMissingFiles) {
  bfx_test::TempDir dir;
  const auto empty = dir / "empty";
  // The braces matter: with parentheses this would declare a new stream named `empty` and create
  // no file.
  std::ofstream{empty};
  EXPECT_EQ(Response::file_range(empty, "text/plain", std::nullopt).status, 200);
  EXPECT_EQ(Response::file_range(empty, "text/plain", std::nullopt).content_length(), 0u);
  // An empty file has no byte that a range could cover, so even "0-0" gives 416, while the same
  // file without a range is a normal 200 of length 0.
  for (const char* range : {"bytes=0-", "bytes=-5", "bytes=0-0"}) {
    auto response = Response::file_range(empty, "text/plain", range);
    EXPECT_EQ(response.status, 416) << range;
    EXPECT_EQ(response.headers.back().second, "bytes */0");
  }
  // The second path is a directory, which exists but is not a file to serve. Both requests carry a
  // range and still get 404, not 416.
  for (const auto& missing : {dir / "missing", dir.path()}) {
    auto response = Response::file_range(missing, "text/plain", "bytes=0-");
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(std::get<MemoryBody>(response.body), "Not Found\n");
  }
}

// The "&" of an entity is not escaped again, so "<" gives "&lt;" and not "&amp;lt;". Both kinds of
// quote are replaced, so the result fits an attribute quoted either way, and letters outside ASCII
// stay as they are.
TEST(TextHelpersTest, Escape) {
  EXPECT_EQ(escape("a<b & \"c\" 'd'"), "a&lt;b &amp; &quot;c&quot; &#39;d&#39;");
  EXPECT_EQ(escape("Füße > 1"), "Füße &gt; 1");
}

TEST(TextHelpersTest, PathSegments) {
  using Parts = std::vector<std::string_view>;
  // The leading "/" is dropped and the rest is cut at every "/", keeping empty parts: "/a//b/"
  // gives four, of which the second and the last are empty. A route that counts parts therefore
  // sees "/a/" as different from "/a". Without a leading "/" there are no parts at all.
  const std::pair<std::string_view, Parts> cases[] = {
      {"/", {""}}, {"/a", {"a"}}, {"/a/b.jpg", {"a", "b.jpg"}}, {"/a//b/", {"a", "", "b", ""}}, {"", {}}, {"a/b", {}},
  };
  for (const auto& [path, parts] : cases) EXPECT_EQ(path_segments(path), parts) << path;
}

TEST(TextHelpersTest, InsideFolder) {
  // "/srv/boothy" begins with the text "/srv/booth" but is another folder, so a plain prefix
  // comparison is not enough. The folder itself is not inside itself, and a slash at the end of
  // `folder` changes nothing.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"/srv/booth/a.jpg", "/srv/booth", true},   {"/srv/booth/x/a.jpg", "/srv/booth/", true},
      {"/srv/booth", "/srv/booth", false},        {"/srv/booth/", "/srv/booth", true},
      {"/srv/boothy/a.jpg", "/srv/booth", false}, {"/srv/a.jpg", "/srv/booth", false},
  };
  for (const auto& [path, folder, expected] : cases)
    EXPECT_EQ(inside_folder(path, folder), expected) << path << " in " << folder;
}

TEST(TextHelpersTest, SmallNumber) {
  // The range is 0 to 255, with one leading "+" and any leading zeros allowed. 256 and longer
  // numbers give no value rather than wrapping round, and neither spaces nor trailing letters are
  // tolerated.
  const std::pair<std::string_view, std::optional<int>> cases[] = {
      {"0", 0}, {"7", 7},  {"+3", 3},  {"255", 255}, {"0042", 42}, {"256", {}}, {"99999999999", {}},
      {"", {}}, {"+", {}}, {"-1", {}}, {"1a", {}},   {" 1", {}},   {"++1", {}},
  };
  for (const auto& [text, expected] : cases) {
    const auto got = small_number(text);
    EXPECT_EQ(got ? std::optional<int>(*got) : std::nullopt, expected) << text;
  }
}

TEST(TextHelpersTest, Disposition) {
  // The plain name gets one "_" per character, not per byte, so "Füße" becomes "F__e", and quotes
  // are replaced because they would end the quoted string. The second name keeps everything by
  // escaping the UTF-8 bytes: "ü" is %C3%BC.
  EXPECT_EQ(disposition("attachment", "Füße \"x\".jpg"),
            "attachment; filename=\"F__e _x_.jpg\"; filename*=UTF-8''F%C3%BC%C3%9Fe%20%22x%22.jpg");
  EXPECT_EQ(disposition("inline", "a\\b\tc~.JPG"), "inline; filename=\"a_b_c~.JPG\"; filename*=UTF-8''a%5Cb%09c~.JPG");
  // The literal is in two pieces because "\xFFa" would be read as one escape. A byte that is not
  // UTF-8 becomes "_" in the plain name and keeps its value, %FF, in the other.
  EXPECT_EQ(disposition("inline",
                        "\xFF"
                        "a"),
            "inline; filename=\"_a\"; filename*=UTF-8''%FFa");
}

TEST(TextHelpersTest, FileSize) {
  // Below 1,000,000 bytes the size is rounded up to whole units of 1000, and never to less than 1:
  // 1001 bytes are "2 KB" and 999,999 are "1000 KB". From there on it is rounded to the nearest
  // tenth, so 1,049,999 gives 1.0 and 1,050,001 gives 1.1.
  const std::pair<std::uint64_t, const char*> english[] = {
      {0, "1 KB"},
      {1, "1 KB"},
      {1000, "1 KB"},
      {1001, "2 KB"},
      {999'999, "1000 KB"},
      {1'000'000, "1.0 MB"},
      {2'500'000, "2.5 MB"},
      {1'049'999, "1.0 MB"},
      {1'050'001, "1.1 MB"},
      {123'456'789'012, "123456.8 MB"},
      // Halves: the quotient is rounded as the nearest double, an exact tie to
      // the even digit. 1.25 and 1.75 are exact; 1.15 and 1.35 lie just below
      // and just above their halves.
      {1'250'000, "1.2 MB"},
      {1'750'000, "1.8 MB"},
      {1'150'000, "1.1 MB"},
      {1'350'000, "1.4 MB"},
  };
  for (const auto& [bytes, text] : english) EXPECT_EQ(file_size(bytes), text) << bytes;
  // The override lasts until the end of the scope, so the English checks have to come before it.
  // It changes the decimal sign, not the rounding: 1.25 still goes to the even digit, "1,2 MB".
  bfx_core::i18n::ThreadLanguage indonesian(Lang::Indonesian);
  EXPECT_EQ(file_size(1'000'000), "1,0 MB");
  EXPECT_EQ(file_size(2'500'000), "2,5 MB");
  EXPECT_EQ(file_size(1'250'000), "1,2 MB");
  EXPECT_EQ(file_size(999'999), "1000 KB");
}

TEST(MaskTokensTest, SecretRunsAreHidden) {
  // Length is counted on the path as sent: the eight escapes "%30" to "%37" make 24 characters and
  // are hidden, though they decode to just 8. Hyphens belong to a run, so a token with hyphens
  // becomes one "***", while "." and "/" end it and leave ".js" readable.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},
      {"/s/0123456789abcdef0123456789abcdef", "/s/***"},
      {"/s/0123456789abcdef0123456789abcdef/photo-1.jpg", "/s/***/photo-1.jpg"},
      {"/g/0123456789ABCDEF0123456789ABCDEF/t/12.jpg", "/g/***/t/12.jpg"},
      {"/r/0123456789abcdef0123456789abcdef.js", "/r/***.js"},
      {"/r/%30%31%32%33%34%35%36%37/state", "/r/***/state"},
      {"/r/6f1c2a4e-9b7d-4c3e-8a5f-2d1e0b9c8a7f", "/r/***"},
      {"/g/0123456789abcde/state", "/g/0123456789abcde/state"},  // 15: kept
      {"/composite.jpg", "/composite.jpg"},
  };
  for (const auto& [path, masked] : cases) EXPECT_EQ(mask_tokens(path), masked) << path;
}
