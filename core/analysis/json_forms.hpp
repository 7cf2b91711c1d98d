// The two JSON forms of the stored analysis records: the text form (declared
// key order, 32-bit floats in their shortest form) and the value form (keys
// in alphabetical order, floats widened to 64 bits first).
#pragma once

#include <optional>

#include "core/json.hpp"

namespace bfx_core::analysis {

enum class FloatForm { Shortest, Widened };

// A non-finite value is written as null in both forms.
json::Json write_f32(float value, FloatForm form);
json::Json write_opt_f32(const std::optional<float>& value, FloatForm form);
// The value with every object's keys in byte-wise alphabetical order.
json::Json sort_keys(const json::Json& value);

}  // namespace bfx_core::analysis
