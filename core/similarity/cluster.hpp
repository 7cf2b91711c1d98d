// Similarity clustering: candidate edges from five searches (exact copies,
// visual duplicates, bursts, timed and untimed near duplicates) merged by a
// union-find that refuses merges whose embeddings disagree on average or
// whose faces show different people. A pure computation; no catalog.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/similarity/qvec.hpp"

namespace bfx_core::similarity {

enum class GroupKind : std::uint8_t { Near = 0, Burst = 1, Visual = 2, Exact = 3 };

// "near", "burst", "visual", "exact".
inline constexpr std::array<std::string_view, 4> kKindNames = {"near", "burst", "visual", "exact"};
inline std::string_view kind_name(GroupKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }
using GroupKindWord = json::NamedWords<kKindNames, "GroupKind">;
// The stored text; anything unknown counts as near.
GroupKind kind_from_name(std::string_view name);

}  // namespace bfx_core::similarity

namespace bfx_core::similarity::cluster {

struct Face {
  QVec feature;
  bool clear = false;
};

struct Item {
  std::int64_t photo_id = 0;
  std::optional<std::int64_t> capture_time;
  std::optional<std::uint64_t> phash;
  std::optional<std::uint64_t> dhash;
  std::vector<Face> faces;
  std::optional<std::string> body;
  std::optional<std::string> content_hash;
  std::optional<QVec> embedding;
};

struct ClusterParams {
  std::int64_t burst_gap_ms = 2000;
  std::int64_t window_ms = 120000;
  std::uint32_t window_limit = 60;
  std::uint32_t visual_distance = 6;
  float near = 0.9f;
  float burst_edge = 0.72f;
  float burst_link = 0.62f;
  bool cross_camera = true;
};

struct Edge {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  float similarity = 0.0f;
  GroupKind kind = GroupKind::Near;
  bool operator==(const Edge&) const = default;
};

struct Cluster {
  std::vector<std::uint32_t> members;  // item indices
  GroupKind kind = GroupKind::Near;
  bool operator==(const Cluster&) const = default;
};

// The three edge lists, exposed for the tests and the benchmark.
struct Candidates {
  std::vector<Edge> exact_visual;  // exact edges, then visual ones
  std::vector<Edge> burst;
  std::vector<Edge> near;  // timed, then untimed
};
Candidates find_candidates(const std::vector<Item>& items, const ClusterParams& params);

// Up to six members: all of at most six, else positions 0, (n-1)/5 ... n-1.
std::vector<std::uint32_t> sample(const std::vector<std::uint32_t>& members);
// Mean embedding cosine over the sampled pairs with two embeddings; none without any.
std::optional<float> average_link(const std::vector<Item>& items, const std::vector<std::uint32_t>& a,
                                  const std::vector<std::uint32_t>& b);
// Both sides show clear faces and no clear face of either side is found on the other.
bool different_people(const std::vector<Item>& items, const std::vector<std::uint32_t>& a,
                      const std::vector<std::uint32_t>& b);

std::vector<Cluster> cluster(const std::vector<Item>& items, const ClusterParams& params);

}  // namespace bfx_core::similarity::cluster
