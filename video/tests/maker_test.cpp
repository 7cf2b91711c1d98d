/*
 * Feeds hand-built XML text, tagged packets, varint fields and MP4 boxes to the maker, box and
 * container readers, and compares the values found with the expected ones, including the absence
 * of a value for damaged input. Small builder functions put the bytes together, so a test can
 * break one field and leave the rest valid. The text and packet readers work from memory, while
 * the box and container readers need a path, so those tests write into a TempDir. In the test of
 * source priority the files share one folder and the order of steps counts, because a sidecar
 * written for one read is still there for the next.
 */
#include "video/maker.hpp"

#include <gtest/gtest.h>

#include "video/boxes.hpp"
#include "video/container.hpp"
#include "video/tests/fixtures.hpp"

namespace {

using namespace bfx_video;
using namespace bfx_video_test;
using boxes::Boxes;

// The two arguments are pasted in unescaped, so a test can pass malformed values. With gamma false
// both Item elements are left out, which removes the gamut as well as the gamma.
std::string sony_xml_text(const std::string& fps, const std::string& ltc, bool gamma = true) {
  return R"(<?xml version="1.0"?><NonRealTimeMeta><LtcChangeTable tcFps=")" + fps +
         R"(" halfStep="false"><LtcChange frameCount="0" value=")" + ltc +
         R"(" status="increment"/></LtcChangeTable>)" +
         R"(<CreationDate value="2023-05-01T10:20:30+09:00"/><Device manufacturer="Sony" modelName="ILME-FX3" serialNo="123"/>)" +
         R"(<LensUnitMetadataSet><Lens modelName="FE 24-70mm"/></LensUnitMetadataSet>)" +
         (gamma
              ? R"(<Item name="CaptureGammaEquation" value="s-log3-cine"/><Item name="CaptureColorPrimaries" value="s-gamut3-cine"/>)"
              : "") +
         "</NonRealTimeMeta>";
}

TEST(SonyXml, LtcTimecodesAndFields) {
  struct Case {
    const char* fps;
    const char* ltc;
    std::optional<std::string> want;
  };
  // The digit pairs hold frames, seconds, minutes and hours, so 13240501 reads backwards as
  // 01:05:24:13. In 52301210 the frame pair 52 has bit 0x40 set: that bit gives the semicolon and
  // is cleared to leave 12. A rate of 0 is refused for the first form but does not matter once the
  // bit is set. Seven digits, or a G among them, give no timecode.
  const Case cases[] = {
      {"25", "13240501", "01:05:24:13"}, {"30", "52301210", "10:12:30;12"}, {"30", "5230121", std::nullopt},
      {"0", "13240501", std::nullopt},   {"0", "52301210", "10:12:30;12"},  {"+25", "13240501", "01:05:24:13"},
      {"25", "1324050G", std::nullopt},  {"x", "13240501", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto info = maker::sony_xml(sony_xml_text(c.fps, c.ltc), "sony-xml");
    EXPECT_EQ(info.timecode, c.want) << c.fps << " " << c.ltc;
  }
  const auto info = maker::sony_xml(sony_xml_text("25", "13240501"), "sony-xml");
  EXPECT_EQ(info.make, "Sony");
  EXPECT_EQ(info.model, "ILME-FX3");
  EXPECT_EQ(info.serial, "123");
  EXPECT_EQ(info.lens, "FE 24-70mm");
  EXPECT_EQ(info.gamma, "s-log3-cine");
  EXPECT_EQ(info.gamut, "s-gamut3-cine");
  EXPECT_EQ(info.source, "sony-xml");
  // The XML says 10:20:30+09:00, yet the expected value comes from text without the offset: the
  // clock time at the place of recording is kept, not converted.
  EXPECT_EQ(info.captured, maker::local_time("2023-05-01T10:20:30"));
  // Without the gamma item the other fields are still read, but no source is reported.
  const auto plain = maker::sony_xml(sony_xml_text("25", "13240501", false), "sony-xml");
  EXPECT_FALSE(plain.gamma);
  EXPECT_FALSE(plain.source);
  EXPECT_EQ(plain.make, "Sony");
}

TEST(XmlLookups, AttributesElementsItemsAndEntities) {
  using namespace maker::xml;
  // LensUnit comes first and starts with the wanted name, so a search by prefix would return x.
  // The next two checks do the same for attribute names, where xmodelName ends with modelName.
  EXPECT_EQ(attr(R"(<LensUnit modelName="x"/><Lens modelName="R&amp;D"/>)", "Lens", "modelName"), "R&D");
  EXPECT_EQ(attr_in(R"(<Lens xmodelName="a" modelName="b")", "modelName"), "b");
  EXPECT_FALSE(attr_in(R"(<Lens xmodelName="a")", "modelName"));
  // Entities are decoded once: &amp;lt; becomes &lt; and must not go on to become a bare less-than
  // sign.
  EXPECT_EQ(attr_in(R"(<a v="&amp;lt;")", "v"), "&lt;");
  EXPECT_FALSE(attr_in(R"(<a v="  ")", "v"));
  EXPECT_FALSE(attr_in(R"(<a v="open)", "v"));
  EXPECT_FALSE(attr("<Lens", "Lens", "modelName"));
  // Element text is trimmed. The next check shows that an opening tag carrying attributes does not
  // match this lookup.
  EXPECT_EQ(element("<a><ModelName> GH6 </ModelName></a>", "ModelName"), "GH6");
  EXPECT_FALSE(element("<ModelName x=\"1\">GH6</ModelName>", "ModelName"));
  EXPECT_EQ(item(R"(<Item name="LensAttributes" value="Zoom"/>)", "LensAttributes"), "Zoom");
}

TEST(LocalTime, Forms) {
  const std::int64_t want = 1682936430000;  // 2023-05-01 10:20:30 counted as UTC
  EXPECT_EQ(maker::local_time("2023-05-01T10:20:30+0900"), want);
  EXPECT_EQ(maker::local_time("2023:05:01 10:20:30"), want);
  EXPECT_FALSE(maker::local_time("2023-05-01"));
  EXPECT_FALSE(maker::local_time("2023-02-30T10:20:30"));
  // The last digit is replaced by a two-byte UTF-8 character. The 19 characters of a full date and
  // time would end between its two bytes, so a reader cutting by length has to cope with half a
  // character.
  EXPECT_FALSE(maker::local_time("2023-05-01T10:20:3\xC3\xA9"));
  EXPECT_EQ(maker::local_time("2024-02-29T23:59:59+0100"), 1709251199000);
}

// Each item takes 20 bytes: tag, the length 16, twelve zeros and the code. 0x81 announces a single
// length byte, so two items give 81 28, and twelve items (240 bytes) are the most that fit before
// the cast wraps.
Bytes rtmd_packet(std::initializer_list<std::pair<std::uint16_t, std::uint32_t>> items) {
  Bytes value;
  for (auto [tag, code] : items) value = value + be16(tag) + be16(16) + zeros(12) + be32(code);
  return Bytes{0x06, 0x0E, 0x2B, 0x34, 2, 0x53, 1, 1, 0x0C, 2, 1, 1, 1, 1, 0, 0} +
         Bytes{0x81, static_cast<std::uint8_t>(value.size())} + value;
}

TEST(TimedMetadata, SonyRtmd) {
  auto both = maker::sony_rtmd(rtmd_packet({{0x3210, 0x01010604}, {0x3219, 0x01030105}}));
  ASSERT_TRUE(both);
  EXPECT_EQ(both->gamma, "s-log3");
  EXPECT_EQ(both->gamut, "s-gamut3-cine");
  EXPECT_EQ(both->source, "sony-rtmd");
  // Three stray bytes stand before the packet, so the reader has to search for the key instead of
  // expecting it at offset 0.
  auto cinetone = maker::sony_rtmd(Bytes{1, 2, 3} + rtmd_packet({{0x3210, 0x01010705}}));
  ASSERT_TRUE(cinetone);
  EXPECT_EQ(cinetone->gamma, "s-cinetone");
  EXPECT_FALSE(cinetone->gamut);
  // The gamut comes from the first packet and the gamma from the second, so values are gathered
  // across packets. A gamut with no gamma anywhere gives no result, as the check after these
  // shows.
  auto later = maker::sony_rtmd(rtmd_packet({{0x3219, 0x01030104}}) + rtmd_packet({{0x3210, 0x01010604}}));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->gamut, "s-gamut3");
  EXPECT_FALSE(maker::sony_rtmd(rtmd_packet({{0x3219, 0x01030104}})));
  EXPECT_FALSE(maker::sony_rtmd(Bytes(16, 0)));
  // The length byte still says 20 while 17 bytes remain, so the packet must be refused rather than
  // read past its end.
  Bytes cut = rtmd_packet({{0x3210, 0x01010604}});
  cut.resize(cut.size() - 3);
  EXPECT_FALSE(maker::sony_rtmd(cut));
}

// Writes seven bits at a time, lowest first, with the top bit set while more follow: 300 becomes
// AC 02. The do loop runs at least once, so 0 still gives the one byte 00.
Bytes varint(std::uint64_t v) {
  Bytes out;
  do {
    std::uint8_t b = v & 0x7F;
    v >>= 7;
    out.push_back(v ? (b | 0x80) : b);
  } while (v);
  return out;
}
// The low three bits of the key are wire type 2, a length followed by that many bytes. Field 2
// therefore starts with 0x12 and field 9 with 0x4A. field_int leaves these bits 0, the type of a
// plain varint.
Bytes field_run(std::uint32_t number, const Bytes& body) {
  return varint(number << 3 | 2) + varint(body.size()) + body;
}
Bytes field_int(std::uint32_t number, std::uint64_t v) { return varint(number << 3) + varint(v); }

TEST(TimedMetadata, DjiProfiles) {
  auto sample = [](const char* marker, const Bytes& body) { return field_run(9, str(marker)) + body; };
  // The value that decides is field 1 inside field 4 inside field 2. The outer field 1 holding 5
  // and the inner field 3 are decoys that a reader ignoring the nesting or the numbers would pick
  // up.
  const Bytes path241 = field_run(2, field_int(1, 5) + field_run(4, field_int(3, 1) + field_int(1, 19)));
  auto dlogm = maker::dji_djmd(sample("dvtm_oq101", path241));
  ASSERT_TRUE(dlogm);
  EXPECT_EQ(dlogm->gamma, "D-Log M");
  EXPECT_EQ(dlogm->source, "dji-djmd");
  EXPECT_FALSE(dlogm->gamut);
  // A zero that is written out is a value of its own and selects D-Cinelike; it is not treated
  // like a missing field.
  const Bytes zero = field_run(2, field_run(4, field_int(1, 0)));
  EXPECT_EQ(maker::dji_djmd(sample("dvtm_oq101", zero))->gamma, "D-Cinelike");
  EXPECT_FALSE(maker::dji_djmd(sample("other", path241)));
  // Both markers are present and the body has only the path of the first, so a reader choosing the
  // second would look under field 2 inside field 2 and find nothing.
  EXPECT_EQ(maker::dji_djmd(sample("dvtm_oq101dvtm_wa530", path241))->gamma, "D-Log M");
  const Bytes wa = field_run(2, field_run(2, field_int(4, 2)));
  EXPECT_EQ(maker::dji_djmd(sample("dvtm_wa530", wa))->gamma, "D-Log");
  // The first field 2 has no field 4: no going back to a later one.
  EXPECT_FALSE(maker::dji_djmd(sample("dvtm_oq101", field_run(2, field_int(7, 1)) + path241)));
  // 0x12 opens field 2, and the length byte 0xFF promises another byte that never comes.
  EXPECT_FALSE(maker::dji_djmd(sample("dvtm_oq101", Bytes{0x12, 0xFF})));
}

// --- box reader ----------------------------------------------------------

TEST(BoxReader, ListsBoxesAndStopsAtMalformedOnes) {
  TempDir dir;
  // A 32-bit size of 1 means that a 64-bit size follows the kind. The well-formed free box at the
  // end shows that the list stops at the bad box instead of skipping it.
  const Bytes file = box("ftyp", str("isom")) + parent("moov", {box("mvhd", zeros(20)), box("trak", {})}) + be32(1) +
                     str("wide") + be64(12) + be32(9) + str("free") + str("x");
  const auto path = dir.write("a.mp4", file);
  auto b = Boxes::open(path);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->size(), file.size());
  auto top = b->children_in(0, b->size());
  ASSERT_TRUE(top);
  ASSERT_EQ(top->size(), 2u);  // the 64-bit size of 12 is below its 16-byte header
  EXPECT_TRUE((*top)[1].is("moov"));
  auto kids = b->children((*top)[1]);
  ASSERT_TRUE(kids);
  ASSERT_EQ(kids->size(), 2u);
  // start points at the payload, not the header: 12 bytes of ftyp, 8 of moov header and 8 of mvhd
  // header make 28.
  EXPECT_EQ((*kids)[0].start, 12u + 8 + 8);
  // A child running past its parent ends the list.
  const auto bad = dir.write("b.mp4", parent("moov", {box("mvhd", zeros(4)), be32(100) + str("trak")}));
  auto bb = Boxes::open(bad);
  auto bad_kids = bb->children((*bb->children_in(0, bb->size()))[0]);
  ASSERT_TRUE(bad_kids);
  EXPECT_EQ(bad_kids->size(), 1u);
  // Size 0 runs to the end of the range.
  const auto rest = dir.write("c.mp4", box("ftyp", {}) + be32(0) + str("mdat") + zeros(30));
  auto rb = Boxes::open(rest);
  auto rtop = rb->children_in(0, rb->size());
  ASSERT_EQ(rtop->size(), 2u);
  EXPECT_EQ((*rtop)[1].end, rb->size());
}

TEST(BoxReader, MetaFormsPayloadCapAndTruncation) {
  TempDir dir;
  // The QuickTime form of meta has its children directly after the header, while the ISO form puts
  // four version and flag bytes first. Bytes 4 to 7 of the payload tell them apart: here they are
  // the letters hdlr, in the next box a size.
  const Bytes qt_meta = parent("meta", {box("hdlr", zeros(25)), box("keys", zeros(8))});
  const Bytes iso_meta = full_box("meta", 0, box("hdlr", zeros(25)));
  // Bytes 4 to 7 (the child's size, 00 00 00 C3) are not a type: ISO form.
  const Bytes odd_meta = box("meta", be32(12) + box("ilst", zeros(0xC3 - 8)));
  const auto path =
      dir.write("m.mp4", qt_meta + iso_meta + odd_meta + box("big!", Bytes((5U << 20), 1)) + box("zero", {}));
  auto b = Boxes::open(path);
  auto top = b->children_in(0, b->size());
  ASSERT_TRUE(top);
  ASSERT_EQ(top->size(), 5u);
  EXPECT_EQ(b->children((*top)[0])->size(), 2u);
  auto iso = b->children((*top)[1]);
  ASSERT_EQ(iso->size(), 1u);
  EXPECT_TRUE((*iso)[0].is("hdlr"));
  auto odd = b->children((*top)[2]);
  ASSERT_EQ(odd->size(), 1u);
  EXPECT_TRUE((*odd)[0].is("ilst"));
  // The box holds 5 MiB, and the payload is cut to 4 MiB without an error.
  EXPECT_EQ(b->payload((*top)[3])->size(), 4194304u);
  EXPECT_TRUE(b->payload((*top)[4])->empty());
  // A parent claiming more than the file holds fails on the missing header.
  const auto cut = dir.write("t.mp4", be32(40) + str("moov") + box("mvhd", zeros(4)) + Bytes{0, 0, 0});
  auto cb = Boxes::open(cut);
  // The entry is made by hand to claim bytes 8 to 40 of a 23-byte file. After mvhd ends at 20 only
  // three bytes are left, too few for the next 8-byte header.
  boxes::BoxEntry claimed{8, 40, boxes::kind("moov")};
  auto r = cb->children(claimed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "unexpected end of file");
  EXPECT_FALSE(Boxes::open(dir.path() / "missing.mp4"));
}

TEST(BoxReader, WalkFindsNestedBoxesInContainersOnly) {
  TempDir dir;
  Bytes deep = box("xml ", str("deep"));
  for (int i = 0; i < 10; ++i) deep = box("udta", deep);
  // Only the texts a and b count towards the expected two. The uuid box is not searched, and the
  // text under ten nested udta boxes is not reached either.
  const Bytes moov = parent(
      "moov", {full_box("meta", 0, box("xml ", str("a"))), parent("trak", {full_box("meta", 0, box("xml ", str("b")))}),
               box("uuid", box("xml ", str("c"))), deep});
  const auto path = dir.write("w.mp4", moov);
  auto b = Boxes::open(path);
  auto top = b->children_in(0, b->size());
  std::vector<boxes::BoxEntry> found;
  ASSERT_TRUE(b->walk((*top)[0], "xml ", 0, found));
  EXPECT_EQ(found.size(), 2u);
}

// --- maker metadata from boxes ---------------------------------------------

Bytes keys_meta(const std::vector<std::pair<std::string, std::string>>& pairs) {
  // The keys box lists the names and ilst holds the values. An item has a number where other boxes
  // have a four-letter kind: the position of its name in the list, counted from 1, so both must be
  // built in the same order.
  Bytes keys = be32(0) + be32(static_cast<std::uint32_t>(pairs.size()));
  Bytes items;
  std::uint32_t i = 1;
  for (const auto& [k, v] : pairs) {
    keys = keys + be32(static_cast<std::uint32_t>(8 + k.size())) + str("mdta") + str(k);
    // The three eights are the item's header, the data box's header, and the type and locale words
    // in front of the text. The value Nikon thus makes an item of 29 bytes.
    items = items + be32(8 + 8 + 8 + static_cast<std::uint32_t>(v.size())) + be32(i++) +
            box("data", be32(1) + be32(0) + str(v));
  }
  return parent("meta", {box("hdlr", zeros(25)), box("keys", keys), box("ilst", items)});
}

Bytes nctg(std::uint32_t tag, const std::string& text) {
  return be32(tag) + be16(2) + be16(static_cast<std::uint16_t>(text.size())) + str(text);
}

TEST(MakerRead, OrderOfSourcesAndSidecars) {
  TempDir dir;
  // The sources disagree on make and date so that the winner shows: NCTG gives NIKON and 2023, the
  // keys Nikon and 2020. The XML fills in what NCTG lacks here: gamma, timecode and serial.
  const Bytes moov = parent(
      "moov",
      {box("mvhd", zeros(100)),
       box("udta", box("NCDT", box("NCTG", nctg(1, "NIKON") + nctg(2, "Z 9") + nctg(0x13, "2023:05:01 10:20:30")))),
       keys_meta({{"com.apple.quicktime.make", "Nikon"},
                  {"com.apple.quicktime.creationdate", "2020-01-01T00:00:00Z"},
                  {"com.panasonic.Semi-Pro.metadata.xml",
                   "<M><CaptureGamma>V-Log</CaptureGamma><StartTimecode>01:00:00:00</StartTimecode>"
                   "<SerialNo>S1</SerialNo></M>"}})});
  const auto clip = dir.write("C0001.MP4", box("ftyp", str("qt  ")) + moov);
  auto facts = container::read(clip);
  ASSERT_TRUE(facts) << facts.error().text();
  const auto& m = facts->maker;
  EXPECT_EQ(m.make, "NIKON");
  EXPECT_EQ(m.model, "Z 9");
  EXPECT_EQ(m.captured, 1682936430000);
  EXPECT_EQ(m.gamma, "V-Log");
  EXPECT_FALSE(m.gamut);
  EXPECT_EQ(m.source, "panasonic-xml");
  EXPECT_EQ(m.timecode, "01:00:00:00");
  EXPECT_EQ(m.serial, "S1");

  // A sidecar beside it (any case) wins over the boxes.
  dir.write("c0001m01.xml", str(sony_xml_text("25", "13240501")));
  auto side = container::read(clip);
  ASSERT_TRUE(side);
  EXPECT_EQ(side->maker.source, "sony-xml-sidecar");
  EXPECT_EQ(side->maker.make, "Sony");
  EXPECT_EQ(side->maker.timecode, "01:05:24:13");
  EXPECT_TRUE(maker::sidecar_only(clip));

  // A Sony XML box inside moov wins over the sidecar.
  const auto boxed = dir.write(
      "C0001.MOV",
      box("ftyp", {}) +
          parent("moov", {full_box("meta", 0, box("xml ", zeros(4) + str(sony_xml_text("30", "52301210"))))}));
  // This sidecar has no fields, so make sure the boxed XML is what supplies the timecode checked
  // below.
  dir.write("C0001M01.XML", str("<NonRealTimeMeta/>"));
  auto inside = container::read(boxed);
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->maker.source, "sony-xml");
  EXPECT_EQ(inside->maker.timecode, "10:12:30;12");

  // No moov: nothing at all, not even the sidecar.
  auto none = container::read(dir.write("C0001.mp4", box("ftyp", {}) + box("mdat", zeros(10))));
  ASSERT_TRUE(none);
  // Sidecars for this stem are still in the folder from the steps above, so equality with default
  // facts shows that none was consulted.
  EXPECT_EQ(*none, container::ContainerFacts{});
}

TEST(ContainerParts, CreatedAndSpsChromaDepth) {
  EXPECT_FALSE(container::created(Bytes{}));
  EXPECT_FALSE(container::created(Bytes{0, 0, 0, 0} + be32(0)));
  // Times count seconds from 1904, and 2082844800 is the distance to 1970. Exactly 1990-01-01
  // (631152000) is still refused and one second later is accepted, in milliseconds. A first byte
  // of 1 means a 64-bit time, so the last case, with four bytes after it, is too short.
  EXPECT_FALSE(container::created(Bytes{0, 0, 0, 0} + be32(2082844800U + 631152000U)));
  EXPECT_EQ(container::created(Bytes{0, 0, 0, 0} + be32(2082844800U + 631152001U)), 631152001000);
  EXPECT_EQ(container::created(Bytes{1, 0, 0, 0} + be64(2082844800ULL + 1714551630ULL)), 1714551630000);
  EXPECT_FALSE(container::created(Bytes{1, 0, 0, 0} + be32(5)));
}

}  // namespace
