// The arithmetic of face features, shared by recognition and the lookalike
// view: sums and dot products in single precision, in index order.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

namespace bfx_core::catalog::people {

// Four single-precision lanes, two of them per block of eight sums; each
// lane is summed on its own, so a lane equals a scalar loop's sum. (Half
// blocks keep the sums in registers where eight-lane values would go through
// memory on machines without 32-byte registers.)
typedef float Lanes __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 8;

// Sums of features kept eight to a block, value i of the eight side by side,
// so one walk over a face gives eight dot products, each summed in index
// order exactly as `dot` sums it. Sums of one length share blocks.
class SumTable {
 public:
  // A new zero sum of `length` values; its row index.
  std::size_t add(std::size_t length) {
    auto group = std::find_if(groups_.begin(), groups_.end(), [&](const Group& g) { return g.length == length; });
    if (group == groups_.end()) group = groups_.insert(groups_.end(), Group{length, {}, {}});
    const std::size_t lane = group->rows.size();
    if (lane % kLanes == 0) group->data.resize(group->data.size() + length * kLanes, 0.0f);
    group->rows.push_back(where_.size());
    where_.push_back({static_cast<std::size_t>(group - groups_.begin()), lane});
    return where_.size() - 1;
  }
  // Adds a feature to a sum over min(lengths).
  void accumulate(std::size_t row, std::span<const float> feature) {
    const auto [g, lane] = where_[row];
    Group& group = groups_[g];
    float* base = group.data.data() + (lane / kLanes) * group.length * kLanes + lane % kLanes;
    const std::size_t n = std::min(group.length, feature.size());
    for (std::size_t i = 0; i < n; ++i) base[i * kLanes] += feature[i];
  }
  std::vector<float> sum(std::size_t row) const {
    const auto [g, lane] = where_[row];
    const Group& group = groups_[g];
    const float* base = group.data.data() + (lane / kLanes) * group.length * kLanes + lane % kLanes;
    std::vector<float> out(group.length);
    for (std::size_t i = 0; i < group.length; ++i) out[i] = base[i * kLanes];
    return out;
  }
  // out[row] = dot(sum(row), feature) for every row.
  void dots(std::span<const float> feature, std::vector<float>& out) const {
    out.resize(where_.size());
    for (const Group& group : groups_) {
      const std::size_t n = std::min(group.length, feature.size());
      const std::size_t blocks = (group.rows.size() + kLanes - 1) / kLanes;
      for (std::size_t b = 0; b < blocks; ++b) {
        const float* base = group.data.data() + b * group.length * kLanes;
        Lanes low{}, high{};
        for (std::size_t i = 0; i < n; ++i) {
          Lanes first_half, second_half;
          std::memcpy(&first_half, base + i * kLanes, sizeof first_half);
          std::memcpy(&second_half, base + i * kLanes + 4, sizeof second_half);
          low += first_half * feature[i];
          high += second_half * feature[i];
        }
        const std::size_t first = b * kLanes;
        const std::size_t last = std::min(group.rows.size(), first + kLanes);
        for (std::size_t k = first; k < last; ++k)
          out[group.rows[k]] = k - first < 4 ? low[k - first] : high[k - first - 4];
      }
    }
  }
  std::size_t size() const { return where_.size(); }

 private:
  struct Group {
    std::size_t length;
    std::vector<float> data;  // blocks × length × 8
    std::vector<std::size_t> rows;
  };
  std::vector<Group> groups_;
  std::vector<std::pair<std::size_t, std::size_t>> where_;  // row → (group, lane in group)
};

// Element-wise sum over the first feature's length.
void add_into(std::vector<float>& sum, std::span<const float> feature);

}  // namespace bfx_core::catalog::people
