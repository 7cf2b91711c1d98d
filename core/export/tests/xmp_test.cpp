// XMP sidecars: the template of a new one and the merge that keeps every
// other byte of an existing one.
#include <gtest/gtest.h>

#include "core/develop/xmp_fields.hpp"
#include "core/export/plan.hpp"

namespace ex = bfx_core::exports;

namespace {

TEST(ExportXmp, ANewSidecarIsTheTemplate) {
  // The label holds the characters that matter inside an attribute. The apostrophe stays as it is
  // because values are written in double quotes. The exif namespace is declared since a property
  // uses it; brimcott is declared although none does.
  const ex::Properties p = {{"xmp:Rating", "-1"}, {"xmp:Label", "a\"<&>'"}, {"exif:DateTimeOriginal", "2024"}};
  const std::string want =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Movra\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\"\n"
      "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
      "    xmlns:brimcott=\"https://movra.app/ns/export/1.0/\"\n"
      "    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
      "    xmp:Rating=\"-1\"\n"
      "    xmp:Label=\"a&quot;&lt;&amp;&gt;'\"\n"
      "    exif:DateTimeOriginal=\"2024\"/>\n"
      " </rdf:RDF>\n"
      "</x:xmpmeta>\n"
      "<?xpacket end=\"w\"?>\n";
  EXPECT_EQ(ex::new_xmp(p), want);
}

TEST(ExportXmp, AMergeChangesOnlyItsProperties) {
  const std::string existing =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n<rdf:RDF xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
      "<rdf:Description rdf:about=\"\" xmp:Rating=\"3\" other:Keep=\"yes\"/>\n</rdf:RDF>\n</x:xmpmeta>\n";
  // One property exists and one is new. The rating is replaced where it stands, while the score
  // goes after the last attribute. Only the missing brimcott namespace is added, right after the
  // element name, since xmp is already declared on the enclosing rdf:RDF.
  auto merged = ex::merge_xmp(existing, {{"xmp:Rating", "5"}, {"brimcott:Score", "72"}});
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(*merged,
            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n<rdf:RDF xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
            "<rdf:Description\n    xmlns:brimcott=\"https://movra.app/ns/export/1.0/\" rdf:about=\"\" xmp:Rating=\"5\" "
            "other:Keep=\"yes\"\n    brimcott:Score=\"72\"/>\n</rdf:RDF>\n</x:xmpmeta>\n");
  // Properties written as elements: refused, except the two dates.
  EXPECT_FALSE(ex::merge_xmp("<rdf:Description><xmp:Rating>3</xmp:Rating></rdf:Description>", {{"xmp:Rating", "1"}}));
  // All three namespaces are declared here, so the date's element text is what has to change.
  auto dated = ex::merge_xmp(
      "<rdf:Description xmlns:xmp=\"x\" xmlns:brimcott=\"y\" xmlns:exif=\"z\">"
      "<exif:DateTimeOriginal>old</exif:DateTimeOriginal></rdf:Description>",
      {{"exif:DateTimeOriginal", "new"}});
  ASSERT_TRUE(dated.has_value());
  EXPECT_NE(dated->find("<exif:DateTimeOriginal>new</exif:DateTimeOriginal>"), std::string::npos);
  // Without an rdf:Description there is nowhere to put a property, so the merge fails instead of
  // making one up.
  EXPECT_FALSE(ex::merge_xmp("no description here", {{"xmp:Rating", "1"}}));
  // The attribute's quote never closes, so its value has no end that could be replaced.
  EXPECT_FALSE(ex::merge_xmp("<rdf:Description xmp:Rating=\"3", {{"xmp:Rating", "1"}}));
}

TEST(ExportXmp, ASingleQuotedPropertyIsALayoutWeDontEdit) {
  // Adding the property again would give the element the attribute twice.
  EXPECT_FALSE(ex::merge_xmp("<rdf:Description xmp:Rating='3'/>", {{"xmp:Rating", "1"}}));
}

TEST(ExportXmp, PropertiesFollowTheCulling) {
  ex::Item item;
  item.file_name = "a.jpg";
  // The rejection wins over the stars: -1 is written although the rating is 4.
  item.rating = 4;
  item.decision = ex::Decision::Reject;
  item.color_label = "red";
  // Halves go to the even neighbour: 72.5 is written as 72, and 73.5 further down as 74.
  item.score = 72.5;
  // Milliseconds since 1970, which read as UTC give 22:13:20.007. The offset text is appended
  // without shifting the clock, so the time must already be the camera's local one.
  item.capture_time = 1'700'000'000'007;
  item.clock_offset_ms = 0;
  item.offset_time = "+07:00";
  ex::ExportOptions options;
  auto p = ex::xmp_properties(item, options);
  EXPECT_EQ(p, (ex::Properties{{"xmp:Rating", "-1"},
                               {"xmp:Label", "Red"},
                               {"brimcott:Decision", "reject"},
                               {"brimcott:Score", "72"},
                               {"exif:DateTimeOriginal", "2023-11-14T22:13:20.007+07:00"},
                               {"photoshop:DateCreated", "2023-11-14T22:13:20.007+07:00"}}));
  item.decision = ex::Decision::Pick;
  item.color_label = "Red";
  item.score = 73.5;
  // Without a clock offset neither date is written, although the capture time is still set.
  item.clock_offset_ms.reset();
  // The pick label takes the place of the colour label, so Red does not appear in the result.
  options.pick_label = "Winner";
  // A photo with develop settings carries them as Camera Raw properties,
  // after the score; a raw file's white balance is left to the raw converter.
  bfx_core::develop::Develop warm;
  warm.temperature = 20;
  item.develop = warm;
  ex::Properties want{
      {"xmp:Rating", "4"}, {"xmp:Label", "Winner"}, {"brimcott:Decision", "pick"}, {"brimcott:Score", "74"}};
  for (auto& field : bfx_core::develop::xmp_fields(warm, false)) want.push_back(field);
  EXPECT_EQ(ex::xmp_properties(item, options), want);
  EXPECT_GT(want.size(), 4u + 24u);
  item.extension = "nef";
  const auto raw = ex::xmp_properties(item, options);
  // Four culling properties and 24 develop fields. The same settings gave more than 28 for the jpg
  // above.
  EXPECT_EQ(raw.size(), 4u + 24u);
}

}  // namespace
