// File names of rendered copies: templates, their faults in both languages,
// and the sanitising rule.
#include "core/export/naming.hpp"

#include <gtest/gtest.h>

#include "core/i18n.hpp"

namespace naming = bfx_core::exports::naming;

namespace {

// Date and time are fixed, so cases differ only in file name, project, sequence number and total.
naming::NameParts parts(std::string file, std::string project, std::uint64_t seq, std::uint64_t total) {
  return {"2024-05-17", "101500", std::move(file), std::move(project), seq, total};
}

TEST(ExportNaming, TemplatesFillTheirTokens) {
  const naming::FileNaming tpl{naming::NamingMode::Template, "{project}_{seq}"};
  // The sequence number has at least three digits and grows with the total: 7 of 250 is 007, 7 of
  // 1500 is 0007. Only the last extension is dropped, so archive.tar.gz keeps archive.tar. A
  // template that is faulty or leaves nothing usable falls back to the original name, and an
  // original that leaves nothing becomes "photo". In Original mode the template is not consulted,
  // even a broken one.
  struct Case {
    naming::FileNaming naming;
    naming::NameParts parts;
    std::string ext, want;
  } cases[] = {
      {tpl, parts("IMG_1.CR3", "Wedding", 7, 250), "jpg", "Wedding_007.jpg"},
      {tpl, parts("IMG_1.CR3", "Wedding", 7, 1500), "jpg", "Wedding_0007.jpg"},
      {tpl, parts("IMG_1.CR3", "A/B: C?", 1, 3), "jpg", "A-B- C-_001.jpg"},
      {tpl, parts("IMG_1.CR3", "W", 1, 0), "png", "W_001.png"},
      {{naming::NamingMode::Template, "{original}"}, parts("IMG_0001.CR3", "W", 1, 1), "jpg", "IMG_0001.jpg"},
      {{naming::NamingMode::Template, "{original}"}, parts("archive.tar.gz", "W", 1, 1), "tif", "archive.tar.tif"},
      {{naming::NamingMode::Template, "{original}"}, parts(".hidden", "W", 1, 1), "jpg", "hidden.jpg"},
      {{naming::NamingMode::Template, "{date}_{time}"}, parts("a.jpg", "W", 1, 1), "jpg", "2024-05-17_101500.jpg"},
      {{naming::NamingMode::Template, "..."}, parts("x.jpg", "W", 1, 1), "jpg", "x.jpg"},
      {{naming::NamingMode::Template, "   "}, parts("x.jpg", "W", 1, 1), "jpg", "x.jpg"},
      {{naming::NamingMode::Template, "{bad"}, parts("x.jpg", "W", 1, 1), "jpg", "x.jpg"},
      {{naming::NamingMode::Original, "{bad"}, parts("x.jpg", "W", 1, 1), "jpg", "x.jpg"},
      {{naming::NamingMode::Original, ""}, parts("...", "W", 1, 1), "jpg", "photo.jpg"},
      // A direction control would make the name display as another (".exe").
      {{naming::NamingMode::Template, "{original}\u202egpj.exe"},
       parts("IMG_1.CR3", "W", 1, 1),
       "jpg",
       "IMG_1-gpj.exe.jpg"},
      {{naming::NamingMode::Original, ""}, parts("IMG\u2066_1.CR3", "W", 1, 1), "jpg", "IMG-_1.jpg"},
  };
  for (const Case& c : cases) EXPECT_EQ(naming::file_name(c.naming, c.parts, c.ext), c.want) << c.naming.template_text;
}

// A template without fault gives no text, and otherwise only the first fault is reported. Tokens
// must match exactly: capitals or inner spaces make them unknown. A token runs from its opening
// brace to the next closing one, so "{{seq}}" is reported as "{{seq}".
TEST(ExportNaming, TemplateFaultsAreNamedFromTheLeft) {
  struct Case {
    std::string text;
    std::optional<std::string> problem;
  } cases[] = {
      {"{project}_{seq}", std::nullopt},
      {"{Seq}", "Unknown name part \u201c{Seq}\u201d. Use {original}, {seq}, {date}, {time} or {project}."},
      {"{ seq }", "Unknown name part \u201c{ seq }\u201d. Use {original}, {seq}, {date}, {time} or {project}."},
      {"{{seq}}", "Unknown name part \u201c{{seq}\u201d. Use {original}, {seq}, {date}, {time} or {project}."},
      {"a}b", "A \u201c}\u201d has no matching \u201c{\u201d."},
      {"a{seq", "A \u201c{\u201d is not closed with \u201c}\u201d."},
      {"   ", "Enter a file name template."},
      {std::string(121, 'a'), "Use at most 120 characters."},
  };
  for (const Case& c : cases) EXPECT_EQ(naming::template_problem(c.text), c.problem) << c.text;
  // The language is switched after the loop because the texts expected there are English.
  bfx_core::i18n::ThreadLanguage indonesian(bfx_core::i18n::Lang::Indonesian);
  EXPECT_EQ(naming::template_problem("{name}"),
            "Bagian nama \u201c{name}\u201d tidak dikenal. Gunakan {original}, {seq}, {date}, {time}, atau {project}.");
}

// Each forbidden character becomes one dash, so six in a row give six dashes, and a direction
// control of several bytes still gives one. Dots and spaces are trimmed from the ends, while
// accents and emoji stay. The result can be empty, as for "...", so callers need a fallback name.
TEST(ExportNaming, SanitizeMakesAnyTextANameSafeToUse) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  .report.  ", "report"},
      {"a\tb", "a-b"},
      {"A/B: C?", "A-B- C-"},
      {"a\"*<>|\\b", "a------b"},
      {"\u00e9t\u00e9 \U0001F600", "\u00e9t\u00e9 \U0001F600"},
      {"...", ""},
      {"a\u202a\u202e\u2066\u2069b", "a----b"},
  };
  for (const Case& c : cases) EXPECT_EQ(naming::sanitize(c.in), c.out) << c.in;
  EXPECT_EQ(naming::sanitize(std::string(200, 'n')).size(), 180u);
  // Spaces left at the new end by the cut go too.
  std::string cut(178, 'x');
  cut += "  y";
  EXPECT_EQ(naming::sanitize(cut), std::string(178, 'x'));
}

}  // namespace
