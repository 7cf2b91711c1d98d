// One libFuzzer target; BFX_FUZZ_TARGET names the harness it runs.
#include <cstdlib>
#include <string_view>

#include "formats/fuzz/harnesses.hpp"

namespace {

bfx_formats::fuzz::Harness chosen() {
  for (const auto& h : bfx_formats::fuzz::kHarnesses) {
    if (h.name == std::string_view(BFX_FUZZ_TARGET)) return h.run;
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bfx_formats::fuzz::Harness run = chosen();
  run(data, size);
  return 0;
}
