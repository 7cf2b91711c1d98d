// Multi-index hashing over 64-bit perceptual hashes: the later entries within
// a Hamming radius of one entry, found through its four 16-bit blocks instead
// of a comparison with every other hash.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace bfx_core::similarity::mih {

struct Neighbour {
  std::uint32_t position = 0;
  std::uint32_t distance = 0;
  bool operator==(const Neighbour&) const = default;
};

class MultiIndex {
 public:
  explicit MultiIndex(std::vector<std::uint64_t> hashes);

  // Empties `out`, then appends every position after `position` whose hash is
  // within `radius` bits and that the probes reach, once each, in the order
  // found: by block, by probe (the block value itself, then one-bit changes
  // from radius 4, then two-bit changes from radius 8), by position. Complete
  // up to radius 11. Safe to call from many threads, each with its own `out`.
  void neighbours_of(std::size_t position, std::uint32_t radius, std::vector<Neighbour>& out) const;

  const std::vector<std::uint64_t>& hashes() const { return hashes_; }

 private:
  // Per block, the positions grouped by block value (a counting sort, so each
  // value's positions ascend): value v owns starts_[v] .. starts_[v + 1].
  // `hashes` repeats each position's hash beside it, so a probed list is read
  // in one sweep instead of a jump into the hash list per entry.
  struct Block {
    std::vector<std::uint32_t> starts;
    std::vector<std::uint32_t> positions;
    std::vector<std::uint64_t> hashes;
  };
  std::vector<std::uint64_t> hashes_;
  std::array<Block, 4> blocks_;
};

}  // namespace bfx_core::similarity::mih
