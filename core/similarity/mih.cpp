#include "core/similarity/mih.hpp"

#include <algorithm>

#include "core/similarity/bits.hpp"

namespace bfx_core::similarity::mih {

namespace {

constexpr std::size_t kValues = 1u << 16;

std::uint16_t block_of(std::uint64_t hash, int k) { return static_cast<std::uint16_t>(hash >> (16 * k)); }

// How far from the query's block value the probes of one block reach.
int probe_radius(std::uint32_t radius) { return radius >= 8 ? 2 : radius > 3 ? 1 : 0; }

}  // namespace

MultiIndex::MultiIndex(std::vector<std::uint64_t> hashes) : hashes_(std::move(hashes)) {
  for (int k = 0; k < 4; ++k) {
    Block& b = blocks_[static_cast<std::size_t>(k)];
    b.starts.assign(kValues + 1, 0);
    for (std::uint64_t h : hashes_) ++b.starts[block_of(h, k) + 1u];
    for (std::size_t v = 0; v < kValues; ++v) b.starts[v + 1] += b.starts[v];
    b.positions.resize(hashes_.size());
    b.hashes.resize(hashes_.size());
    std::vector<std::uint32_t> fill(b.starts.begin(), b.starts.end() - 1);
    for (std::size_t i = 0; i < hashes_.size(); ++i) {
      const std::uint32_t at = fill[block_of(hashes_[i], k)]++;
      b.positions[at] = static_cast<std::uint32_t>(i);
      b.hashes[at] = hashes_[i];
    }
  }
}

void MultiIndex::neighbours_of(std::size_t position, std::uint32_t radius, std::vector<Neighbour>& out) const {
  out.clear();
  const std::uint64_t h = hashes_[position];
  const int reach = probe_radius(radius);
  std::array<std::uint16_t, 137> probes{};
  for (int k = 0; k < 4; ++k) {
    const std::uint16_t q = block_of(h, k);
    std::size_t n = 0;
    probes[n++] = q;
    if (reach >= 1) {
      for (int i = 0; i < 16; ++i) probes[n++] = static_cast<std::uint16_t>(q ^ (1u << i));
    }
    if (reach >= 2) {
      for (int i = 0; i < 16; ++i) {
        for (int j = i + 1; j < 16; ++j) probes[n++] = static_cast<std::uint16_t>(q ^ (1u << i) ^ (1u << j));
      }
    }
    const Block& b = blocks_[static_cast<std::size_t>(k)];
    // The list bounds of every probe first: independent loads the processor
    // overlaps, instead of one cache miss after another.
    std::array<std::pair<std::uint32_t, std::uint32_t>, 137> spans;
    for (std::size_t pi = 0; pi < n; ++pi) spans[pi] = {b.starts[probes[pi]], b.starts[probes[pi] + 1u]};
    for (std::size_t pi = 0; pi < n; ++pi) {
      if (spans[pi].first == spans[pi].second) continue;
      const auto first = b.positions.begin() + spans[pi].first;
      const auto last = b.positions.begin() + spans[pi].second;
      // Only later positions count, and the list ascends.
      for (auto it = std::upper_bound(first, last, static_cast<std::uint32_t>(position)); it != last; ++it) {
        const std::uint64_t other = b.hashes[static_cast<std::size_t>(it - b.positions.begin())];
        // Already considered when an earlier block's probes reached it: its
        // value there lies within the probe radius of the query's value.
        bool seen = false;
        for (int e = 0; e < k && !seen; ++e) {
          seen = bits_set(block_of(other ^ h, e)) <= reach;
        }
        if (seen) continue;
        const auto d = static_cast<std::uint32_t>(bits_set(other ^ h));
        if (d <= radius) out.push_back({*it, d});
      }
    }
  }
}

}  // namespace bfx_core::similarity::mih
