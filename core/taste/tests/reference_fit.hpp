// A plain, serial float fit written from the model's definition, for tests
// that check the library's parallel fit against it.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace bfx_test {

struct ReferenceFit {
  std::vector<float> weights;
  float bias = 0;
};

// Needs at least one row, with all rows as long as the first. The bias is kept as entry k of th,
// after the weights.
inline ReferenceFit reference_fit(const std::vector<std::vector<float>>& rows, const std::vector<bool>& labels) {
  const std::size_t n = rows.size(), k = rows.front().size();
  std::size_t p = 0;
  for (bool l : labels) p += l;
  // Both counts are raised to at least 1, so labels of a single kind do not divide by zero.
  const std::size_t p1 = std::max<std::size_t>(p, 1), n1 = std::max<std::size_t>(n - p1, 1);
  // With 234 Picks in 700 rows a Pick weighs about 1.50 and a Reject about 0.75, so both kinds
  // carry a total of 350.
  const float cp = float(n) / (2.0f * float(p1)), cn = float(n) / (2.0f * float(n1));
  std::vector<float> th(k + 1, 0), m(k + 1, 0), u(k + 1, 0);
  for (int t = 1; t <= 300; ++t) {
    std::vector<float> g(k + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
      float z = 0;
      for (std::size_t j = 0; j < k; ++j) z += th[j] * rows[i][j];
      z += th[k];
      const float r = (1.0f / (1.0f + std::exp(-z)) - (labels[i] ? 1.0f : 0.0f)) * (labels[i] ? cp : cn);
      for (std::size_t j = 0; j < k; ++j) g[j] += r * rows[i][j];
      g[k] += r;
    }
    for (std::size_t j = 0; j <= k; ++j) {
      // The penalty is added after averaging and skips the bias.
      float gj = g[j] / float(n) + (j < k ? 0.001f * th[j] : 0.0f);
      m[j] = 0.9f * m[j] + (1.0f - 0.9f) * gj;
      u[j] = 0.999f * u[j] + (1.0f - 0.999f) * gj * gj;
      // Counting t from 1 keeps the corrections' divisors above zero.
      th[j] -= 0.05f * (m[j] / (1.0f - std::pow(0.9f, float(t)))) /
               (std::sqrt(u[j] / (1.0f - std::pow(0.999f, float(t)))) + 1e-8f);
    }
  }
  ReferenceFit out;
  out.bias = th[k];
  th.resize(k);
  out.weights = th;
  return out;
}

}  // namespace bfx_test
