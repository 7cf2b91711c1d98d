// The library of imported LUTs kept in one folder under their BLAKE3 content
// id, with a small metadata file beside each.
//
// Threading: a `Library`'s cache of parsed LUTs (at most 24) sits behind one
// mutex that is never held while a file is read or parsed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/develop/lut.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace bfx_core::develop::lut {

struct Meta {
  std::string name;
  LutSpace space = LutSpace::Display;
  bool favorite = false;
  std::uint32_t size = 0;
  bool one_d = false;
  std::int64_t imported_at = 0;

  json::Json to_json() const;
  static std::expected<Meta, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
};

// A LUT space kept as its word ("sLog3").
struct LutSpaceWord {
  using ts_of = json::NamedWords<kLutSpaceNames, "LutSpace">;
  static json::Json write(LutSpace space) { return std::string(space_name(space)); }
  static std::optional<std::string> read(const json::Json& value, LutSpace& out);
};

constexpr auto Meta::json_table() {
  using M = Meta;
  using json::field;
  using json::required;
  return json::table<M>("Meta", required("name", &M::name), required<LutSpaceWord>("space", &M::space),
                        field("favorite", &M::favorite), required("size", &M::size), field("oneD", &M::one_d),
                        required("importedAt", &M::imported_at));
}

struct LutInfo {
  std::string id;
  Meta meta;
  json::Json to_json() const;
  static constexpr auto json_table();
};

namespace detail {
// A key of the info written from its metadata, as the metadata writes it.
template <auto member, class Codec = json::ByType>
constexpr auto meta_key(std::string_view key, std::string_view ts) {
  return json::derived<LutInfo>(key, ts, [](const LutInfo& info) { return Codec::write(info.meta.*member); });
}
}  // namespace detail

constexpr auto LutInfo::json_table() {
  using I = LutInfo;
  using detail::meta_key;
  return json::table<I>("LutInfo", json::field("id", &I::id), meta_key<&Meta::name>("name", "string"),
                        json::derived_as<LutSpaceWord::ts_of, I>(
                            "space", [](const I& info) { return LutSpaceWord::write(info.meta.space); }),
                        meta_key<&Meta::favorite>("favorite", "boolean"), meta_key<&Meta::size>("size", "number"),
                        meta_key<&Meta::one_d>("oneD", "boolean"),
                        meta_key<&Meta::imported_at>("importedAt", "number"));
}
LutInfo info(std::string_view id, const Meta& meta);

// What `Library::get` hands out, shared read-only.
struct Loaded {
  Lut lut;
  LutSpace space = LutSpace::Display;
};

// The library of imported LUTs: one folder holding each LUT under its
// content id, with its metadata beside it, and a cache of parsed LUTs. The
// program makes one and hands it to the develop, the clip looks and the LUT
// commands; until it has a folder it gives no LUT and refuses every change.
// Every member may run on any thread.
class Library {
 public:
  Library() = default;
  // The folder is made on first import.
  explicit Library(std::filesystem::path folder);
  // Gives a library made without a folder its folder (the program's learns
  // it at start, after the modules holding it are set up); a library that
  // has one keeps it.
  void open(std::filesystem::path folder);
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  Result<LutInfo> import(const std::filesystem::path& path);
  Result<std::vector<LutInfo>> list() const;
  // Never fails: an unknown, unreadable or broken LUT gives none.
  std::shared_ptr<const Loaded> get(std::string_view id) const;
  Result<LutInfo> update(std::string_view id, const std::optional<std::string>& name, std::optional<LutSpace> space,
                         std::optional<bool> favorite);
  Status remove(std::string_view id);

  // The library's files, for the library's own users and tests.
  std::optional<std::filesystem::path> cube_path(std::string_view id) const;
  std::optional<Meta> meta(std::string_view id) const;
  Status write_meta(std::string_view id, const Meta& meta);
  // Parsed LUTs held in the cache now, and emptying it.
  std::size_t cached_count() const;
  void forget_cached() const;

 private:
  std::optional<std::filesystem::path> opened() const;
  void forget_changed(std::string_view id) const;

  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> folder_;                                   // guarded by mutex_
  mutable std::unordered_map<std::string, std::shared_ptr<const Loaded>> cache_;  // guarded by mutex_
  // Raised (under the mutex) by every change that makes a cached LUT wrong: a
  // load that began before it may have read the old files and is not cached.
  mutable std::uint64_t changes_ = 0;  // guarded by mutex_
};

}  // namespace bfx_core::develop::lut
