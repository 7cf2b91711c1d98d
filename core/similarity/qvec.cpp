#include "core/similarity/qvec.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace bfx_core::similarity {

namespace {

std::int8_t quantise(float v) {
  if (std::isnan(v)) return 0;
  float scaled = std::round(v * 127.0f);  // std::round rounds halves away from zero
  if (scaled > 127.0f) scaled = 127.0f;
  if (scaled < -127.0f) scaled = -127.0f;
  return static_cast<std::int8_t>(scaled);
}

// Written as a plain loop over bytes into a 32-bit sum so g++ vectorises it;
// integer sums do not depend on their order.
std::int32_t dot(const std::int8_t* a, const std::int8_t* b, std::size_t n) {
  std::int32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<std::int32_t>(a[i]) * static_cast<std::int32_t>(b[i]);
  return sum;
}

}  // namespace

QVec QVec::from_f32(std::span<const float> values) {
  QVec q;
  q.values_.resize(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) q.values_[i] = quantise(values[i]);
  return q;
}

QVec QVec::from_le_bytes(std::span<const std::uint8_t> bytes) {
  QVec q;
  const std::size_t n = bytes.size() / 4;
  q.values_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = bytes.data() + i * 4;
    const std::uint32_t bits = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                               (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    q.values_[i] = quantise(std::bit_cast<float>(bits));
  }
  return q;
}

float QVec::cosine(const QVec& a, const QVec& b) {
  if (a.values_.empty() || b.values_.empty() || a.values_.size() != b.values_.size()) return 0.0f;
  return static_cast<float>(dot(a.values_.data(), b.values_.data(), a.values_.size())) / 16129.0f;
}

}  // namespace bfx_core::similarity
