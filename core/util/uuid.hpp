#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace bfx_core::util {

// A version-4 UUID from the system random source, lower-case and hyphenated.
Result<std::string> uuid_v4();
// 36 characters: lower- or upper-case hexadecimal digits and hyphens at 8-4-4-4-12.
bool is_uuid_text(std::string_view text);
// Fills the buffer from the system random source.
Status random_bytes(void* buffer, std::size_t size);

}  // namespace bfx_core::util
