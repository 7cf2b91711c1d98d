// ISO-BMFF box structure read straight from disk, header by header. A
// malformed structure only ends a list early; only I/O fails.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/file.hpp"
#include "video/facts.hpp"

namespace bfx_video::boxes {

using Kind = std::array<char, 4>;

constexpr Kind kind(const char (&text)[5]) { return {text[0], text[1], text[2], text[3]}; }

struct BoxEntry {
  std::uint64_t start = 0;  // payload, after the header
  std::uint64_t end = 0;    // one past the box
  Kind kind{};
  bool is(std::string_view k) const { return k.size() == 4 && std::string_view(kind.data(), 4) == k; }
};

class Boxes {
 public:
  static IoResult<Boxes> open(const std::filesystem::path& path);

  std::uint64_t size() const { return size_; }
  IoResult<void> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  IoResult<std::vector<BoxEntry>> children_in(std::uint64_t start, std::uint64_t end) const;
  IoResult<std::vector<BoxEntry>> children(const BoxEntry& box) const;
  // Every box of the kind below the parent, through container kinds, at
  // most nine levels down.
  IoResult<void> walk(const BoxEntry& parent, std::string_view kind, unsigned depth, std::vector<BoxEntry>& out) const;
  // At most the first 4 MiB.
  IoResult<std::vector<std::uint8_t>> payload(const BoxEntry& box) const;

 private:
  Boxes(bfx_core::util::UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  bfx_core::util::UniqueFd fd_;
  std::uint64_t size_ = 0;
};

inline constexpr std::uint64_t kMaxPayload = 4ULL << 20;

}  // namespace bfx_video::boxes
