/*
 * Checks the photobooth settings record and the helpers that name and prepare an event's folder.
 * Settings tests start from a default BoothSettings, or from JSON read both as text and as a
 * parsed value, and compare whole records, written text or messages. Reading and validating are
 * tested apart: the reader takes numbers that validated() later refuses or clamps, and validated()
 * returns a new record and leaves its input alone. Tests of translated messages hold a Lang guard,
 * which sets the language for the current thread. Folder tests work on real files under a TempDir
 * that is removed when the test ends.
 */
#include "core/booth/event.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/booth/presets.hpp"
#include "core/booth/template.hpp"
#include "core/i18n.hpp"
#include "core/tests/processes.hpp"

namespace bfx_core::booth {
namespace event_test {

namespace fs = std::filesystem;

// Compared byte for byte with the writer's output, so key order, the lack of spaces and the
// explicit nulls all count. The adjacent raw strings join into one line of JSON.
constexpr std::string_view kDefaultText =
    R"({"template":"strip-3","templates":[],"shots":3,"countdown":3,"blinkCheck":"off",)"
    R"("source":{"kind":"webcam","deviceId":null,"deviceLabel":null},)"
    R"("output":{"mode":"save","printer":null,"copies":1},)"
    R"("download":{"enabled":false,"via":"wifi","wifiName":null,"wifiPassword":null},)"
    R"("drive":{"account":null,"place":null},"kiosk":false,"logoPath":null})";

// Reads through both entry points and expects equal records, so a caller tests the two readers at
// once. The checks are EXPECT because ASSERT can't be used in a function that returns a value. A
// failed read is reported here and yields a default record, so the caller goes on.
BoothSettings read(std::string_view text) {
  auto from_text = BoothSettings::from_json_text(text);
  // The streamed part runs only when the check fails, so error() isn't asked of a good result.
  EXPECT_TRUE(from_text) << text << ": " << from_text.error();
  // The parsed road gives the same record.
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed);
  auto from_value = BoothSettings::from_json(*parsed);
  EXPECT_TRUE(from_value) << text;
  if (from_text && from_value) {
    EXPECT_EQ(*from_text, *from_value) << text;
  }
  return from_text ? *from_text : BoothSettings{};
}

TEST(BoothSettingsJson, TheDefaultRecordWritesItsElevenKeysAndAnEmptyObjectReadsAsIt) {
  EXPECT_EQ(BoothSettings{}.to_json_text(), kDefaultText);
  // Absent keys take their defaults, so an empty object is a complete record.
  EXPECT_EQ(read("{}"), BoothSettings{});
  EXPECT_EQ(read(kDefaultText), BoothSettings{});
}

// Each input sets a few keys and the written text must hold the given fragment. The cases show
// that keys come out in a fixed order whatever order they came in, that a default place drops a
// stray id, and that an empty logo path stays "" and doesn't become null. Shots of 0 and a
// countdown of 255 are read without complaint, since the reader checks only the type; the ranges
// belong to validated().
TEST(BoothSettingsJson, RecordsReadAndWriteBack) {
  struct Case {
    std::string_view in;
    std::string_view out;  // the written record's differing tail, checked by substring
  };
  const Case cases[] = {
      {R"({"output":{"copies":2}})", R"("output":{"mode":"save","printer":null,"copies":2})"},
      {R"({"stray":[1,{"x":2}],"output":{"copies":1,"other":true}})",
       R"("output":{"mode":"save","printer":null,"copies":1})"},
      {R"({"source":{"path":" /hot ","timeoutSeconds":30,"kind":"hotFolder"}})",
       R"("source":{"kind":"hotFolder","path":" /hot ","timeoutSeconds":30})"},
      {R"({"source":{"kind":"camera","driver":"gphoto"}})",
       R"("source":{"kind":"camera","driver":"gphoto","cameraId":null,"model":null})"},
      {R"({"drive":{"place":{"kind":"default","id":"x"}}})", R"("drive":{"account":null,"place":{"kind":"default"}})"},
      {R"({"drive":{"place":null}})", R"("drive":{"account":null,"place":null})"},
      {R"({"drive":{"account":"a@b","place":{"eventFolder":true,"kind":"picked","id":"F1","name":"Ñame","link":""}}})",
       R"("drive":{"account":"a@b","place":{"kind":"picked","id":"F1","name":"Ñame","link":"","eventFolder":true}})"},
      {R"({"logoPath":""})", R"("logoPath":"")"},
      {R"({"shots":0,"countdown":255})", R"("shots":0,"countdown":255)"},
      {R"({"templates":["b","a"],"blinkCheck":"warn","kiosk":true})",
       R"("templates":["b","a"],"shots":3,"countdown":3,"blinkCheck":"warn")"},
      {R"({"download":{"via":"googleDrive","wifiName":"Q\"\\\n"}})",
       R"("download":{"enabled":false,"via":"googleDrive","wifiName":"Q\"\\\n","wifiPassword":null})"},
  };
  for (const auto& c : cases) {
    const BoothSettings s = read(c.in);
    const std::string written = s.to_json_text();
    EXPECT_NE(written.find(c.out), std::string::npos) << c.in << " wrote " << written;
    // Unknown keys are skipped on reading and not carried along, both at the top level ("stray")
    // and inside output ("other").
    EXPECT_EQ(written.find("stray"), std::string::npos);
    EXPECT_EQ(written.find("other"), std::string::npos);
    // What was written must read back as an equal record, which covers the fields the fragment
    // doesn't show.
    EXPECT_EQ(read(written), s) << written;
  }
}

// A refusal must come from the record reader with a message that names the problem. Numbers must
// be written as whole values from 0 to 255: 256, -1 and even 3.0 are refused. A null is refused
// for source, output and template, though fields such as printer or logoPath accept it. Variant
// names are case-sensitive, so "Warn" isn't "warn".
TEST(BoothSettingsJson, FaultyRecordsAreRefusedWithTheReadersMessage) {
  struct Case {
    std::string_view in;
    std::string_view message;  // a part of the message
  };
  const Case cases[] = {
      {R"({"source":{"kind":"hotFolder","path":"/hot"}})", "missing field `timeoutSeconds`"},
      {R"({"source":{"path":"/hot","timeoutSeconds":3}})", "missing field `kind`"},
      {R"({"source":{"kind":"usb"}})", "unknown variant `usb`, expected one of `webcam`, `hotFolder`, `camera`"},
      {R"({"drive":{"place":{"kind":"picked","id":"a","name":"b","link":""}}})", "missing field `eventFolder`"},
      {R"({"blinkCheck":"Warn"})", "unknown variant `Warn`"},
      {R"({"shots":256})", "expected u8"},
      {R"({"shots":-1})", "expected u8"},
      {R"({"shots":3.0})", "expected u8"},
      {R"({"source":null})", "invalid type: null"},
      {R"({"output":null})", "invalid type: null"},
      {R"({"template":null})", "invalid type: null"},
      {R"({"kiosk":1})", "expected a boolean"},
      {R"({"templates":["a",1]})", "expected a string"},
      {R"([])", "invalid type"},
  };
  for (const auto& c : cases) {
    auto parsed = json::parse(c.in);
    // Proves that the input is well-formed JSON, so the refusals below are about the record and
    // not the syntax. It also has to hold before parsed is dereferenced.
    ASSERT_TRUE(parsed) << c.in;
    // Both readers must refuse with the same expected fragment.
    for (const auto& result : {BoothSettings::from_json_text(c.in), BoothSettings::from_json(*parsed)}) {
      ASSERT_FALSE(result) << c.in;
      EXPECT_NE(result.error().find(c.message), std::string::npos) << c.in << ": " << result.error();
    }
  }
  // Only the text road can see a key given twice.
  for (std::string_view twice : {R"({"shots":1,"shots":2})", R"({"source":{"kind":"webcam","kind":"webcam"}})",
                                 R"({"output":{"copies":1,"copies":1}})"}) {
    // The repeated key is refused at the top level, inside output, and for the kind that selects
    // the source, even when both values are the same.
    auto result = BoothSettings::from_json_text(twice);
    ASSERT_FALSE(result) << twice;
    EXPECT_NE(result.error().find("duplicate field"), std::string::npos) << result.error();
  }
}

// Equality decides whether the round-trip and normalising tests mean anything, so it is checked by
// itself with records that differ in one respect.
TEST(BoothSettingsJson, EqualityCountsEveryFieldAndTheOrderOfTemplates) {
  BoothSettings a;
  a.templates = {"strip-3", "strip-4"};
  BoothSettings b;
  b.templates = {"strip-4", "strip-3"};
  EXPECT_NE(a, b);
  BoothSettings empty_logo;
  // An empty path is a value and differs from no path. Only validated() turns a blank one into
  // none.
  empty_logo.logo_path = "";
  EXPECT_NE(empty_logo, BoothSettings{});
  BoothSettings hot;
  hot.source.value = CaptureSource::HotFolder{"/x", 5};
  EXPECT_NE(hot, BoothSettings{});
  BoothDrive d1, d2;
  // No place chosen and the default place chosen are two different states.
  d1.place = DefaultPlace{};
  EXPECT_NE(d1, d2);
  d2.place = DefaultPlace{};
  EXPECT_EQ(d1, d2);
}

// Sets the language for this thread while the guard lives. The destructor clears the override and
// doesn't restore an earlier one, so an inner guard that ends first would leave the outer one
// without effect. A second guard in the same scope simply replaces the language from there on.
struct Lang {
  explicit Lang(i18n::Lang lang) { i18n::set_thread_override(lang); }
  ~Lang() { i18n::set_thread_override(std::nullopt); }
};

// Gives a fixed text for a record that passed, so a case that should have been refused shows up as
// a plain mismatch and error() isn't read from a good result.
std::string refusal(const Result<BoothSettings>& r) { return r ? std::string("(passed)") : r.error().text(); }

// Each edit breaks a default record and the message must match exactly in both languages. Where
// several rules are broken the order of checks shows: with nine shots, a countdown of 11 and the
// template "x", the template is the one reported. Template names aren't trimmed, so " strip-3" is
// unknown.
TEST(BoothSettingsValidation, TheFirstBrokenRuleIsRefusedInBothLanguages) {
  using Edit = std::function<void(BoothSettings&)>;
  struct Case {
    Edit edit;
    std::string english;
    std::string indonesian;
  };
  const Case cases[] = {
      {[](BoothSettings& s) { s.template_id = " strip-3"; }, "unknown template “ strip-3”",
       "template “ strip-3” tidak dikenal"},
      {[](BoothSettings& s) { s.shots = 0; }, "photos per session must be 1–4", "jumlah foto per sesi harus 1–4"},
      {[](BoothSettings& s) { s.shots = 5; }, "photos per session must be 1–4", "jumlah foto per sesi harus 1–4"},
      {[](BoothSettings& s) { s.countdown = 11; }, "the countdown must be 0–10 seconds",
       "hitung mundur harus 0–10 detik"},
      {[](BoothSettings& s) { s.shots = 9, s.countdown = 11, s.template_id = "x"; }, "unknown template “x”",
       "template “x” tidak dikenal"},
      {[](BoothSettings& s) {
         s.templates = {"strip-4", "nope"};
       },
       "unknown template “nope”", "template “nope” tidak dikenal"},
      {[&](BoothSettings& s) {
         // Eight names are listed here, four plain and four custom ones ending in a to d. The
         // chosen template is still the default strip-3, which isn't among them. It counts as a
         // choice too, which makes nine and breaks the limit of eight.
         s.templates = {"strip-4", "4r-single", "4r-3up", "4r-grid"};
         for (char c = 'a'; c < 'e'; ++c)
           s.templates.push_back("custom-0f8fad5b-d9cb-469f-a165-70867728950" + std::string(1, c));
       },
       "guests can choose from at most 8 templates", "tamu dapat memilih paling banyak 8 template"},
      {[](BoothSettings& s) {
         // A path of spaces only counts as no path.
         s.source.value = CaptureSource::HotFolder{"  ", 30};
       },
       "choose the hot folder", "pilih hot folder"},
      {[](BoothSettings& s) {
         // A relative path gets the same refusal as a missing one.
         s.source.value = CaptureSource::HotFolder{"hot", 30};
       },
       "choose the hot folder", "pilih hot folder"},
      {[](BoothSettings& s) {
         s.source.value = CaptureSource::Camera{" ", {}, {}};
       },
       "choose the camera", "pilih kamera"},
      {[](BoothSettings& s) { s.output.mode = OutputMode::Print, s.output.printer = "   "; },
       "choose a printer, or save print files only", "pilih printer, atau simpan file cetak saja"},
      {[](BoothSettings& s) { s.download.wifi_name = std::string(33, 'w'); }, "a Wi-Fi name is at most 32 characters",
       "nama Wi-Fi paling banyak 32 karakter"},
      {[](BoothSettings& s) {
         // The optional needs a value before the loop can append through it. The limit is measured
         // in UTF-8 bytes: eleven euro signs take 33 and are refused, while 32 plain letters pass
         // in the next test.
         s.download.wifi_name = "";
         for (int i = 0; i < 11; ++i) *s.download.wifi_name += "\u20ac";  // 11 characters, 33 bytes
       },
       "a Wi-Fi name is at most 32 characters", "nama Wi-Fi paling banyak 32 karakter"},
      {[](BoothSettings& s) { s.download.wifi_name = "Booth", s.download.wifi_password = std::string(65, 'p'); },
       "a Wi-Fi password is at most 64 characters", "kata sandi Wi-Fi paling banyak 64 karakter"},
      {[](BoothSettings& s) { s.drive.account = "nobody"; }, "Choose one of the Google accounts connected.",
       "Pilih salah satu akun Google yang terhubung."},
      {[](BoothSettings& s) {
         // The dot makes the id unacceptable; "A-b_9" passes in the next test.
         s.drive.place = PickedPlace{"a.b", "Folder", "", false};
       },
       "That Google Drive folder can't be used.", "Folder Google Drive itu tidak dapat dipakai."},
      {[](BoothSettings& s) {
         // One more than the 200 characters an id may have.
         s.drive.place = PickedPlace{std::string(201, 'a'), "Folder", "", false};
       },
       "That Google Drive folder can't be used.", "Folder Google Drive itu tidak dapat dipakai."},
      {[](BoothSettings& s) {
         s.drive.place = PickedPlace{"abc", "   ", "", false};
       },
       "That Google Drive folder can't be used.", "Folder Google Drive itu tidak dapat dipakai."},
      {[](BoothSettings& s) {
         // A link that isn't empty has to begin with kDriveLinkPrefix; plain http doesn't.
         s.drive.place = PickedPlace{"abc", "F", "http://drive.google.com/x", false};
       },
       "That Google Drive folder can't be used.", "Folder Google Drive itu tidak dapat dipakai."},
  };
  for (const auto& c : cases) {
    BoothSettings s;
    c.edit(s);
    // Kept to show below that a refused validation changes nothing in the record it was called on.
    const BoothSettings before = s;
    {
      // The guard covers both the validation and the reading of its text, and its block ends
      // before the Indonesian guard starts.
      Lang en(i18n::Lang::English);
      auto r = s.validated();
      EXPECT_EQ(refusal(r), c.english);
      if (!r) {
        EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
      }
    }
    {
      Lang id(i18n::Lang::Indonesian);
      EXPECT_EQ(refusal(s.validated()), c.indonesian);
    }
    EXPECT_EQ(s, before);
  }
}

// Each want starts from a default record as well, so a field it doesn't set must come out at its
// default. An empty want, as for a blank logo path, means the edit is normalised away entirely.
TEST(BoothSettingsValidation, AcceptedRecordsAreNormalised) {
  using Edit = std::function<void(BoothSettings&)>;
  struct Case {
    Edit edit;
    Edit want;
  };
  // Declared before the cases because two of the lambdas capture it by reference.
  const std::string c1 = "custom-0f8fad5b-d9cb-469f-a165-70867728950e";
  // A list holding only the chosen template says nothing new and becomes empty. A password is
  // dropped when the Wi-Fi name is blank, and copies are brought into 1 to 10, so 0 gives 1 and 25
  // gives 10. The logo path is the exception to trimming: " /logo.png" keeps its space.
  const Case cases[] = {
      {[](BoothSettings& s) { s.templates = {"strip-3"}; }, [](BoothSettings& s) { s.templates = {}; }},
      {[](BoothSettings& s) {
         // The chosen template is missing from the list, so it is put in front, and the second
         // strip-4 is dropped. When the chosen one is already listed, as in the next case, the
         // order stays as given.
         s.template_id = "4r-grid", s.templates = {"strip-4", "strip-3", "strip-4"};
       },
       [](BoothSettings& s) {
         s.template_id = "4r-grid", s.templates = {"4r-grid", "strip-4", "strip-3"};
       }},
      {[&](BoothSettings& s) { s.templates = {"strip-4", "4r-single", "strip-3", "4r-3up", "4r-grid", c1}; },
       [&](BoothSettings& s) { s.templates = {"strip-4", "4r-single", "strip-3", "4r-3up", "4r-grid", c1}; }},
      {[](BoothSettings& s) { s.countdown = 0, s.shots = 4; }, [](BoothSettings& s) { s.countdown = 0, s.shots = 4; }},
      {[](BoothSettings& s) {
         // The ends are trimmed but the space inside the path stays. The timeout is brought into 5
         // to 600 seconds rather than refused: 0 gives 5 here and 3600 gives 600 in the next case.
         s.source.value = CaptureSource::HotFolder{"  /hot folder \t", 0};
       },
       [](BoothSettings& s) {
         s.source.value = CaptureSource::HotFolder{"/hot folder", 5};
       }},
      {[](BoothSettings& s) {
         s.source.value = CaptureSource::HotFolder{"/h", 3600};
       },
       [](BoothSettings& s) {
         s.source.value = CaptureSource::HotFolder{"/h", 600};
       }},
      {[](BoothSettings& s) {
         // A blank device id becomes none. The label is trimmed first and then cut from 250
         // letters to 200, so the leading space doesn't take one of the places.
         s.source.value = CaptureSource::Webcam{" ", " " + std::string(250, 'L')};
       },
       [](BoothSettings& s) {
         s.source.value = CaptureSource::Webcam{{}, std::string(200, 'L')};
       }},
      {[](BoothSettings& s) {
         s.source.value = CaptureSource::Camera{" gphoto ", "", " Nikon "};
       },
       [](BoothSettings& s) {
         s.source.value = CaptureSource::Camera{"gphoto", {}, "Nikon"};
       }},
      {[](BoothSettings& s) { s.output.copies = 0; }, [](BoothSettings& s) { s.output.copies = 1; }},
      {[](BoothSettings& s) { s.output.copies = 25, s.output.mode = OutputMode::Print, s.output.printer = " P "; },
       [](BoothSettings& s) { s.output.copies = 10, s.output.mode = OutputMode::Print, s.output.printer = "P"; }},
      {[](BoothSettings& s) { s.logo_path = "  "; }, [](BoothSettings&) {}},
      {[](BoothSettings& s) { s.logo_path = " /logo.png"; }, [](BoothSettings& s) { s.logo_path = " /logo.png"; }},
      {[](BoothSettings& s) {
         s.download.wifi_name = std::string(32, 'w'), s.download.wifi_password = std::string(64, 'p');
       },
       [](BoothSettings& s) {
         s.download.wifi_name = std::string(32, 'w'), s.download.wifi_password = std::string(64, 'p');
       }},
      {[](BoothSettings& s) { s.download.wifi_name = " ", s.download.wifi_password = "secret"; },
       [](BoothSettings&) {}},
      {[](BoothSettings& s) { s.download.wifi_name = "N", s.download.wifi_password = ""; },
       [](BoothSettings& s) { s.download.wifi_name = "N"; }},
      {[](BoothSettings& s) { s.drive.account = " ana@example.com ", s.drive.place = DefaultPlace{}; },
       [](BoothSettings& s) { s.drive.account = "ana@example.com", s.drive.place = DefaultPlace{}; }},
      {[](BoothSettings& s) {
         // A blank account becomes none, and a picked place is accepted without an account. The
         // folder's name is trimmed; its id and link are kept as they are.
         s.drive.account = " ", s.drive.place = PickedPlace{"A-b_9", " F ", std::string(kDriveLinkPrefix) + "x", true};
       },
       [](BoothSettings& s) {
         s.drive.place = PickedPlace{"A-b_9", "F", std::string(kDriveLinkPrefix) + "x", true};
       }},
  };
  for (const auto& c : cases) {
    BoothSettings in, want;
    c.edit(in);
    c.want(want);
    auto got = in.validated();
    // Stops the test on a refusal, because the next line dereferences the result.
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, want) << got->to_json_text();
  }
}

// Builds a template with only the canvas, in millimetres, and the print layout set, which is what
// the paper check is tested with.
tpl::Template sized(float w, float h, tpl::PrintLayout print = tpl::PrintLayout::Single) {
  tpl::Template t;
  t.canvas = {w, h, 300};
  t.print = print;
  return t;
}

// Paper is 4 × 6 in (101.6 × 152.4 mm) or 5 × 7 in (127 × 177.8 mm), either way round. A 50.8 mm
// strip passes only as a StripPair, since two side by side make 101.6 mm; the same canvas printed
// singly is refused. Small differences are allowed: 101 × 152 is within a millimetre of the paper
// and passes, 100 × 150 is not and fails.
TEST(BoothSettingsValidation, APrintingEventNeedsATemplateOfPaperSize) {
  struct Case {
    tpl::Template t;
    bool passes;
  };
  const Case cases[] = {
      {sized(152.4f, 101.6f), true},
      {sized(101.6f, 152.4f), true},
      {sized(50.8f, 152.4f, tpl::PrintLayout::StripPair), true},
      {sized(50.8f, 152.4f), false},
      {sized(101, 152), true},
      {sized(100, 150), false},
      {sized(127, 177.8f), true},
      {sized(177.8f, 127), true},
  };
  BoothSettings printing;
  printing.output.mode = OutputMode::Print;
  for (const auto& c : cases) {
    EXPECT_EQ(printing.check_template(c.t).has_value(), c.passes) << c.t.canvas.width_mm << "x" << c.t.canvas.height_mm;
    // The default output mode is save, which puts no limit on the template's size.
    EXPECT_TRUE(BoothSettings{}.check_template(c.t));
  }
  Lang en(i18n::Lang::English);
  // The message shows whole millimetres, rounded to the nearest: 100.4 gives 100 and 149.6 gives
  // 150.
  auto r = printing.check_template(sized(100.4f, 149.6f));
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().text(),
      "The template is 100 × 150 mm; the booth prints on 4 × 6 in and 5 × 7 in paper. Choose another template, or "
      "save print files only.");
  // Replaces the English override for the rest of the test. Here 50.8 is shown as 51 and 152.4 as
  // 152.
  Lang id(i18n::Lang::Indonesian);
  EXPECT_EQ(printing.check_template(sized(50.8f, 152.4f)).error().text(),
            "Template berukuran 51 × 152 mm; photobooth mencetak di kertas 4 × 6 in dan 5 × 7 in. Pilih template lain, "
            "atau simpan file cetak saja.");
}

// Both functions return the trimmed text, and the limit on a name applies to what is left after
// trimming.
TEST(BoothEventNames, NamesAndDatesAreCheckedAndNormalised) {
  Lang en(i18n::Lang::English);
  EXPECT_EQ(validate_name("  Garden Party: Day 1 ").value(), "Garden Party: Day 1");
  EXPECT_EQ(validate_name(std::string(120, 'n')).value(), std::string(120, 'n'));
  std::string long_name;
  // Each é takes two bytes, so 120 of them are 240 bytes and still pass. This limit counts
  // characters, unlike the one on the Wi-Fi name.
  for (int i = 0; i < 120; ++i) long_name += "é";
  EXPECT_TRUE(validate_name(long_name));
  EXPECT_EQ(validate_name(long_name + "é").error().text(), "the event name is longer than 120 characters");
  EXPECT_EQ(validate_name(" \t ").error().text(), "the event needs a name");
  // Control characters inside the name (the ends are trimmed).
  const std::pair<std::string, std::string> controls[] = {
      {"Garden\tParty", "the event name cannot contain “\\t”"},
      {"Garden\nParty", "the event name cannot contain “\\n”"},
      {std::string("Garden\0Party", 12), "the event name cannot contain “\\u{0}”"},
      {"Garden\x1bParty", "the event name cannot contain “\\u{1b}”"},
  };
  // The message shows the character in escaped form, so an unseen one can be recognised. The name
  // with a NUL is built with its length, 12, because the text would otherwise end at "Garden".
  for (const auto& [name, message] : controls) {
    auto refused = validate_name(name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().text(), message);
    EXPECT_TRUE(refused.error().is(bfx_core::ErrorKind::InvalidInput));
  }
  // Trimming comes before the search for control characters, so a tab or line break at the ends
  // does no harm.
  EXPECT_EQ(validate_name("\tGarden Party\n").value(), "Garden Party");
  EXPECT_EQ(validate_date(" 2025-03-05 ").value(), "2025-03-05");
  // Single digits are accepted and padded, so the stored date has one form.
  EXPECT_EQ(validate_date("2025-3-5").value(), "2025-03-05");
  // The message quotes the trimmed text, without the leading space.
  EXPECT_EQ(validate_date(" 05/03/2025").error().text(), "“05/03/2025” is not a date (YYYY-MM-DD)");
  // The form alone isn't enough: the day must exist in the calendar, so 30 February is refused
  // while 29 February 2024, a leap day, passes below.
  for (std::string_view bad : {"2025-02-30", "2025-13-01", "2025-03-05x", "", "2025--05", "+2025-03-05"}) {
    EXPECT_FALSE(validate_date(bad)) << bad;
  }
  EXPECT_TRUE(validate_date("2024-02-29"));
  Lang id(i18n::Lang::Indonesian);
  EXPECT_EQ(validate_name("").error().text(), "acara memerlukan nama");
  EXPECT_EQ(validate_name(long_name + "x").error().text(), "nama acara lebih dari 120 karakter");
  EXPECT_EQ(validate_name("Garden\tParty").error().text(), "nama acara tidak boleh berisi “\\t”");
  EXPECT_EQ(validate_date("x").error().text(), "“x” bukan tanggal (YYYY-MM-DD)");
}

TEST(BoothEventNames, FreeTextBecomesOneSafeName) {
  // Forbidden and control characters each become one dash, then spaces and dots are taken off both
  // ends, and a name with nothing left becomes "Event". A leading tab turns into a dash and isn't
  // trimmed away. The two bytes c2 85 are one control character and give one dash. That literal is
  // split because the B of "Budi" is a hex digit and would be read as part of the escape.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a/b:c", "a-b-c"},
      {"...hidden...", "hidden"},
      {"\tx", "-x"},
      {"   ", "Event"},
      {"...", "Event"},
      {" . x . ", "x"},
      {"Garden Party: Day 1", "Garden Party- Day 1"},
      {"a*?\"<>|\\b", "a-------b"},
      {"Ana\xc2\x85"
       "Budi",
       "Ana-Budi"},
      {"Café ☕", "Café ☕"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(folder_safe(in), want) << in;
  EXPECT_EQ(default_folder("/Volumes/Events", "2025-03-05", "Garden Party: Day 1"),
            fs::path("/Volumes/Events/2025-03-05 Garden Party- Day 1"));
}

// A folder entry may take at most 255 bytes, so the 120 characters that validate_name allows can
// still be too long. The cut must not fall inside a UTF-8 sequence.
TEST(BoothEventNames, NamesAreCutAtACharacterBoundaryToFitOneFolderEntry) {
  std::string long_name;
  for (int i = 0; i < 120; ++i) long_name += "\xf0\x9f\x93\xb7";  // a four-byte camera, 480 bytes
  const fs::path folder = default_folder("/b", "2025-03-05", long_name);
  const std::string component = folder.filename().native();
  EXPECT_LE(component.size(), 255u);
  // The date and its space take 11 bytes, which leaves 244, exactly 61 characters of four bytes.
  EXPECT_EQ(component.size(), 11u + 4u * 61u);  // "2025-03-05 " and 61 whole characters
  EXPECT_TRUE(component.starts_with("2025-03-05 \xf0\x9f\x93\xb7"));
  EXPECT_EQ((component.size() - 11) % 4, 0u);
  // The suffix is kept whole and the name gives way. Its 9 bytes leave 246, which holds 61 whole
  // characters, and the two spare bytes stay unused.
  const std::string fitted = fit_name(long_name, " (12).jpg");
  EXPECT_LE(fitted.size(), 255u);
  EXPECT_TRUE(fitted.ends_with("\xf0\x9f\x93\xb7 (12).jpg"));
  EXPECT_EQ(fit_name("Party", " (2)"), "Party (2)");
  EXPECT_EQ(default_folder("/b", "2025-03-05", "Party"), fs::path("/b/2025-03-05 Party"));
}

// Text that isn't exactly a date comes back unchanged. Unlike validate_date, long_date doesn't
// trim, so a leading space is enough for that.
TEST(BoothEventNames, LongDatesInBothLanguages) {
  {
    Lang en(i18n::Lang::English);
    EXPECT_EQ(long_date("2025-03-05"), "5 March 2025");
    EXPECT_EQ(long_date("2025-12-31"), "31 December 2025");
    EXPECT_EQ(long_date(" 2025-03-05"), " 2025-03-05");
    EXPECT_EQ(long_date("someday"), "someday");
  }
  Lang id(i18n::Lang::Indonesian);
  EXPECT_EQ(long_date("2025-03-05"), "5 Maret 2025");
  EXPECT_EQ(long_date("2025-08-17"), "17 Agustus 2025");
}

struct TempDir {
  fs::path path;
  TempDir() {
    // The process id keeps test runs at the same time apart, and the object's address keeps two
    // live TempDirs in one process apart.
    path = fs::temp_directory_path() / ("bfx-event-test-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(path);
  }
  ~TempDir() {
    // With an error code remove_all reports a failure instead of throwing, which a destructor
    // mustn't do.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Reads in binary so that the bytes are compared as stored. A file that can't be opened gives an
// empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A partial copy carries its writer's process id in its name, as in ".0001.jpg.<pid>-2.bfx-part".
// prepare_folder removes those whose process has ended, in the event folder itself and in its
// three subfolders.
TEST(BoothEventFolders, PreparingSweepsWhatKilledWritersLeft) {
  TempDir dir;
  const fs::path event = dir.path / "2025-03-05 Party";
  const std::string dead = std::to_string(bfx_test::ended_pid());
  const std::string live = std::to_string(::getpid());
  const fs::path copies[] = {event / "originals" / (".0001-1_BIG.JPG." + dead + "-1.bfx-part"),
                             event / "composites" / (".0001.jpg." + dead + "-2.bfx-part"),
                             event / "prints" / (".0001.jpg." + dead + "-3.bfx-part"),
                             event / (".notes.txt." + dead + "-4.bfx-part")};
  for (const fs::path& p : copies) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // sweep.
    std::ofstream(p) << "part";
  }
  // This copy names the running test process, so it counts as still being written and must
  // survive. The loop above has already made the originals folder.
  const fs::path writing = event / "originals" / (".0002-1.JPG." + live + "-5.bfx-part");
  std::ofstream(writing) << "part";
  ASSERT_TRUE(prepare_folder(event));
  for (const fs::path& p : copies) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(writing));
}

// Preparing may be run again on a folder in use: it fills in what is missing and doesn't rewrite a
// marker that is there.
TEST(BoothEventFolders, PrepareFolderMakesTheTreeOnceAndKeepsAnExistingMarker) {
  TempDir dir;
  const fs::path event = dir.path / "2025-03-05 Garden Party- Day 1";
  ASSERT_TRUE(prepare_folder(event));
  for (const char* sub : {"originals", "composites", "prints"}) EXPECT_TRUE(fs::is_directory(event / sub)) << sub;
  const fs::path marker = event / "prints" / ".brimcott-export";
  EXPECT_EQ(slurp(marker), "Movra photobooth print sheets\n");
  EXPECT_EQ(fs::file_size(marker), 30u);
  { std::ofstream(marker, std::ios::trunc) << "kept"; }
  ASSERT_TRUE(prepare_folder(event));
  EXPECT_EQ(slurp(marker), "kept");
  // A link standing as the marker is left alone, never written through.
  fs::remove(marker);
  // The link points to a file that doesn't exist, so writing through it would create "outside".
  // exists() follows links and would then find that file.
  fs::create_symlink(dir.path / "outside", marker);
  ASSERT_TRUE(prepare_folder(event));
  EXPECT_FALSE(fs::exists(dir.path / "outside"));

  Lang en(i18n::Lang::English);
  // Relative and empty paths are refused, so an event can't land in whatever the current directory
  // is.
  EXPECT_EQ(prepare_folder("relative/event").error().text(), "'relative/event' is not an absolute path");
  EXPECT_EQ(prepare_folder("").error().text(), "'' is not an absolute path");
  // A file where a subfolder belongs fails with an error naming it.
  const fs::path blocked = dir.path / "blocked";
  fs::create_directories(blocked);
  std::ofstream(blocked / "composites") << "x";
  auto r = prepare_folder(blocked);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("composites"), std::string::npos) << r.error().to_string();
  // The subfolder before the blocked one was made and stays: a failure part way through isn't
  // undone.
  EXPECT_TRUE(fs::is_directory(blocked / "originals"));
}

// The answer doesn't depend on the order of the arguments, and a folder overlaps itself. Comparing
// by component matters because "/x/ab" begins with the text "/x/a" without lying inside it.
TEST(BoothEventFolders, OverlapsComparesWholeComponentsAndResolvesLinks) {
  TempDir dir;
  fs::create_directories(dir.path / "event" / "hot");
  fs::create_directories(dir.path / "ab");
  fs::create_directory_symlink(dir.path / "event", dir.path / "alias");
  EXPECT_TRUE(overlaps(dir.path / "event", dir.path / "event" / "hot"));
  EXPECT_TRUE(overlaps(dir.path / "event" / "hot", dir.path / "event"));
  EXPECT_TRUE(overlaps(dir.path / "event", dir.path / "event"));
  // The link "alias" leads to "event", so the two paths share a folder although their texts
  // differ.
  EXPECT_TRUE(overlaps(dir.path / "alias" / "hot", dir.path / "event"));
  EXPECT_FALSE(overlaps(dir.path / "ab", dir.path / "a"));
  EXPECT_FALSE(overlaps("/x/ab", "/x/a"));
  // Paths that don't exist are still compared, by their components.
  EXPECT_TRUE(overlaps("/nowhere/x", "/nowhere/x/y"));
  EXPECT_FALSE(overlaps(dir.path / "event", dir.path / "ab"));
}

}  // namespace event_test
}  // namespace bfx_core::booth
