#include "core/develop/lightroom.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/i18n.hpp"

namespace bfx_core::develop::lightroom {
namespace {

namespace fs = std::filesystem;

// A preset whose settings are attributes of one self-closing description.
std::string attrs(const std::string& attributes) {
  return R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
         R"(<rdf:Description rdf:about="" xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/" )" +
         attributes + R"(/></rdf:RDF></x:xmpmeta>)";
}
// A document whose description holds the given elements.
std::string elems(const std::string& body) {
  return R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
         R"(<rdf:Description rdf:about="" xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/">)" +
         body + R"(</rdf:Description></rdf:RDF></x:xmpmeta>)";
}

std::optional<PropertyMap> props(const std::string& text) {
  auto tokens = tokenize(text);
  if (!tokens) return std::nullopt;
  return properties(*tokens);
}

TEST(XmpDecode, EntityCases) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a &lt; b &gt; c &amp; &quot;d&quot; &apos;e&apos;", "a < b > c & \"d\" 'e'"},
      {"&amp;lt;", "&lt;"},  // one pass only
      {"&#65;&#x41;&#X41;", "AAA"},
      {"&#xD800;", "&#xD800;"},
      {"&#x110000;", "&#x110000;"},
      {"&#99999999999;", "&#99999999999;"},
      {"&nbsp;", "&nbsp;"},
      {"&;", "&;"},
      {"&#;", "&#;"},
      {"&#x;", "&#x;"},
      {"&#x20AC;", "\xE2\x82\xAC"},
      {"&#0000000065;", "A"},                // 13 bytes with the ampersand and the semicolon
      {"&#00000000065;", "&#00000000065;"},  // the semicolon lies 13 bytes on
      {"& amp;", "& amp;"},
      {"&&amp;", "&&"},
      {"tail &", "tail &"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.in), c.out) << c.in;
}

TEST(XmpTokens, MalformedDocumentsGiveNothing) {
  const std::string bad[] = {
      "<a><!-- open",
      "<a",
      "<a b=c/>",
      "<a b/>",
      "<a b=\"1/>",
      "<? never closed",
      "<![CDATA[ open",
      "<!DOCTYPE a [ <!ENTITY x \">\"> ",
      "</a",
      "< b/>",
      "<a / b=\"1\">",
  };
  for (const auto& text : bad) EXPECT_FALSE(tokenize(text)) << text;
}

TEST(XmpTokens, ShapesOfTokens) {
  auto t = tokenize(
      "\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"]>\">]><a  x = 'v&amp;1' y=\"2\" "
      "y=\"3\" >  text &lt; <![CDATA[ raw &lt; ]]><![CDATA[   ]]><b/></ a ></a>");
  ASSERT_TRUE(t);
  const auto& k = t->tokens;
  ASSERT_EQ(k.size(), 6u);
  EXPECT_EQ(k[0].kind, Token::Kind::Start);
  EXPECT_EQ(k[0].text, "a");
  const auto attributes = t->attributes_of(k[0]);
  ASSERT_EQ(attributes.size(), 3u);
  EXPECT_EQ(attributes[0].name, "x");
  EXPECT_EQ(attributes[0].value, "v&1");
  EXPECT_EQ(attributes[2].value, "3");
  EXPECT_EQ(k[1].text, "  text < ");
  EXPECT_EQ(k[2].text, " raw &lt; ");
  EXPECT_TRUE(k[3].self_closing);
  EXPECT_TRUE(t->attributes_of(k[3]).empty());
  EXPECT_EQ(k[4].kind, Token::Kind::End);
  EXPECT_EQ(k[4].text, "a");
  // The decoded texts stay valid when the tokens move.
  Tokens moved = std::move(*t);
  EXPECT_EQ(moved.attributes_of(moved.tokens[0])[0].value, "v&1");
}

TEST(XmpProperties, AttributesElementsAndFirstWins) {
  auto m = props(attrs(R"(crs:Exposure2012="+0.50" crs:Contrast2012="10")"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at("Exposure2012").text, "+0.50");
  EXPECT_EQ(number(*m, "Exposure2012"), 0.5f);

  // Attribute first, then element; and element first, then a second element.
  const std::string doc =
      R"(<x:xmpmeta><rdf:RDF><rdf:Description crs:Exposure2012="1"><crs:Exposure2012>2</crs:Exposure2012>)"
      R"(<crs:Contrast2012> 5 </crs:Contrast2012><crs:Contrast2012>6</crs:Contrast2012></rdf:Description>)"
      R"(</rdf:RDF></x:xmpmeta>)";
  m = props(doc);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at("Exposure2012").text, "1");
  EXPECT_EQ(m->at("Contrast2012").text, "5");
}

TEST(XmpProperties, PrefixesFollowTheDeclarations) {
  const std::string other =
      R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description )"
      R"(xmlns:cr2="http://ns.adobe.com/camera-raw-settings/1.0/" cr2:Exposure2012="1.5" Contrast2012="9">)"
      R"(<cr2:Shadows2012>3</cr2:Shadows2012></rdf:Description></rdf:RDF>)";
  auto m = props(other);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at("Exposure2012").text, "1.5");
  EXPECT_EQ(m->at("Shadows2012").text, "3");
  EXPECT_FALSE(m->contains("Contrast2012"));

  // An RDF namespace under another prefix, and crs never declared.
  const std::string r2 =
      R"(<r:RDF xmlns:r="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><r:Description><crs:Exposure2012>2)"
      R"(</crs:Exposure2012></r:Description></r:RDF>)";
  m = props(r2);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at("Exposure2012").text, "2");
}

TEST(XmpProperties, ListsStructsAndLanguageAlternatives) {
  auto m = props(elems(
      R"(<crs:Name><rdf:Alt><rdf:li xml:lang="de">A</rdf:li><rdf:li xml:lang="x-default"> B </rdf:li></rdf:Alt></crs:Name>)"
      R"(<crs:ToneCurvePV2012><rdf:Seq><rdf:li>0, 0</rdf:li><rdf:li>255, 255</rdf:li></rdf:Seq></crs:ToneCurvePV2012>)"
      R"(<crs:RetouchAreas><rdf:Seq><rdf:li rdf:parseType="Resource"><crs:X>1</crs:X></rdf:li></rdf:Seq></crs:RetouchAreas>)"
      R"(<crs:Look><rdf:Description crs:Name="Adobe Color" crs:Amount="1"/></crs:Look>)"
      R"(<crs:Look2 rdf:parseType="Resource"><crs:Name>Adobe Color</crs:Name><crs:Amount>1</crs:Amount></crs:Look2>)"
      R"(<crs:Look3 crs:Name="N"/>)"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at("Name").items, (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(first_value(*m, "Name"), "B");
  EXPECT_EQ(m->at("ToneCurvePV2012").items, (std::vector<std::string>{"0, 0", "255, 255"}));
  EXPECT_EQ(m->at("RetouchAreas").items, (std::vector<std::string>{""}));
  EXPECT_TRUE(is_set(m->at("RetouchAreas"), 0));
  const std::map<std::string, std::string> look{{"Amount", "1"}, {"Name", "Adobe Color"}};
  EXPECT_EQ(m->at("Look").kind, Value::Kind::Struct);
  EXPECT_EQ(m->at("Look").fields, look);
  EXPECT_EQ(m->at("Look2").fields, look);
  EXPECT_EQ(m->at("Look3").kind, Value::Kind::Struct);
  EXPECT_FALSE(first_value(*m, "Look"));
}

TEST(XmpProperties, CommentsCdataAndDefects) {
  auto m = props(elems(R"(<!-- <crs:Exposure2012>3</crs:Exposure2012> --><crs:Contrast2012><![CDATA[ 7&amp; ]]>)"
                       R"(</crs:Contrast2012>)"));
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->contains("Exposure2012"));
  EXPECT_EQ(m->at("Contrast2012").text, "7&amp;");

  EXPECT_FALSE(props(elems("<!-- open")));
  EXPECT_FALSE(props(elems("<crs:Exposure2012>1</crs:Exposure2012")));
  EXPECT_FALSE(props(elems("<crs:X a=b/>")));
  EXPECT_FALSE(props(R"(<rdf:RDF><rdf:Description crs:Exposure2012="1"></rdf:RDF>)"));
  EXPECT_FALSE(props(R"(<rdf:RDF><rdf:Description crs:Exposure2012="1"/>)"));
  EXPECT_FALSE(props(elems("<dc:title>no camera raw</dc:title>")));
  // An unknown Camera Raw property alone still makes a record, with nothing set.
  auto only = read_xmp(attrs(R"(crs:SomethingNew="1")"));
  ASSERT_TRUE(only);
  EXPECT_TRUE(only->sliders.empty());
  EXPECT_TRUE(only->has_settings);
  // A byte order mark changes nothing.
  EXPECT_EQ(props("\xEF\xBB\xBF" + attrs(R"(crs:Exposure2012="1")"))->at("Exposure2012").text, "1");
}

TEST(XmpValues, NumbersAndSetness) {
  struct Case {
    const char* text;
    std::optional<float> n;
  };
  const Case cases[] = {{"+0.50", 0.5f}, {" 25 ", 25.f}, {"1e2", 100.f}, {"-3", -3.f}, {"0,5", {}},  {"", {}},
                        {"nan", {}},     {"inf", {}},    {"1e60", {}},   {"++1", {}},  {".5", 0.5f}, {"0x10", {}}};
  for (const Case& c : cases) EXPECT_EQ(parse_number(c.text), c.n) << c.text;

  struct Set {
    const char* text;
    float def;
    bool set;
  };
  const Set sets[] = {{"0", 0, false}, {"25", 0, true},     {"100", 100, false}, {"110", 100, true},
                      {"", 0, false},  {"FaLsE", 0, false}, {"True", 0, true},   {"0.0000005", 0, false},
                      {"+", 0, false}, {"Custom", 0, true}};
  for (const Set& s : sets) EXPECT_EQ(is_set(Value{Value::Kind::Text, s.text, {}, {}}, s.def), s.set) << s.text;
  EXPECT_FALSE(is_set(Value{Value::Kind::List, {}, {}, {}}, 0));
}

LightroomSettings read(const std::string& attributes) {
  auto r = read_xmp(attrs(attributes));
  EXPECT_TRUE(r) << attributes;
  return r.value_or(LightroomSettings{});
}

using N = LightroomNotApplied;

TEST(LightroomMapping, SlidersStyleAndWhiteBalance) {
  auto s = read(R"(crs:Exposure2012="+1.20")");
  EXPECT_FLOAT_EQ(s.develop.exposure, 1.2f);
  EXPECT_EQ(s.sliders, (std::vector<std::string>{"exposure"}));
  EXPECT_TRUE(s.not_applied.empty());
  EXPECT_FALSE(s.crop);
  EXPECT_TRUE(s.has_settings);

  s = read(R"(crs:Exposure2012="7" crs:GrainFrequency="30" crs:PostCropVignetteStyle="2" crs:Contrast2012="x")");
  EXPECT_EQ(s.develop.exposure, 5.0f);
  EXPECT_EQ(s.develop.grain_roughness, 30.0f);
  EXPECT_EQ(s.develop.vignette_style, VignetteStyle::ColorPriority);
  EXPECT_EQ(s.sliders, (std::vector<std::string>{"exposure", "grainRoughness", "vignetteStyle"}));
  for (const char* style : {"0", "4", "2.5", "two"})
    EXPECT_TRUE(read(std::string(R"(crs:PostCropVignetteStyle=")") + style + "\"").sliders.empty()) << style;

  struct Wb {
    const char* attributes;
    std::vector<std::string> sliders;
    std::vector<N> groups;
    float temperature;
  };
  const Wb cases[] = {
      {R"(crs:WhiteBalance="aS ShOt" crs:Temperature="5000")", {"temperature", "tint"}, {}, 0},
      {R"(crs:WhiteBalance="Custom" crs:Temperature="5500" crs:Tint="+10")", {}, {N::WhiteBalance}, 0},
      {R"(crs:WhiteBalance="Custom" crs:IncrementalTemperature="15")", {"temperature"}, {}, 15},
      {R"(crs:Temperature="5500")", {}, {N::WhiteBalance}, 0},
  };
  for (const Wb& c : cases) {
    s = read(c.attributes);
    EXPECT_EQ(s.sliders, c.sliders) << c.attributes;
    EXPECT_EQ(s.not_applied, c.groups) << c.attributes;
    EXPECT_EQ(s.develop.temperature, c.temperature) << c.attributes;
  }
}

TEST(LightroomMapping, OldProcessGroupsAndProfile) {
  struct Case {
    const char* attributes;
    std::vector<N> groups;
  };
  const Case cases[] = {
      {R"(crs:Exposure="0.5" crs:ProcessVersion="5.7")", {N::OldProcess}},
      {R"(crs:Exposure="0.5" crs:ProcessVersion="6.7")", {}},
      {R"(crs:Exposure="0.5" crs:ProcessVersion="11.0")", {}},
      {R"(crs:Exposure="0.5")", {N::OldProcess}},
      {R"(crs:Exposure="0.5" crs:Exposure2012="0")", {}},
      {R"(crs:Sharpness="0")", {}},
      {R"(crs:Sharpness="25")", {N::Sharpening}},
      {R"(crs:PerspectiveScale="100")", {}},
      {R"(crs:PerspectiveScale="110")", {N::Transform}},
      {R"(crs:ConvertToGrayscale="True")", {N::BlackAndWhite}},
      {R"(crs:ConvertToGrayscale="False")", {}},
      {R"(crs:LensProfileEnable="1")", {N::LensCorrections}},
      {R"(crs:HueAdjustmentRed="+5")", {N::ColorMixer}},
      {R"(crs:HueAdjustmentRed="0")", {}},
      {R"(crs:CameraProfile="Adobe Standard")", {}},
      {R"(crs:CameraProfile="Camera Standard")", {N::Profile}},
      {R"(crs:ColorGradeMidtoneSat="10" crs:RedHue="4")", {N::ColorGrading, N::Calibration}},
      {R"(crs:LuminanceSmoothing="10" crs:WhiteBalance="Auto")", {N::WhiteBalance, N::NoiseReduction}},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.attributes).not_applied, c.groups) << c.attributes;

  auto doc = [](const std::string& body) { return read_xmp(elems(body))->not_applied; };
  EXPECT_EQ(doc(R"(<crs:CameraProfile>Adobe Standard</crs:CameraProfile><crs:Look><rdf:Description )"
                R"(crs:Name="Adobe Color"/></crs:Look>)"),
            std::vector<N>{});
  EXPECT_EQ(doc(R"(<crs:Look><rdf:Description crs:Name="Adobe Monochrome"/></crs:Look>)"), std::vector<N>{N::Profile});
  EXPECT_EQ(doc(R"(<crs:ToneCurvePV2012><rdf:Seq><rdf:li>0, 0</rdf:li><rdf:li>255, 255</rdf:li></rdf:Seq>)"
                R"(</crs:ToneCurvePV2012>)"),
            std::vector<N>{});
  EXPECT_EQ(doc(R"(<crs:ToneCurvePV2012><rdf:Seq><rdf:li>0, 0</rdf:li><rdf:li>128, 140</rdf:li></rdf:Seq>)"
                R"(</crs:ToneCurvePV2012>)"),
            std::vector<N>{N::ToneCurve});
  EXPECT_EQ(doc(R"(<crs:RetouchAreas><rdf:Seq><rdf:li>x</rdf:li></rdf:Seq></crs:RetouchAreas>)"
                R"(<crs:WhiteBalance>Daylight</crs:WhiteBalance>)"),
            (std::vector<N>{N::WhiteBalance, N::Masks}));
  EXPECT_EQ(doc(R"(<crs:MaskGroupBasedCorrections><rdf:Seq/></crs:MaskGroupBasedCorrections><crs:X>1</crs:X>)"),
            std::vector<N>{});
}

TEST(LightroomMapping, Crop) {
  auto s = read(R"(crs:HasCrop="True" crs:CropLeft="0.1" crs:CropRight="0.9" crs:CropTop="0.2" )"
                R"(crs:CropBottom="0.8" crs:CropAngle="3")");
  ASSERT_TRUE(s.develop.crop);
  EXPECT_TRUE(s.crop);
  EXPECT_NEAR(s.develop.crop->cx, 0.5, 1e-6);
  EXPECT_NEAR(s.develop.crop->cy, 0.5, 1e-6);
  EXPECT_NEAR(s.develop.crop->w, 0.8, 1e-6);
  EXPECT_NEAR(s.develop.crop->h, 0.6, 1e-6);
  EXPECT_EQ(s.develop.crop->angle, 3.0f);
  EXPECT_TRUE(s.sliders.empty());

  s = read(R"(crs:HasCrop="true" crs:CropLeft="0.1" crs:CropRight="1.00005" crs:CropTop="0" crs:CropBottom="1")");
  ASSERT_TRUE(s.develop.crop);
  EXPECT_EQ(s.develop.crop->angle, 0.0f);
  EXPECT_NEAR(s.develop.crop->w, 0.9, 1e-6);

  for (const char* refused :
       {R"(crs:HasCrop="True" crs:CropLeft="0.1" crs:CropRight="1.001" crs:CropTop="0" crs:CropBottom="1")",
        R"(crs:HasCrop="True" crs:CropLeft="0.1" crs:CropRight="0.9" crs:CropTop="0")",
        R"(crs:HasCrop="True" crs:CropLeft="0.9" crs:CropRight="0.1" crs:CropTop="0" crs:CropBottom="1")",
        R"(crs:HasCrop="maybe")", R"(crs:Exposure2012="1")"}) {
    s = read(refused);
    EXPECT_FALSE(s.crop) << refused;
    EXPECT_FALSE(s.develop.crop) << refused;
  }

  Develop photo;
  photo.exposure = 2;
  photo.crop = Crop{0.4f, 0.4f, 0.5f, 0.5f, 0, "3:2"};
  for (const char* clears : {R"(crs:HasCrop="False")", R"(crs:HasCrop="True" crs:CropLeft="0" crs:CropRight="1" )"
                                                       R"(crs:CropTop="0" crs:CropBottom="1")"}) {
    s = read(clears);
    EXPECT_TRUE(s.crop);
    EXPECT_FALSE(s.onto(photo).crop) << clears;
    EXPECT_EQ(s.onto(photo).exposure, 2.0f);
  }
  // The same geometry keeps the photo's crop and its aspect; another replaces it.
  s = read(R"(crs:HasCrop="True" crs:CropLeft="0.15" crs:CropRight="0.65" crs:CropTop="0.15" crs:CropBottom="0.65")");
  EXPECT_EQ(s.onto(photo).crop->aspect, "3:2");
  s = read(R"(crs:HasCrop="True" crs:CropLeft="0.15" crs:CropRight="0.66" crs:CropTop="0.15" crs:CropBottom="0.65")");
  EXPECT_FALSE(s.onto(photo).crop->aspect);
  EXPECT_NEAR(s.onto(photo).crop->w, 0.51, 1e-6);
  // No HasCrop: the photo keeps its crop; the sliders land, the LUT stays.
  photo.lut = LutRef{std::string(64, 'a'), 50};
  s = read(R"(crs:Exposure2012="-1")");
  const Develop after = s.onto(photo);
  EXPECT_EQ(after.crop, photo.crop);
  EXPECT_EQ(after.exposure, -1.0f);
  EXPECT_EQ(after.lut, photo.lut);
}

TEST(LightroomMapping, NameTypeAndHasSettings) {
  auto s = read("crs:Name=\"My&#9;&#10; Preset\" crs:PresetType=\"Normal\" crs:HasSettings=\"True\"");
  EXPECT_EQ(s.name, "My Preset");
  EXPECT_FALSE(s.preset_type);
  EXPECT_TRUE(s.has_settings);
  s = read(R"(crs:Name="   " crs:PresetType=" Look " crs:HasSettings="FALSE")");
  EXPECT_FALSE(s.name);
  EXPECT_EQ(s.preset_type, "Look");
  EXPECT_FALSE(s.has_settings);

  EXPECT_EQ(clean_name(std::string(100, 'a')), std::string(80, 'a'));
  EXPECT_EQ(clean_name(std::string(79, 'a') + "  b"), std::string(79, 'a'));
  EXPECT_EQ(clean_name("\xC2\xA0 Ünïcode\xE2\x80\x83name\x01x "), "Ünïcode name x");
  EXPECT_EQ(clean_name(std::string(79, 'a') + "\xC3\xA9\xC3\xA9"), std::string(79, 'a') + "\xC3\xA9");
}

TEST(LightroomMapping, NotAppliedJson) {
  const std::vector<N> groups{N::WhiteBalance, N::Masks};
  EXPECT_EQ(not_applied_json(groups).dump(), R"(["whiteBalance","masks"])");
  auto back = not_applied_from_json(json::Json::parse(R"(["effects"])"));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, std::vector<N>{N::Effects});
  EXPECT_FALSE(not_applied_from_json(json::Json::parse(R"(["nope"])")));
  EXPECT_EQ(normalized({N::Masks, N::WhiteBalance, N::Masks}), groups);
}

TEST(XmpFile, SizeLimitAndInvalidBytes) {
  const fs::path dir = fs::temp_directory_path() / ("bfx_xmp_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string doc = attrs("crs:Exposure2012=\"1\" crs:Name=\"caf\xE9\"");
  auto write = [&](const std::string& name, std::size_t size) {
    std::string bytes = doc;
    bytes.resize(size, ' ');
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  auto exact = read_xmp_file(write("exact.xmp", kMaxXmpBytes));
  ASSERT_TRUE(exact);
  ASSERT_TRUE(*exact);
  EXPECT_EQ((*exact)->name, "caf\xEF\xBF\xBD");
  auto over = read_xmp_file(write("over.xmp", kMaxXmpBytes + 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().user_message(), "larger than 16 MB, not a preset or sidecar");
  {
    i18n::ThreadLanguage id(i18n::Lang::Indonesian);
    EXPECT_EQ(read_xmp_file(dir / "over.xmp").error().user_message(),
              "lebih besar dari 16 MB, bukan preset atau sidecar");
  }
  auto missing = read_xmp_file(dir / "missing.xmp");
  ASSERT_FALSE(missing);
  EXPECT_EQ(code_name(code_of(missing.error())), "not_found");
  std::ofstream(dir / "plain.xmp") << "<a>no settings</a>";
  auto none = read_xmp_file(dir / "plain.xmp");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace bfx_core::develop::lightroom
