// The taste arithmetic: features, the seeded shuffle and the fit. All in
// floats, in the orders the stored models and the tests rely on.
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "core/taste/taste.hpp"

namespace bfx_core::taste {

namespace {

// The fit always runs this many full passes; there is no early stop, so the cost grows evenly with
// rows and width.
constexpr int kIterations = 300;
constexpr float kRate = 0.05f;
constexpr float kBeta1 = 0.9f;
constexpr float kBeta2 = 0.999f;
constexpr float kEpsilon = 1e-8f;
constexpr float kPenalty = 0.001f;
// Rows per partial gradient sum: fixed, so the sums do not depend on threads.
constexpr std::size_t kChunk = 256;

// A row's dot product in eight interleaved partial sums (the fit only).
inline float dot8(const float* w, const float* x, std::size_t k) {
  float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::size_t j = 0;
  for (; j + 8 <= k; j += 8) {
    for (std::size_t l = 0; l < 8; ++l) acc[l] += w[j + l] * x[j + l];
  }
  float tail = 0;
  for (; j < k; ++j) tail += w[j] * x[j];
  // Float addition is not associative, so this bracketing is part of the result: another order
  // could shift the trained weights in their last bits. With k = 10, entries 0 to 7 fill the
  // partial sums and entries 8 and 9 go through tail.
  return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7])) + tail;
}

inline float sigmoid(float z) { return 1.0f / (1.0f + std::exp(-z)); }

}  // namespace

// Centres the score on 50 and scales it by 25: 75 gives 1, 25 gives -1. A missing score gives 0
// and so counts the same as a score of 50.
float score_feature(std::optional<double> score) {
  if (!score) return 0.0f;
  return static_cast<float>((*score - 50.0) / 25.0);
}

// Appends one row of d + 1 floats and leaves what is already in out, so rows can be packed back to
// back for the fit. A blob of 12 bytes adds three scaled values and the score; trailing bytes that
// do not fill a group of four are ignored.
void append_features(std::span<const std::uint8_t> blob, std::optional<double> score, std::vector<float>& out) {
  const std::size_t d = blob.size() / 4;
  const float root = std::sqrt(static_cast<float>(d));
  const std::size_t start = out.size();
  out.resize(start + d + 1);
  for (std::size_t i = 0; i < d; ++i) {
    // Builds the value from little-endian bytes by shifting, so the host's byte order does not
    // matter. The memcpy then reads the bits as a float without breaking aliasing rules.
    std::uint32_t bits = static_cast<std::uint32_t>(blob[4 * i]) | static_cast<std::uint32_t>(blob[4 * i + 1]) << 8 |
                         static_cast<std::uint32_t>(blob[4 * i + 2]) << 16 |
                         static_cast<std::uint32_t>(blob[4 * i + 3]) << 24;
    float v;
    std::memcpy(&v, &bits, sizeof v);
    // The entries of a unit-length vector have a mean square of 1/d. Multiplying by the root of d
    // brings that to 1, a scale comparable to the score feature. Model::judge applies the same
    // factor, and the two must stay in step.
    out[start + i] = v * root;
  }
  out[start + d] = score_feature(score);
}

std::vector<float> features(std::span<const std::uint8_t> blob, std::optional<double> score) {
  std::vector<float> out;
  append_features(blob, score, out);
  return out;
}

// A Fisher-Yates shuffle driven by a xorshift generator with a fixed start value, so a given n
// yields the same permutation on every call. The start value must not be zero, since xorshift
// would then stay at zero.
std::vector<std::size_t> shuffled_order(std::size_t n) {
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::size_t len = n; len >= 2; --len) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const std::size_t j = static_cast<std::size_t>(x % len);
    std::swap(order[len - 1], order[j]);
  }
  return order;
}

float logit(std::span<const float> weights, float bias, std::span<const float> features) {
  // Surplus entries on the longer side are ignored, not reported. The sum runs plainly from left
  // to right, so its last bits may differ from dot8.
  const std::size_t k = std::min(weights.size(), features.size());
  float z = 0;
  for (std::size_t j = 0; j < k; ++j) z += weights[j] * features[j];
  return z + bias;
}

Fitted fit(std::span<const float> rows, std::size_t k, std::span<const std::uint8_t> labels) {
  std::vector<std::size_t> order(labels.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  return fit_rows(rows, k, labels, order);
}

// Rows lie one after another with k floats each, and order picks which of them to train on: an
// index left out is held back, a repeated one counts again. Indices are not checked against labels
// or rows. An empty order returns zero weights and bias.
Fitted fit_rows(std::span<const float> rows, std::size_t k, std::span<const std::uint8_t> labels,
                std::span<const std::size_t> order) {
  const std::size_t n = order.size();
  if (n == 0) return Fitted{std::vector<float>(k, 0.0f), 0.0f};
  std::size_t p = 0;
  for (std::size_t i : order) p += labels[i] ? 1 : 0;
  const std::size_t p1 = std::max<std::size_t>(p, 1);
  // As the model is defined: N′ from n − P′, not from the Rejects counted.
  const std::size_t n1 = std::max<std::size_t>(n > p1 ? n - p1 : 0, 1);
  const float nf = static_cast<float>(n);
  const float c_pick = nf / (2.0f * static_cast<float>(p1));
  const float c_reject = nf / (2.0f * static_cast<float>(n1));

  const std::size_t width = k + 1;
  std::vector<float> theta(width, 0.0f), m(width, 0.0f), u(width, 0.0f);
  // Rounds up: 600 rows make chunks of 256, 256 and 88.
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  std::vector<float> partial(chunks * width);
  std::vector<float> g(width);
  const float one_minus_b1 = 1.0f - kBeta1;
  const float one_minus_b2 = 1.0f - kBeta2;
  const float* data = rows.data();

  for (int t = 1; t <= kIterations; ++t) {
    // Each task writes only its own slice of partial, so no locking is needed. The slices are
    // added up serially in chunk order afterwards, which keeps the sums the same for any
    // scheduling.
    tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
      float* sum = partial.data() + c * width;
      std::fill(sum, sum + width, 0.0f);
      const std::size_t end = std::min(n, (c + 1) * kChunk);
      for (std::size_t r = c * kChunk; r < end; ++r) {
        const std::size_t i = order[r];
        const float* x = data + i * k;
        const float z = dot8(theta.data(), x, k) + theta[k];
        const float y = labels[i] ? 1.0f : 0.0f;
        // This is the derivative of the class-weighted logistic loss with respect to z. Multiplied
        // by the inputs it gives the weight gradient, and on its own the bias gradient.
        const float residual = (sigmoid(z) - y) * (labels[i] ? c_pick : c_reject);
        for (std::size_t j = 0; j < k; ++j) sum[j] += residual * x[j];
        sum[k] += residual;
      }
    });
    std::fill(g.begin(), g.end(), 0.0f);
    for (std::size_t c = 0; c < chunks; ++c) {
      const float* sum = partial.data() + c * width;
      for (std::size_t j = 0; j < width; ++j) g[j] += sum[j];
    }
    const float tf = static_cast<float>(t);
    // Adam's running means start at zero and would be too small early on. At t = 1, m is a tenth
    // of the gradient and correct1 is 0.1, so their quotient restores the full gradient.
    const float correct1 = 1.0f - std::pow(kBeta1, tf);
    const float correct2 = 1.0f - std::pow(kBeta2, tf);
    for (std::size_t j = 0; j < width; ++j) {
      float grad = g[j] / nf;
      // Only the weights are pulled towards zero. The bias at index k is exempt.
      if (j < k) grad += kPenalty * theta[j];
      m[j] = kBeta1 * m[j] + one_minus_b1 * grad;
      u[j] = kBeta2 * u[j] + one_minus_b2 * grad * grad;
      theta[j] -= kRate * (m[j] / correct1) / (std::sqrt(u[j] / correct2) + kEpsilon);
    }
  }
  Fitted out;
  // The bias sits in the last slot and must be read before resize cuts it off.
  out.bias = theta[k];
  theta.resize(k);
  out.weights = std::move(theta);
  return out;
}

}  // namespace bfx_core::taste
