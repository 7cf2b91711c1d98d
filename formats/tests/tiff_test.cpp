#include "formats/tiff.hpp"

#include <gtest/gtest.h>

#include "formats/tests/builders.hpp"

namespace {

using namespace bfx_formats;
using namespace bfx_formats::tiff;
using bfx_test::TiffBuilder;

struct Parsed {
  Bytes data;
  SliceSource source;
  Tiff reader;
  TiffHeader header;
  explicit Parsed(Bytes d) : data(std::move(d)), source(data), reader{&source, false}, header{} {
    auto h = parse_header(source);
    if (h) {
      header = *h;
      reader.big_endian = h->big_endian;
    }
  }
  std::vector<Walked> walked() { return walk(reader, header.first_ifd).value(); }
};

TEST(TiffHeader, AcceptsTheFourMagicsOnly) {
  for (std::uint16_t magic : {42, 85, 0x4F52, 0x5352}) {
    for (bool be : {false, true}) {
      TiffBuilder t(be, magic);
      t.ifd();
      t.shorts(0, 274, {1});
      Bytes b = t.build();
      SliceSource s(b);
      auto h = parse_header(s);
      ASSERT_TRUE(h) << magic;
      EXPECT_EQ(h->magic, magic);
      EXPECT_EQ(h->big_endian, be);
      EXPECT_EQ(h->first_ifd, 8u);
    }
  }
  Bytes big = bfx_test::text(std::string_view("II+\0\x08\0\0\0", 8));
  SliceSource s(big);
  EXPECT_EQ(parse_header(s).error(), FormatError::invalid("not a TIFF header"));
  Bytes short_head = bfx_test::text("II*");
  SliceSource s2(short_head);
  EXPECT_EQ(parse_header(s2).error(), FormatError::truncated());
}

TEST(TiffIfd, EntryCountsAndMissingNextOffset) {
  TiffBuilder t;
  t.ifd();
  t.shorts(0, 256, {100});
  Bytes b = t.build();
  b.erase(b.end() - 4, b.end());  // the IFD ends where the file ends, without its next offset
  Parsed p(b);
  auto ifd = p.reader.read_ifd(8);
  ASSERT_TRUE(ifd);
  EXPECT_EQ(ifd->next, 0u);
  ASSERT_EQ(ifd->entries.size(), 1u);
  EXPECT_EQ(ifd->entries[0].tag, 256);

  Bytes zero = b;
  zero[8] = 0;
  zero[9] = 0;
  Parsed pz(zero);
  EXPECT_EQ(pz.reader.read_ifd(8).error(), FormatError::invalid("implausible IFD entry count 0"));
  EXPECT_TRUE(pz.walked().empty());
  Bytes many = b;
  many[8] = 0x01;
  many[9] = 0x08;  // 2049
  Parsed pm(many);
  EXPECT_EQ(pm.reader.read_ifd(8).error(), FormatError::invalid("implausible IFD entry count 2049"));
  // entries running past the end
  Bytes cut = b;
  cut[8] = 3;
  Parsed pc(cut);
  EXPECT_EQ(pc.reader.read_ifd(8).error(), FormatError::truncated());
}

TEST(TiffValues, DecodingAndLimits) {
  TiffBuilder t;
  t.ifd();
  t.shorts_n(0, 1, 70000 / 1, 7);  // 70,000 SHORTs: 140,000 bytes
  Bytes rationals;
  for (int i = 0; i < 40000; ++i) {
    bfx_test::put32(rationals, 1, false);
    bfx_test::put32(rationals, 2, false);
  }
  t.raw(0, 2, 5, 40000, rationals);  // 320,000 bytes: too large
  t.ascii(0, 3, std::string_view("Hello\0\0", 7));
  t.ascii(0, 4, "    ");
  t.rationals(0, 5, {{1, 0}});
  t.rationals(0, 6, {{static_cast<std::uint32_t>(-1), 3}}, 10);
  t.shorts(0, 7, {65535});
  t.raw(0, 8, 8, 1, Bytes{0xFF, 0xFF});
  t.raw(0, 9, 14, 1, Bytes{1, 0, 0, 0});         // undecodable type
  t.raw(0, 10, 11, 1, Bytes{0, 0, 0xC0, 0x7F});  // float NaN
  t.raw(0, 11, 1, 3, Bytes{5, 6, 7});
  t.raw(0, 12, 7, 3, Bytes{5, 6, 7});
  t.raw(0, 13, 16, 1, Bytes{1, 0, 0, 0, 0, 0, 0, 0x80});
  t.raw(0, 14, 17, 1, Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  t.raw(0, 15, 12, 1, Bytes{0, 0, 0, 0, 0, 0, 0xF8, 0x3F});  // 1.5
  t.raw(0, 16, 4, 10, Bytes{0, 0xFF, 0xFF, 0xFF});           // out-of-line value pointing beyond the file
  Parsed p(t.build());
  auto ifd = p.reader.read_ifd(8).value();
  auto value = [&](std::uint16_t tag) { return p.reader.value_soft(*ifd.find(tag)).value(); };
  ASSERT_TRUE(value(1));
  EXPECT_EQ(value(1)->size(), 70000u);
  EXPECT_FALSE(value(2));
  EXPECT_EQ(value(3)->text(), "Hello");
  EXPECT_EQ(value(4)->text(), std::nullopt);
  EXPECT_EQ(value(5)->float_at(0), std::nullopt);
  EXPECT_NEAR(value(6)->float_at(0).value(), -1.0 / 3, 1e-12);
  EXPECT_EQ(value(7)->type(), Value::Type::Unsigned);
  EXPECT_EQ(value(7)->first_uint(), 65535u);
  EXPECT_EQ(value(8)->type(), Value::Type::Signed);
  EXPECT_EQ(value(8)->float_at(0), -1.0);
  EXPECT_EQ(value(8)->first_uint(), std::nullopt);
  EXPECT_FALSE(value(9));
  EXPECT_EQ(value(10)->float_at(0), std::nullopt);
  EXPECT_EQ(p.reader.uints(ifd, 11).value(), (std::vector<std::uint64_t>{5, 6, 7}));
  EXPECT_TRUE(p.reader.uints(ifd, 12).value().empty());  // UNDEFINED is not a number list
  EXPECT_EQ(p.reader.uint(ifd, 12).value(), 5u);
  EXPECT_EQ(value(13)->first_uint(), 0x8000000000000001ull);
  EXPECT_EQ(value(14)->float_at(0), -2.0);
  EXPECT_EQ(value(15)->float_at(0), 1.5);
  EXPECT_EQ(value(15)->float_at(1), std::nullopt);
  EXPECT_FALSE(value(16));
  EXPECT_EQ(p.reader.uint(ifd, 99).value(), std::nullopt);
  EXPECT_EQ(p.reader.value_offset(*ifd.find(7)), std::nullopt);
  EXPECT_TRUE(p.reader.value_offset(*ifd.find(3)));
}

TEST(TiffLimits, EntryCountsAndValueSizesAtTheirBoundaries) {
  // Directories of 2048 and 2049 entries, each read directly and walked.
  struct CountCase {
    std::uint32_t entries;
    bool read;
  } counts[] = {{2048, true}, {2049, false}};
  for (const auto& c : counts) {
    TiffBuilder t;
    t.ifd();
    for (std::uint32_t i = 0; i < c.entries; ++i) t.shorts(0, static_cast<std::uint16_t>(i + 1), {i});
    Parsed p(t.build());
    auto ifd = p.reader.read_ifd(8);
    EXPECT_EQ(ifd.has_value(), c.read) << c.entries;
    if (ifd) {
      EXPECT_EQ(ifd->entries.size(), c.entries);
    } else {
      EXPECT_EQ(ifd.error(), FormatError::invalid("implausible IFD entry count " + std::to_string(c.entries)));
    }
    EXPECT_EQ(p.walked().size(), c.read ? 1u : 0u) << c.entries;
  }
  // Values of exactly 262,144 bytes are read; one value size more is not.
  struct SizeCase {
    std::uint16_t type;
    std::uint32_t count;
    bool read;
  } sizes[] = {
      {1, 262144, true}, {1, 262145, false}, {7, 262144, true}, {7, 262145, false},
      {3, 131072, true}, {3, 131073, false}, {12, 32768, true}, {12, 32769, false},
  };
  for (const auto& c : sizes) {
    const std::size_t unit = c.type == 3 ? 2 : c.type == 12 ? 8 : 1;
    TiffBuilder t;
    t.ifd();
    t.raw(0, 1, c.type, c.count, Bytes(unit * c.count, 1));
    Parsed p(t.build());
    auto ifd = p.reader.read_ifd(8).value();
    auto value = p.reader.value_soft(ifd.entries[0]).value();
    EXPECT_EQ(value.has_value(), c.read) << c.type << " x " << c.count;
    if (value) {
      EXPECT_EQ(value->size(), c.count);
    }
  }
}

TEST(TiffWalk, OrderAndKinds) {
  TiffBuilder t;
  int ifd0 = t.ifd(), ifd1 = t.ifd(), sub_a = t.ifd(), sub_b = t.ifd(), exif = t.ifd(), gps = t.ifd(),
      interop = t.ifd(), ifd2 = t.ifd(), sub_of_a = t.ifd(), exif_child = t.ifd();
  t.link(ifd0, ifd1);
  t.link(ifd1, ifd2);
  t.pointers(ifd0, 330, {sub_a, sub_b});
  t.pointer(ifd0, 34665, exif);
  t.pointer(ifd0, 34853, gps);
  t.pointer(exif, 40965, interop);   // never followed
  t.pointer(exif, 330, exif_child);  // Exif IFDs have no children
  t.pointer(sub_a, 330, sub_of_a);
  t.shorts(ifd1, 256, {1});
  t.shorts(ifd2, 256, {2});
  t.shorts(sub_b, 256, {3});
  t.shorts(gps, 1, {0});
  t.shorts(interop, 1, {0});
  t.shorts(sub_of_a, 1, {0});
  t.shorts(exif_child, 1, {0});
  Parsed p(t.build());
  auto w = p.walked();
  using T = IfdKind::Type;
  std::vector<std::pair<T, std::uint64_t>> got;
  for (auto& item : w) got.emplace_back(item.kind.type, item.ifd.offset);
  std::vector<std::pair<T, std::uint64_t>> want = {
      {T::Ifd0, t.ifd_offset(ifd0)},    {T::Next, t.ifd_offset(ifd1)},      {T::SubIfd, t.ifd_offset(sub_a)},
      {T::SubIfd, t.ifd_offset(sub_b)}, {T::Exif, t.ifd_offset(exif)},      {T::Gps, t.ifd_offset(gps)},
      {T::Next, t.ifd_offset(ifd2)},    {T::SubIfd, t.ifd_offset(sub_of_a)}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(w[6].kind.n, 2);
}

TEST(TiffWalk, LimitsOnChainsSubIfdsLoopsAndDepth) {
  {  // IFD0 naming itself as next
    TiffBuilder t;
    t.ifd();
    t.shorts(0, 256, {1});
    t.link(0, 0);
    Parsed p(t.build());
    EXPECT_EQ(p.walked().size(), 1u);
  }
  {  // a chain of 20
    TiffBuilder t;
    for (int i = 0; i < 20; ++i) {
      t.ifd();
      t.shorts(i, 256, {static_cast<std::uint32_t>(i)});
      if (i > 0) t.link(i - 1, i);
    }
    Parsed p(t.build());
    auto w = p.walked();
    ASSERT_EQ(w.size(), 17u);
    EXPECT_EQ(w.back().kind.n, 16);
  }
  {  // 40 SubIFDs: only 32 followed
    TiffBuilder t;
    t.ifd();
    std::vector<int> subs;
    for (int i = 0; i < 40; ++i) {
      subs.push_back(t.ifd());
      t.shorts(subs.back(), 256, {static_cast<std::uint32_t>(i)});
    }
    t.pointers(0, 330, subs);
    Parsed p(t.build());
    EXPECT_EQ(p.walked().size(), 33u);
  }
  {  // SubIFDs nested five deep: levels 1 to 4 are visited, the fifth is not
    TiffBuilder t;
    int prev = t.ifd();
    for (int i = 0; i < 5; ++i) {
      int sub = t.ifd();
      t.shorts(sub, 256, {1});
      t.pointer(prev, 330, sub);
      prev = sub;
    }
    Parsed p(t.build());
    EXPECT_EQ(p.walked().size(), 5u);
  }
  {  // at most 64 IFDs: 32 SubIFDs each with 32 SubIFDs
    TiffBuilder t;
    int root = t.ifd();
    std::vector<int> level1;
    for (int i = 0; i < 32; ++i) {
      level1.push_back(t.ifd());
      std::vector<int> level2;
      for (int j = 0; j < 32; ++j) {
        level2.push_back(t.ifd());
        t.shorts(level2.back(), 256, {1});
      }
      t.pointers(level1.back(), 330, level2);
    }
    t.pointers(root, 330, level1);
    Parsed p(t.build());
    EXPECT_EQ(p.walked().size(), 64u);
  }
}

TEST(TiffWalk, ExifPointerTypes) {
  struct Case {
    std::uint16_t type;
    Bytes value;
    bool followed;
  };
  // exif IFD placed at offset 26 (after IFD0 with one entry)
  const Case cases[] = {
      {4, {26, 0, 0, 0}, true},
      {3, {26, 0, 0, 0}, true},
      {1, {26, 0, 0, 0}, true},
      {9, {26, 0, 0, 0}, true},
      {9, {0xE6, 0xFF, 0xFF, 0xFF}, false},
  };
  for (const auto& c : cases) {
    TiffBuilder t;
    int ifd0 = t.ifd();
    int exif = t.ifd();
    t.raw(ifd0, 34665, c.type, 1, c.value);
    t.shorts(exif, 33434, {1});
    ASSERT_EQ(t.ifd_offset(exif), 26u);
    Parsed p(t.build());
    EXPECT_EQ(p.walked().size(), c.followed ? 2u : 1u) << c.type;
  }
  // a RATIONAL pointer is not followed
  TiffBuilder t;
  int ifd0 = t.ifd();
  t.rationals(ifd0, 34665, {{26, 1}});
  Parsed p(t.build());
  EXPECT_EQ(p.walked().size(), 1u);
}

}  // namespace
