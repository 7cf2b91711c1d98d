/*
 * Encodes known texts to base64 and back, then checks that malformed text is refused instead of
 * decoded loosely.
 */
#include "core/util/base64.hpp"

#include <gtest/gtest.h>

using bfx_core::util::base64_decode;
using bfx_core::util::base64_encode;

TEST(Base64Test, RoundTripsAndRefusesBadText) {
  struct Case {
    std::string plain;
    std::string encoded;
  };
  const Case cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
                        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> bytes(c.plain.begin(), c.plain.end());
    EXPECT_EQ(base64_encode(bytes), c.encoded);
    auto back = base64_decode(c.encoded);
    ASSERT_TRUE(back) << c.encoded;
    EXPECT_EQ(*back, bytes);
  }
  // Zh== and Zm9= look well formed but are refused because the bits their last character leaves
  // unused are not zero.
  for (const char* bad :
       {"Zg=", "Z===", "Zg==Zg==", "Zm9v!A==", "=Zm9", "Zh==", "Zm9=", "Zm8\n", "Zm 8=", "Zm9v\nYg=="}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}
