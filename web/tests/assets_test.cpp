// The embedded front end: every file decompresses to its size, the pages name
// their hashed script and style sheet, and the one font file is the UI's.
#include "web/assets.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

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

// The UI's typeface is the one font file stored here; the booth families'
// TrueType faces are served from the compositor's copies.
TEST(WebAssetsTest, TheOneFontFileIsTheUiTypeface) {
  std::vector<std::string> fonts;
  for (const auto& asset : bfx_web::assets()) {
    const std::string path(asset.path);
    if (path.ends_with(".ttf") || path.ends_with(".woff2") || path.ends_with(".otf")) fonts.push_back(path);
  }
  ASSERT_EQ(fonts, std::vector<std::string>{"/assets/Montserrat-wght.woff2"});
  const bfx_web::Asset* ui = bfx_web::find_asset(fonts.front());
  EXPECT_EQ(ui->mime, "font/woff2");
  EXPECT_EQ(ui->text().substr(0, 4), "wOF2");
}

}  // namespace
