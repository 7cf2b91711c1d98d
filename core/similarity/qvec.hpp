// Unit vectors held as signed bytes (127 per unit), so every cosine of a
// regroup is an integer dot product and one division.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace bfx_core::similarity {

class QVec {
 public:
  QVec() = default;
  // Each value times 127, rounded half away from zero, clamped to -127..127;
  // NaN becomes 0. The input is not normalised again.
  static QVec from_f32(std::span<const float> values);
  // Reads little-endian 32-bit floats (trailing bytes ignored) and quantises them.
  static QVec from_le_bytes(std::span<const std::uint8_t> bytes);
  // The dot product over 16129; 0 when either is empty or the lengths differ.
  static float cosine(const QVec& a, const QVec& b);

  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  const std::vector<std::int8_t>& values() const { return values_; }
  static QVec from_values(std::vector<std::int8_t> values) {
    QVec q;
    q.values_ = std::move(values);
    return q;
  }

 private:
  std::vector<std::int8_t> values_;
};

}  // namespace bfx_core::similarity
