// A client's typed choice (file names, bare numbers, ranges such as
// "1234-1240" or "1234 sampai 1240") turned into the project's photos:
// found, ambiguous and missing entries. Nothing is written.
//
// The index is built once per call with hash maps, so each word or range
// value costs one lookup plus its candidates; a range spans at most 501
// values and the text at most 100,000 characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace bfx_core::proofing::listmatch {

inline constexpr std::size_t kMaxListChars = 100'000;

struct Photo {
  std::int64_t id = 0;
  std::string file_name;
  std::string stem;
};

// The last run of ASCII digits, its width, and the lowered ASCII letters before it.
struct Number {
  std::uint64_t value = 0;
  std::size_t width = 0;
  std::string prefix;
};
std::optional<Number> number_of(std::string_view text);

struct ListEntry {
  std::string name;
  std::vector<std::string> files;
  std::vector<std::int64_t> photo_ids;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto ListEntry::json_table() {
  using E = ListEntry;
  using json::field;
  return json::table<E>("ListEntry", field("name", &E::name), field("files", &E::files),
                        field("photoIds", &E::photo_ids));
}

struct ListMatch {
  std::vector<std::int64_t> photo_ids;
  std::vector<ListEntry> found;
  std::vector<ListEntry> ambiguous;
  std::vector<std::string> missing;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto ListMatch::json_table() {
  using M = ListMatch;
  using json::field;
  return json::table<M>("ListMatch", field("photoIds", &M::photo_ids), field("found", &M::found),
                        field("ambiguous", &M::ambiguous), field("missing", &M::missing));
}

class Index {
 public:
  // The photos in photo-id order.
  explicit Index(std::vector<Photo> photos);
  // The maps point into the photos: never copied or moved.
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  struct Shots {
    enum class Kind { None, One, Several } kind = Kind::None;
    std::vector<const Photo*> photos;  // in photo-id order
  };
  // Photos numbered `value` whose prefix contains `prefix`, by how many shots they are.
  Shots by_number_with(std::string_view prefix, std::uint64_t value) const;
  // The photos of a lowered stem; empty when no photo has it.
  const std::vector<const Photo*>* by_stem(const std::string& lowered) const;
  ListEntry entry(std::string name, const std::vector<const Photo*>& photos) const;

 private:
  struct Numbered {
    const Photo* photo;
    std::string prefix;
    std::string stem;  // lowered
  };
  std::vector<Photo> photos_;
  std::unordered_map<std::string, std::vector<const Photo*>> stems_;
  std::unordered_map<std::uint64_t, std::vector<Numbered>> numbers_;
};

// Matches the text against the index.
Result<ListMatch> match_text(const Index& index, std::string_view text);
// Reads the project's photos and matches the text.
Result<ListMatch> match_list(db::Database& db, std::int64_t project, std::string_view text);

}  // namespace bfx_core::proofing::listmatch
