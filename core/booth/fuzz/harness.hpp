// The fuzz harness of the template reader's text road. It takes arbitrary
// bytes and must return without crashing, hanging or allocating without
// bound; a text that reads and passes validation must also write and read
// back to the same template in both forms. The suite replays it over a
// corpus of well-formed templates and their damaged copies; -DBFX_FUZZ=ON
// builds a libFuzzer target of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bfx_core::booth::fuzz {

void template_text(const std::uint8_t* data, std::size_t size);

// Well-formed template texts of both layouts, every element kind among them.
std::vector<std::string> seeds();
// Each seed, cut short and with bytes changed.
std::vector<std::string> corpus();

}  // namespace bfx_core::booth::fuzz
