// The pages' files as the window loads them: the booth families' TrueType
// faces come from the compositor's compiled-in copies, by file name only.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "app/gtk/gtk_host.hpp"
#include "core/booth/fonts/fonts.hpp"
#include "web/assets.hpp"

namespace embedded_pages_test {

namespace gtk = brimcott_framesift_lib::gtk;
namespace fonts = bfx_core::booth::fonts;

TEST(EmbeddedPagesTest, TheBoothFacesAreTheCompositorsCopies) {
  const gtk::PageSource pages = gtk::embedded_pages();
  std::size_t served_faces = 0;
  for (const fonts::Family& family : fonts::families()) {
    for (const fonts::Face& face : family.faces) {
      const std::string name(face.file.substr(face.file.rfind('/') + 1));
      const auto served = pages("/assets/" + name);
      ASSERT_TRUE(served) << name;
      EXPECT_EQ(served->mime, "font/ttf");
      // The very bytes the compositor draws with, not a second copy.
      EXPECT_EQ(static_cast<const void*>(served->bytes.data()), static_cast<const void*>(face.begin)) << name;
      EXPECT_EQ(served->bytes.size(), face.data().size()) << name;
      EXPECT_EQ(served->bytes.substr(0, 4), std::string_view("\0\1\0\0", 4)) << name;
      ++served_faces;
    }
  }
  EXPECT_EQ(served_faces, 79u);

  // Every TrueType file a style sheet of the pages names is there.
  int named = 0;
  const std::regex url("/assets/([A-Za-z0-9_]+\\.ttf)");
  for (const bfx_web::Asset& asset : bfx_web::assets()) {
    if (!asset.path.ends_with(".css")) continue;
    const std::string text(asset.text());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), url); it != std::sregex_iterator(); ++it) {
      EXPECT_TRUE(pages(it->str())) << it->str() << " in " << asset.path;
      ++named;
    }
  }
  EXPECT_GE(named, 2);

  for (const char* other : {"/assets/nothing.ttf", "/assets/.ttf", "/assets/dm-sans/500Medium/DMSans_500Medium.ttf",
                            "/DMSans_500Medium.ttf", "/assets/DMSans_500Medium.TTF", "/fonts/DMSans_500Medium.ttf"}) {
    EXPECT_FALSE(pages(other)) << other;
  }
  EXPECT_TRUE(pages("/assets/Montserrat-wght.woff2"));
}

}  // namespace embedded_pages_test
