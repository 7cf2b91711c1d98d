/*
 * Pins down the JSON layer: which texts parse, how numbers, floats and bad UTF-8 are treated, and
 * how C++ records are read and written. Records come in by two routes, a RecordReader driven by
 * hand and field tables that list each key once for reading, writing and the TypeScript shape.
 * Tables read either straight from text or from a parsed value, and they write either a Json value
 * or calls on a sink. Many tests therefore run one case list through both sides and compare the
 * results. Error texts are compared word for word, so a change of wording in the library shows up
 * here.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "core/json_cursor.hpp"

using namespace bfx_core::json;

// Only keys of the same object clash. The same key in sibling array elements, or in an object and
// the one nested in it, is accepted.
TEST(JsonTest, RefusesDuplicateKeysAtAnyDepth) {
  EXPECT_FALSE(parse(R"({"a":1,"a":2})"));
  EXPECT_FALSE(parse(R"({"x":{"b":1,"b":1}})"));
  EXPECT_FALSE(parse(R"([{"k":1},{"k":1,"k":2}])"));
  EXPECT_TRUE(parse(R"([{"k":1},{"k":2}])"));
  EXPECT_TRUE(parse(R"({"a":{"a":1}})"));
  EXPECT_EQ(parse(R"({"a":1,"a":2})").error(), "duplicate field `a`");
}

TEST(JsonTest, OnlyWhiteSpaceAroundTheValue) {
  struct Case {
    std::string_view text;
    bool readable;
  };
  // The four JSON white-space characters pass on both sides of the value. Vertical tab and form
  // feed do not, though C's isspace counts them as space.
  const Case cases[] = {
      {" \t\r\n{} \n", true},
      {"{} x", false},
      {"true;", false},
      {"\xEF\xBB\xBFtrue", false},  // a byte-order mark is not white space
      {" \xEF\xBB\xBFtrue", false},
      {"true\xEF\xBB\xBF", false},
      {"\vtrue", false},
      {"\ftrue", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text).has_value(), c.readable) << c.text;
  // A leading mark has a message of its own, so the cause is named even though the mark is
  // invisible in most editors.
  EXPECT_EQ(parse("\xEF\xBB\xBF{}").error(), "byte-order mark before the value");
}

// A NUL byte is no white space: it never ends the text early, so what stands
// after it is never dropped; the text cursor refuses the same texts.
TEST(JsonTest, ANulByteIsNeverTheEndOfTheText) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view text;
    bool readable;
  };
  // The sv suffix keeps the full length of each literal. Without it the view would be measured up
  // to the first NUL, and "123\0" would be tested as plain "123".
  const Case cases[] = {
      {"123\0"sv, false},       {"{\"a\":1}\0{\"b\":2}"sv, false},
      {"\0"sv, false},          {"\0 1"sv, false},
      {" 1 \0 "sv, false},      {"[1,\0 2]"sv, false},
      {"\"a\0b\""sv, false},    {"{\"a\0\":1}"sv, false},
      {"true\0false"sv, false}, {"\"a\\u0000b\""sv, true},  // an escaped NUL is a character of the string
      {"[1, 2]"sv, true},
  };
  for (const auto& c : cases) {
    // Dumping the text as a JSON string escapes its NUL bytes, so a failure message shows the
    // whole case.
    const std::string shown = nlohmann::json(std::string(c.text)).dump();
    EXPECT_EQ(parse(c.text).has_value(), c.readable) << shown;
    // The cursor must step over one value and then find the end of the text. A refusal in either
    // call leaves the result of read_with without a value, which is compared with the same flag as
    // parse().
    auto cursor = read_with([&] {
      TextCursor read(c.text);
      read.skip();
      read.finish();
      return true;
    });
    EXPECT_EQ(cursor.has_value(), c.readable) << shown;
  }
  EXPECT_EQ(parse("123\0"sv).error(), "a NUL byte at byte 3 of the text");
  // The expected string gives its length, 3, because the constructor from a bare literal would
  // stop at the NUL and yield "a".
  EXPECT_EQ(parse("\"a\\u0000b\""sv)->get<std::string>(), std::string("a\0b", 3));
}

// Each reader takes only its own kind and range, with no conversion from strings or fractions.
// 4294967296 is 2^32, one more than a u32 holds, so as_u32 refuses the element that as_u64
// accepts.
TEST(JsonTest, StrictNumberTypes) {
  const auto j = *parse(R"([196, 196.5, -1, "196", 4294967296, true, null, 2])");
  EXPECT_EQ(*as_u32(j[0]), 196u);
  EXPECT_FALSE(as_u32(j[1]));
  EXPECT_FALSE(as_u32(j[2]));
  EXPECT_FALSE(as_u32(j[3]));
  EXPECT_FALSE(as_u32(j[4]));
  EXPECT_EQ(*as_u64(j[4]), 4294967296u);
  EXPECT_FALSE(as_bool(j[0]));
  EXPECT_TRUE(*as_bool(j[5]));
  EXPECT_FALSE(as_string(j[6]));
  EXPECT_EQ(*as_f32(j[7]), 2.0f);  // integers are accepted for floats
  EXPECT_EQ(*as_i64(j[2]), -1);
}

// A float is written with the fewest digits that read back as the same float. Widened to double
// first, 0.9f would come out as 0.8999999761581421.
TEST(JsonTest, FloatsWriteShortest) {
  EXPECT_EQ(dump(f32(0.9f)), "0.9");
  EXPECT_EQ(dump(f32(0.1f)), "0.1");
  EXPECT_EQ(dump(f32(2.0f)), "2.0");
  EXPECT_EQ(dump(f32(0.999f)), "0.999");
  EXPECT_EQ(dump(f32(1e-7f)), "1e-07");
  // JSON has no notation for NaN, so it is written as null.
  EXPECT_EQ(dump(f32(std::numeric_limits<float>::quiet_NaN())), "null");
  // Round trip back to the same float.
  for (float v : {0.3f, 123.456f, 1.0f / 3.0f, 3.4e38f}) EXPECT_EQ(*as_f32(*parse(dump(f32(v)))), v);
}

// Keys keep the order in which they were inserted; a sorted map would put alpha first.
TEST(JsonTest, WritesInDeclaredOrder) {
  Json j = Json::object();
  j["zeta"] = 1;
  j["alpha"] = 2;
  EXPECT_EQ(dump(j), R"({"zeta":1,"alpha":2})");
}

namespace {
// A record read by hand: `a` falls back to 7, `b` must be present, and `c` may be missing or null.
struct Rec {
  std::uint32_t a = 7;
  std::string b = "d";
  std::optional<std::int64_t> c;
  static std::expected<Rec, std::string> from_json(const Json& v) {
    Rec r;
    RecordReader reader(v, "Rec");
    // The order of these calls is also the order of the array form, so [1,"y",null] fills a, b and
    // c. Moving a call changes what such arrays mean.
    reader.field("a", r.a).required("b", r.b).field("c", r.c);
    // The chained calls hand no error back themselves; a fault in a field surfaces only here, so
    // `r` must not be used before this check.
    if (auto ok = reader.finish(); !ok) return std::unexpected(ok.error());
    return r;
  }
};
}  // namespace

TEST(JsonTest, RecordReaderObjectAndArrayForms) {
  // An unknown key is passed over whatever its value, and the missing `a` keeps its default.
  auto r = Rec::from_json(*parse(R"({"b":"x","unknown":[1,2]})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->a, 7u);
  EXPECT_EQ(r->b, "x");
  EXPECT_FALSE(r->c);

  auto arr = Rec::from_json(*parse(R"([1,"y",null])"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->a, 1u);
  EXPECT_EQ(arr->b, "y");

  EXPECT_FALSE(Rec::from_json(*parse(R"([1,"y",null,4])")));  // too long
  EXPECT_FALSE(Rec::from_json(*parse(R"({"a":1})")));         // required b missing
  EXPECT_FALSE(Rec::from_json(*parse(R"({"b":"x","a":-1})")));
  EXPECT_FALSE(Rec::from_json(*parse(R"("text")")));
  EXPECT_NE(Rec::from_json(*parse(R"({"a":1})")).error().find("missing field `b`"), std::string::npos);
}

// The byte 0xff can't occur in UTF-8. It is written as U+FFFD, the replacement character, whose
// encoding is EF BF BD, and the write still succeeds.
TEST(JsonTest, InvalidUtf8IsReplacedWhenWriting) {
  Json j = std::string("a\xff");
  EXPECT_EQ(dump(j), "\"a\xEF\xBF\xBD\"");
}

namespace {
// `depth` arrays or objects, each holding the next: [[1]], {"k":{"k":1}}.
std::string nested(std::size_t depth, bool objects) {
  // The innermost 1 adds no level: depth 2 gives [[1]], and depth 0 gives a bare 1.
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += objects ? "{\"k\":" : "[";
  text += "1";
  for (std::size_t i = 0; i < depth; ++i) text += objects ? "}" : "]";
  return text;
}
}  // namespace

// Exactly 512 levels are readable and 513 are not, for arrays and objects alike. Depths far beyond
// that must end in the same plain error.
TEST(JsonTest, RefusesValuesNestedDeeperThanTheLimit) {
  struct Case {
    std::size_t depth;
    bool objects;
    bool readable;
  };
  const Case cases[] = {
      {1, false, true},   {512, false, true},     {512, true, true},     {513, false, false},
      {513, true, false}, {60'000, false, false}, {60'000, true, false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(nested(c.depth, c.objects));
    // This has to be an ASSERT: calling error() below on a result that does hold a value would be
    // undefined.
    ASSERT_EQ(parsed.has_value(), c.readable) << c.depth << (c.objects ? " objects" : " arrays");
    if (!c.readable) {
      EXPECT_EQ(parsed.error(), "arrays and objects nested deeper than 512 levels");
    }
  }
  // Arrays and objects count alike, mixed, and the depth is checked inside a
  // value that would otherwise be fine.
  std::string mixed;
  // 300 rounds open 300 arrays and 300 objects, 600 levels together. Neither kind passes 512
  // alone, so separate counters would let this text through.
  for (int i = 0; i < 300; ++i) mixed += "[{\"a\":";
  mixed += "0";
  for (int i = 0; i < 300; ++i) mixed += "}]";
  EXPECT_FALSE(parse(mixed));
  EXPECT_FALSE(parse_value("{\"args\":" + nested(1000, false) + "}"));
  // A value at the limit copies and writes back unchanged.
  const Json deepest = *parse(nested(512, true));
  const Json copy = deepest;
  EXPECT_EQ(dump(copy), nested(512, true));
}

namespace {
enum class Tone { Warm, Cool };

// An enumeration's word codec, as records holding plain enums declare one.
struct ToneWord {
  // The type name the table's shape prints for a field using this codec, "Tone" or, under OrNull,
  // "Tone | null".
  static constexpr std::string_view ts_name = "Tone";
  static Json write(Tone t) { return t == Tone::Warm ? "warm" : "cool"; }
  // Returns nothing on success and the error text otherwise, the reverse of most readers here.
  // `out` is left as it was when the word is unknown, and a value that is no string ends in that
  // branch too.
  static std::optional<std::string> read(const Json& v, Tone& out) {
    static constexpr std::string_view names[] = {"warm", "cool"};
    if (v == "warm")
      out = Tone::Warm;
    else if (v == "cool")
      out = Tone::Cool;
    else
      return unknown_variant(v, names);
    return std::nullopt;
  }
};

struct Inner {
  std::int64_t n = 0;
  // The return type is deduced from the body that follows the class, so the table can't be used
  // before that definition.
  static constexpr auto json_table();
};
constexpr auto Inner::json_table() { return table<Inner>("Inner", required("n", &Inner::n)); }

struct Outer {
  std::int64_t id = 0;
  std::string name = "unnamed";
  std::optional<double> score;
  float ratio = 0;
  std::vector<Inner> items;
  std::optional<Inner> extra;
  Tone tone = Tone::Warm;
  std::optional<Tone> second;
  std::string label;
  static constexpr auto json_table();
};
// The order of the entries is the order of the written keys and of the array form. Types in the
// shape come from the member or its codec; only `label` states its own through ts(), because a
// plain string can't tell that just "a" and "b" are meant.
constexpr auto Outer::json_table() {
  return table<Outer>("Outer", required("id", &Outer::id), field("name", &Outer::name), field("score", &Outer::score),
                      field("ratio", &Outer::ratio), field("items", &Outer::items), field("extra", &Outer::extra),
                      field<ToneWord>("tone", &Outer::tone), field<OrNull<ToneWord>>("second", &Outer::second),
                      field("label", &Outer::label).ts("\"a\" | \"b\""));
}
}  // namespace

// One table writes the keys in its order and reads them back under the
// reader's rules: required keys, strict types, nested records, unknown keys
// passed over, the array form only where asked for.
TEST(JsonTest, FieldTablesWriteAndReadBothWays) {
  Outer o;
  o.id = 7;
  o.score = 0.25;
  o.ratio = 0.9f;
  o.items = {{1}, {2}};
  o.tone = Tone::Cool;
  o.label = "a";
  const Json j = Outer::json_table().write(o);
  EXPECT_EQ(dump(j), R"({"id":7,"name":"unnamed","score":0.25,"ratio":0.9,"items":[{"n":1},{"n":2}],"extra":null,)"
                     R"("tone":"cool","second":null,"label":"a"})");
  auto back = Outer::json_table().read(j);
  ASSERT_TRUE(back) << back.error();
  // Outer has no equality operator, so the two records are compared through their written text.
  EXPECT_EQ(dump(Outer::json_table().write(*back)), dump(j));

  struct Case {
    std::string_view text;
    std::string_view error;  // empty: readable
  };
  // Errors name the path from the inside out: a bad `n` within `extra` ends in "for `n` for
  // `extra`". The array [1] is refused here because this read didn't ask for the array form.
  const Case cases[] = {
      {R"({"id":1})", ""},
      {R"({"id":1,"unknown":[1,2]})", ""},
      {R"({"name":"x"})", "missing field `id`"},
      {R"({"id":"1"})", "invalid type: string \"1\", expected i64 for `id`"},
      {R"({"id":1,"items":[{"n":1},{}]})", "missing field `n` for `items`"},
      {R"({"id":1,"extra":{"n":true}})", "invalid type: boolean `true`, expected i64 for `n` for `extra`"},
      {R"({"id":1,"tone":"hot"})", "unknown variant `hot`, expected one of `warm`, `cool` for `tone`"},
      {R"({"id":1,"second":"warm"})", ""},
      {R"({"id":1,"score":null})", ""},
      {R"([1])", "invalid type: sequence, expected struct Outer"},
      {R"(3)", "invalid type: integer `3`, expected struct Outer"},
  };
  for (const auto& c : cases) {
    auto r = Outer::json_table().read(*parse(c.text));
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
  // Missing keys keep the record's defaults; the array form reads by position.
  auto defaults = Outer::json_table().read(*parse(R"({"id":1,"second":"cool"})"));
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->name, "unnamed");
  EXPECT_EQ(defaults->second, std::optional<Tone>(Tone::Cool));
  // The array may stop early: two of nine positions are given, and the last required field, `id`,
  // is the first.
  auto positional = Outer::json_table().read(*parse(R"([3,"n"])"), RecordReader::Form::ObjectOrArray);
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->id, 3);
  EXPECT_EQ(positional->name, "n");
}

// The shape names every key with the type the front end must declare, and
// whether the writer may leave it out.
TEST(JsonTest, FieldTablesGiveTheirShape) {
  EXPECT_EQ(dump(Outer::json_table().shape()),
            R"({"name":"Outer","fields":[{"key":"id","type":"number","required":true,"omitted":false},)"
            R"({"key":"name","type":"string","required":false,"omitted":false},)"
            R"({"key":"score","type":"number | null","required":false,"omitted":false},)"
            R"({"key":"ratio","type":"number","required":false,"omitted":false},)"
            R"({"key":"items","type":"Inner[]","required":false,"omitted":false},)"
            R"({"key":"extra","type":"Inner | null","required":false,"omitted":false},)"
            R"({"key":"tone","type":"Tone","required":false,"omitted":false},)"
            R"({"key":"second","type":"Tone | null","required":false,"omitted":false},)"
            R"({"key":"label","type":"\"a\" | \"b\"","required":false,"omitted":false}]})");
  // Leaving out defaults only sets "omitted", telling the front end that the key may be absent
  // from written output. It is separate from "required", which concerns reading.
  const auto left_out = table<Inner>("Inner", field("n", &Inner::n).omitted_when_default());
  EXPECT_EQ(dump(left_out.shape()["fields"][0]), R"({"key":"n","type":"number","required":false,"omitted":true})");
}

namespace {
enum class Fit : std::uint8_t { Contain, Cover };
// The words stand in the order of the enumerators, "contain" for Contain and "cover" for Cover.
// Reordering one without the other would swap their meaning.
inline constexpr std::array<std::string_view, 2> kFitNames = {"contain", "cover"};
using FitWord = Variant<Fit, kFitNames, "enum Fit">;

struct Point {
  float x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
  static constexpr auto json_table();
};
constexpr auto Point::json_table() { return table<Point>("Point", required("x", &Point::x), required("y", &Point::y)); }

struct Placed {
  Point at;
  std::uint8_t shot = 0;
  std::optional<Fit> fit;
  float amount = 100;
  std::vector<Point> path;
  std::optional<std::string> label;
  bool cut = false;
  static constexpr auto json_table();
};
// `fit` isn't required, yet it is the third entry, so array_min(3) makes the array form spell it
// out, if only as null. Without that call the least length would be 2, the position of `shot`.
// Since `fit` isn't marked omitted_when_default, it is also written as null when empty, unlike
// `path`, `label` and `cut`.
constexpr auto Placed::json_table() {
  return table<Placed>("Placed", required("at", &Placed::at), required("shot", &Placed::shot),
                       field<OrNull<FitWord>>("fit", &Placed::fit), field("amount", &Placed::amount),
                       field("path", &Placed::path).omitted_when_default(),
                       field("label", &Placed::label).omitted_when_default().ts("\"a\" | null"),
                       field("cut", &Placed::cut).omitted_when_default())
      .array_min(3);
}

// Writes the sink calls as compact JSON text, floats as their shortest form.
struct TextSink {
  std::string out;
  // One flag for each open object or array, true until something is written into it. The innermost
  // is at the back.
  std::vector<bool> first;
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // Places the comma itself through item(), so the value after a key must not call item() again.
  // The key goes out unescaped and so must need no escaping.
  void key(std::string_view k) {
    item();
    out += '"';
    out += k;
    out += "\":";
  }
  // Called before each element of an array. The first call in a container only clears the flag and
  // the later ones add a comma, giving [1,2]. A container must be open, since back() on an empty
  // vector is undefined.
  void item() {
    if (!first.back()) out += ',';
    first.back() = false;
  }
  void null() { out += "null"; }
  void boolean(bool b) { out += b ? "true" : "false"; }
  void integer(std::int64_t i) { out += std::to_string(i); }
  // The qualified name is needed because this member hides the library function of the same name.
  void f32(float f) { out += dump(bfx_core::json::f32(f)); }
  void string(std::string_view s) { out += dump(Json(std::string(s))); }
  // Adds no comma: the key() or item() of the enclosing container has already placed it.
  void open(char c) {
    out += c;
    first.push_back(true);
  }
  void close(char c) {
    out += c;
    first.pop_back();
  }
};

template <class C>
std::expected<Placed, std::string> read_placed(C& cursor) {
  // read_table fills `p` in place, and a refusal comes out as the error of the result that
  // read_with returns.
  return read_with([&] {
    Placed p;
    read_table<C>(cursor, Placed::json_table(), p);
    return p;
  });
}

// A text read through both cursors with one table: refused alike as
// `refusal` (the text's refusal also says where), else both records.
template <class T, class... Fields>
std::optional<std::pair<T, T>> read_both_ways(const Table<T, Fields...>& table, std::string_view text, bool ok,
                                              std::string_view refusal) {
  // One generic lambda serves both cursors. `cursor` is a reference, so its type is stripped
  // before it is named as the template argument.
  const auto read = [&](auto& cursor) {
    return read_with([&] {
      T out;
      read_table<std::remove_reference_t<decltype(cursor)>>(cursor, table, out);
      return out;
    });
  };
  TextCursor text_cursor(text);
  // The result is dereferenced unchecked, so each text given here must be valid JSON; the refusals
  // under test come from the table. The value is kept in a local that outlives the cursor over it.
  const Json parsed = *parse(text);
  ValueCursor value_cursor(parsed);
  auto by_text = read(text_cursor);
  auto by_value = read(value_cursor);
  if (!ok) {
    EXPECT_FALSE(by_text) << text;
    EXPECT_FALSE(by_value) << text;
    if (!by_text) {
      // Only the beginning is compared, as the text cursor adds the place of the fault. The value
      // cursor has no place to give, so its message must match in full.
      EXPECT_TRUE(by_text.error().starts_with(refusal)) << text << ": " << by_text.error();
    }
    if (!by_value) {
      EXPECT_EQ(by_value.error(), refusal) << text;
    }
    return std::nullopt;
  }
  EXPECT_TRUE(by_text) << text << ": " << (by_text ? "" : by_text.error());
  EXPECT_TRUE(by_value) << text << ": " << (by_value ? "" : by_value.error());
  // A failure has already been recorded above; returning nothing makes the caller skip its own
  // comparisons.
  if (!by_text || !by_value) return std::nullopt;
  return std::pair<T, T>{std::move(*by_text), std::move(*by_value)};
}
}  // namespace

// One table reads text and parsed values alike (keys, required fields, the
// array form and its least length, defaults, codecs, nesting, the first
// fault in the order met) and writes a sink, leaving out default values.
TEST(JsonTest, FieldTablesReadThroughBothCursors) {
  struct Case {
    std::string_view text;
    std::string_view written;  // or the error
    bool ok = true;
  };
  // The second case gives `shot` before `at` and is still written in table order. The third gives
  // `fit` in its map form, {"contain":null}, and gets the plain word back. 256 is one more than a
  // u8 holds.
  const Case cases[] = {
      {R"({"at":{"x":1,"y":2.5},"shot":3})", R"({"at":{"x":1.0,"y":2.5},"shot":3,"fit":null,"amount":100.0})"},
      {R"({"shot":0,"at":[0,0],"fit":"cover","amount":0.9,"cut":true,"other":[1,{}]})",
       R"({"at":{"x":0.0,"y":0.0},"shot":0,"fit":"cover","amount":0.9,"cut":true})"},
      {R"({"at":{"x":0,"y":0},"shot":1,"fit":{"contain":null},"path":[{"x":1,"y":1}],"label":"a"})",
       R"({"at":{"x":0.0,"y":0.0},"shot":1,"fit":"contain","amount":100.0,"path":[{"x":1.0,"y":1.0}],"label":"a"})"},
      {R"([{"x":1,"y":1},2,null])", R"({"at":{"x":1.0,"y":1.0},"shot":2,"fit":null,"amount":100.0})"},
      {R"([{"x":1,"y":1},2])", "invalid length 2, expected struct Placed with 7 elements", false},
      {R"({"at":{"x":1,"y":1}})", "missing field `shot`", false},
      {R"({"at":{"x":1},"shot":1})", "missing field `y`", false},
      {R"({"at":{"x":1,"y":1},"shot":256})", "invalid value: integer `256`, expected u8", false},
      {R"({"at":{"x":1,"y":1},"shot":1,"fit":"fill"})", "unknown variant `fill`, expected `contain` or `cover`", false},
      {R"({"at":{"x":1,"y":1},"shot":1,"fit":3})", "invalid type: integer `3`, expected enum Fit", false},
      {R"({"at":{"x":1,"y":1},"shot":1,"cut":1})", "invalid type: integer `1`, expected a boolean", false},
      {R"({"at":{"x":1,"y":1},"shot":1,"path":{}})", "invalid type: map, expected a sequence", false},
      {R"("at")", "invalid type: string \"at\", expected struct Placed", false},
  };
  for (const auto& c : cases) {
    auto read = read_both_ways(Placed::json_table(), c.text, c.ok, c.written);
    if (!read) continue;
    const auto& [by_text, by_value] = *read;
    TextSink from_text, from_value;
    // Both records go through the sink, and one also through the Json writer. All three texts must
    // agree, so the two ways of writing can't drift apart.
    write_table(from_text, Placed::json_table(), by_text);
    write_table(from_value, Placed::json_table(), by_value);
    EXPECT_EQ(from_text.out, c.written) << c.text;
    EXPECT_EQ(from_value.out, c.written) << c.text;
    EXPECT_EQ(dump(Placed::json_table().write(by_value)), c.written) << c.text;
  }
  // Text keeps its order, so its first fault is the first written; a named
  // key given twice is refused there.
  TextCursor twice(R"({"at":{"x":1,"y":1},"shot":1,"shot":2})");
  auto refused = read_placed(twice);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("duplicate field `shot`")) << refused.error();
  // Both fields are wrong. The table lists `at` first, but the text gives `shot` first, so that is
  // the fault reported.
  TextCursor order(R"({"shot":"a","at":3})");
  auto first = read_placed(order);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("invalid type: string \"a\", expected u8")) << first.error();
  // The table names the least length of its array form, else the last required field.
  EXPECT_EQ(Placed::json_table().array_min(), 3u);
  // Point sets no least length; its last required field is `y`, the second, hence 2.
  EXPECT_EQ(Point::json_table().array_min(), 2u);
}

namespace {
enum class Mode : std::uint8_t { Print, Save };
inline constexpr std::array<std::string_view, 2> kModeNames = {"print", "save"};
using ModeWord = Word<Mode, kModeNames, "enum Mode">;

struct Sheet {
  Mode mode = Mode::Save;
  std::string paper;
  static constexpr auto json_table();
};
constexpr auto Sheet::json_table() {
  // object_only() turns away the array form that read_table otherwise accepts, as it does for
  // Placed.
  return table<Sheet>("Sheet", field<ModeWord>("mode", &Sheet::mode), field("paper", &Sheet::paper)).object_only();
}
// Has no table of its own, so as an alternative of a tagged variant it is written as its word
// alone.
struct Blank {};
}  // namespace

namespace {
// A record whose "copies" only its printed state carries.
struct Job {
  Mode mode = Mode::Save;
  std::uint8_t copies = 0;
};
}  // namespace

TEST(JsonTest, StateFieldsAreWrittenAndReadOnlyInTheirState) {
  // `copies` is required, but only while the predicate holds. In the other state it is neither
  // written nor asked for when reading.
  constexpr auto tab =
      table<Job>("Job", required<Word<Mode, kModeNames, "enum Mode">>("mode", &Job::mode),
                 required("copies", &Job::copies).written_when([](const Job& j) { return j.mode == Mode::Print; }));
  EXPECT_EQ(dump(tab.write({Mode::Save, 3})), R"({"mode":"save"})");
  EXPECT_EQ(dump(tab.write({Mode::Print, 3})), R"({"mode":"print","copies":3})");
  // The TypeScript type is a union with one arm for each mode name, in the order of the names, and
  // `copies` appears only in the "print" arm.
  EXPECT_EQ(ts_states(tab, kModeNames), R"({ mode: "print"; copies: number } | { mode: "save" })");
  struct Case {
    std::string_view text;
    std::string_view written;  // or the error
    bool ok = true;
  };
  // In the save state even a `copies` of the wrong type is passed over. Two cases give `copies`
  // before `mode`, so its value turns up before the state is known and must still be taken, or
  // refused, once the mode is print.
  const Case cases[] = {
      {R"({"mode":"save","copies":"x"})", R"({"mode":"save"})"},
      {R"({"copies":2,"mode":"print"})", R"({"mode":"print","copies":2})"},
      {R"({"mode":"print"})", "missing field `copies`", false},
      {R"({"copies":"x","mode":"print"})", "invalid type: string \"x\", expected u8", false},
  };
  for (const auto& c : cases) {
    auto read = read_both_ways(tab, c.text, c.ok, c.written);
    if (!read) continue;
    EXPECT_EQ(dump(tab.write(read->first)), c.written) << c.text;
    EXPECT_EQ(dump(tab.write(read->second)), c.written) << c.text;
  }
}

// A word-only enumeration refuses the map forms a variant word accepts; a
// tagged variant writes its word, then its alternative's fields.
TEST(JsonTest, WordsAndTaggedVariants) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: readable
  };
  // The array case would fit Sheet's two fields by number; it is refused because the table is
  // object_only.
  const Case cases[] = {
      {R"({"mode":"print","paper":"a4"})", ""},
      {R"({"mode":{"print":null}})", "invalid type: map, expected enum Mode"},
      {R"({"mode":"Print"})", "unknown variant `Print`, expected `print` or `save`"},
      {R"([0,"a4"])", "invalid type: sequence, expected struct Sheet"},
  };
  for (const auto& c : cases) {
    const Json parsed = *parse(c.text);
    ValueCursor value(parsed);
    auto r = read_with([&] {
      Sheet s;
      read_table<ValueCursor>(value, Sheet::json_table(), s);
      return s;
    });
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      // Works as an exact comparison because the readable case gives both keys, in table order and
      // without spaces.
      EXPECT_EQ(dump(Sheet::json_table().write(*r)), c.text);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
  // The words follow the alternatives of the variant by position: index 0 is Blank, index 1 is
  // Sheet.
  static constexpr std::array<std::string_view, 2> kinds = {"blank", "sheet"};
  // The constraint limits the lambda to types that have a table, so it can't be called for Blank.
  const auto table_of = []<Tabled R>(const R&) { return R::json_table(); };
  // A default-constructed variant holds its first alternative, so `blank` contains a Blank.
  const std::variant<Blank, Sheet> blank, sheet = Sheet{Mode::Print, "a5"};
  EXPECT_EQ(dump(tagged("kind", kinds, blank, table_of)), R"({"kind":"blank"})");
  EXPECT_EQ(dump(tagged("kind", kinds, sheet, table_of)), R"({"kind":"sheet","mode":"print","paper":"a5"})");
}
