// The embedded front end: every file decompresses to its size, the pages name
// their hashed script and style sheet, and the fonts are all there.
#include "web/assets.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace {

TEST(WebAssetsTest, EveryFileDecompressesToItsSize) {
  ASSERT_FALSE(bfx_web::assets().empty());
  for (const auto& asset : bfx_web::assets()) {
    SCOPED_TRACE(std::string(asset.path));
    EXPECT_LT(asset.compressed.size(), asset.size + 64);  // stored compressed, not plain
    EXPECT_EQ(asset.text().size(), asset.size);
    EXPECT_EQ(asset.text().data(), asset.text().data());  // decompressed once, then kept
  }
}

TEST(WebAssetsTest, PagesNameTheirHashedScriptAndStyleSheet) {
  for (const char* page : {"/index.html", "/splash.html"}) {
    SCOPED_TRACE(page);
    const bfx_web::Asset* html = bfx_web::find_asset(page);
    ASSERT_NE(html, nullptr);
    EXPECT_EQ(html->mime, "text/html; charset=utf-8");
    const std::string text(html->text());
    const std::string stem = std::string(page).substr(1, std::string(page).find('.') - 1);
    for (const char* kind : {"js", "css"}) {
      std::smatch m;
      const std::regex named("assets/" + stem + "-[A-Z0-9]{8}\\." + kind);
      ASSERT_TRUE(std::regex_search(text, m, named)) << kind;
      const bfx_web::Asset* file = bfx_web::find_asset("/" + m.str());
      ASSERT_NE(file, nullptr) << m.str();
      EXPECT_GT(file->size, 100u);
    }
    EXPECT_NE(text.find("assets/context-menu.js"), std::string::npos);
    EXPECT_EQ(text.find("%SCRIPT%"), std::string::npos);
  }
  EXPECT_EQ(bfx_web::find_asset("/"), bfx_web::find_asset("/index.html"));
  EXPECT_EQ(bfx_web::find_asset("/nothing.js"), nullptr);
  EXPECT_NE(bfx_web::find_asset("/assets/bridge.js"), nullptr);
}

TEST(WebAssetsTest, TheFontFilesAreTrueTypeAndOneWoff2) {
  std::set<std::string> ttf;
  int woff2 = 0;
  for (const auto& asset : bfx_web::assets()) {
    const std::string path(asset.path);
    const std::string_view text = asset.text();
    if (path.ends_with(".ttf")) {
      ttf.insert(path);
      EXPECT_EQ(asset.mime, "font/ttf");
      // The TrueType version tag 0x00010000 opens every file.
      ASSERT_GE(text.size(), 4u);
      EXPECT_EQ(text.substr(0, 4), std::string_view("\0\1\0\0", 4)) << path;
    } else if (path.ends_with(".woff2")) {
      ++woff2;
      EXPECT_EQ(text.substr(0, 4), "wOF2") << path;
    }
  }
  EXPECT_EQ(ttf.size(), 28u);
  EXPECT_EQ(woff2, 1);
  for (const char* family : {"Poppins_800ExtraBold", "PlayfairDisplay_400Regular_Italic", "PinyonScript_400Regular",
                             "CormorantGaramond_400Regular_Italic", "DMSerifDisplay_400Regular_Italic"}) {
    EXPECT_TRUE(ttf.contains(std::string("/assets/") + family + ".ttf")) << family;
  }
}

}  // namespace
