// The libFuzzer target of the template reader's text road.
#include "core/booth/fuzz/harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bfx_core::booth::fuzz::template_text(data, size);
  return 0;
}
