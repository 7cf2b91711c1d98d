#include <gtest/gtest.h>

#include "core/booth/fuzz/harness.hpp"
#include "core/booth/reader.hpp"

namespace bfx_core::booth::fuzz {
namespace {

TEST(TemplateFuzzReplayTest, SeedsReadAndDamagedCopiesReturn) {
  const auto all_seeds = seeds();
  // The well-formed seeds read (the last two are the nesting cases).
  for (std::size_t i = 0; i + 3 < all_seeds.size(); ++i) {
    EXPECT_TRUE(tpl::read_template_text(all_seeds[i])) << all_seeds[i];
  }
  EXPECT_TRUE(tpl::read_template_list_text(all_seeds[all_seeds.size() - 3]));
  const auto inputs = corpus();
  ASSERT_GT(inputs.size(), 1000u);
  std::size_t refused = 0;
  for (const auto& input : inputs) {
    template_text(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    if (!tpl::read_template_text(input)) ++refused;
  }
  // Damage must mostly be refused, but never crash or hang the reader.
  EXPECT_GT(refused, inputs.size() / 2);
}

}  // namespace
}  // namespace bfx_core::booth::fuzz
