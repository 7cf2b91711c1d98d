// The library of imported LUTs: the spaces a LUT expects, the metadata kept
// beside each cube, and the folder with its cache of parsed LUTs.
#include "core/develop/lut_library.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "blake3.h"
#include "core/develop/settings.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/util/file.hpp"
#include "core/util/time.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::develop::lut {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "bfx_core::develop::lut";
// 64 MiB. The limit holds for files being imported and also for the cube and metadata files read
// back from the folder.
constexpr std::uintmax_t kMaxFileBytes = 67'108'864;
// Reaching this count empties the whole cache; entries are not dropped one by one.
constexpr std::size_t kCacheBound = 24;

// Lowercases by Unicode rules under the root locale, so the result does not change with the
// machine's language (a Turkish locale would turn "I" into a dotless i).
std::string full_lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Gives the content id: 32 hash bytes as 64 lowercase hex digits. The same bytes give the same id,
// which is how a repeated import finds its earlier entry.
std::string hex_digest(std::string_view bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  std::uint8_t out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, out, BLAKE3_OUT_LEN);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (std::uint8_t b : out) {
    // High nibble first: the byte 0xA7 becomes "a7".
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return text;
}

// A library file or an imported one, never more than a LUT may hold; a FIFO
// or a device in its place is refused rather than waited on or read for ever.
Result<std::string> read_all(const fs::path& path) {
  auto bytes = util::read_regular(path, kMaxFileBytes);
  if (!bytes) return fail(CoreError::io(path, std::move(bytes.error())));
  return std::move(*bytes);
}

CoreError not_set_up() { return CoreError::other("the LUT library is not set up"); }

fs::path cube_of(const fs::path& folder, std::string_view id) { return folder / (std::string(id) + ".cube"); }
fs::path meta_of(const fs::path& folder, std::string_view id) { return folder / (std::string(id) + ".json"); }

// A missing, oversized or malformed metadata file gives none in each case, so callers treat that
// LUT as absent rather than report why.
std::optional<Meta> read_meta(const fs::path& folder, std::string_view id) {
  auto text = read_all(meta_of(folder, id));
  if (!text) return std::nullopt;
  auto parsed = json::parse(*text);
  if (!parsed) return std::nullopt;
  auto m = Meta::from_json(*parsed);
  if (!m) return std::nullopt;
  return *m;
}

Status store_meta(const fs::path& folder, std::string_view id, const Meta& m) {
  const fs::path path = meta_of(folder, id);
  return util::write_file(path, m.to_json().dump(2));
}

// Takes the error code overload, so a path that cannot be examined counts as no file instead of
// throwing.
bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

Status write_cube(const fs::path& path, std::string_view bytes) { return util::write_file(path, bytes); }

}  // namespace

// The enum value is the index, so the order of kLutSpaceNames has to follow the order of LutSpace;
// parse_space relies on the same match in reverse.
std::string_view space_name(LutSpace space) { return kLutSpaceNames[static_cast<std::size_t>(space)]; }

std::optional<LutSpace> parse_space(std::string_view text) {
  for (std::size_t i = 0; i < kLutSpaceNames.size(); ++i)
    if (kLutSpaceNames[i] == text) return static_cast<LutSpace>(i);
  return std::nullopt;
}

// Matches on lowercase ASCII letters and digits alone, so spelling and separators do not matter:
// "S-Log3 to Rec.709" is searched as "slog3torec709" and gives SLog3.
LutSpace guess(std::string_view text) {
  std::string squeezed;
  for (char c : full_lower(text))
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) squeezed.push_back(c);
  // The first rule that matches wins, so "flog2" has to stand before "flog", which is contained in
  // it; swapped, each F-Log2 name would come out as FLog.
  static const std::array<std::pair<std::string_view, LutSpace>, 8> rules = {{{"slog3", LutSpace::SLog3},
                                                                              {"sgamut3", LutSpace::SLog3},
                                                                              {"flog2", LutSpace::FLog2},
                                                                              {"flog", LutSpace::FLog},
                                                                              {"fgamut", LutSpace::FLog},
                                                                              {"clog3", LutSpace::CLog3},
                                                                              {"clog2", LutSpace::CLog2},
                                                                              {"cinemagamut", LutSpace::CLog2}}};
  for (const auto& [needle, space] : rules)
    if (squeezed.find(needle) != std::string::npos) return space;
  return LutSpace::Display;
}

// Returns none on success and the error text on failure; out is written only once the word is
// known.
std::optional<std::string> LutSpaceWord::read(const json::Json& value, LutSpace& out) {
  std::string word;
  if (auto e = json::decode(value, word)) return e;
  auto space = parse_space(word);
  if (!space) return "unknown LUT space `" + word + "`";
  out = *space;
  return std::nullopt;
}

json::Json Meta::to_json() const { return json_table().write(*this); }

std::expected<Meta, std::string> Meta::from_json(const json::Json& value) { return json_table().read(value); }

json::Json LutInfo::to_json() const { return json_table().write(*this); }

LutInfo info(std::string_view id, const Meta& meta) { return LutInfo{std::string(id), meta}; }

Library::Library(fs::path folder) : folder_(std::move(folder)) {}

void Library::open(fs::path folder) {
  std::lock_guard lock(mutex_);
  if (!folder_) folder_ = std::move(folder);
}

// Hands out a copy, so callers can work on files without holding the mutex. The copy cannot go
// stale, as a folder once set is never replaced.
std::optional<fs::path> Library::opened() const {
  std::lock_guard lock(mutex_);
  return folder_;
}

// Drops a LUT from the cache once its files changed, and keeps loads that
// read the files before the change from putting it back.
void Library::forget_changed(std::string_view id) const {
  std::lock_guard lock(mutex_);
  cache_.erase(std::string(id));
  // One count serves all ids: a change to one LUT also keeps a load of another in progress out of
  // the cache, which costs only a later parse.
  ++changes_;
}

std::optional<fs::path> Library::cube_path(std::string_view id) const {
  const auto dir = opened();
  if (!dir || !valid_lut_id(id)) return std::nullopt;
  return cube_of(*dir, id);
}

std::optional<Meta> Library::meta(std::string_view id) const {
  const auto dir = opened();
  if (!dir || !valid_lut_id(id)) return std::nullopt;
  return read_meta(*dir, id);
}

Status Library::write_meta(std::string_view id, const Meta& m) {
  const auto dir = opened();
  if (!dir) return fail(not_set_up());
  return store_meta(*dir, id, m);
}

// Nothing is written until the file has been read and parsed, so a rejected file leaves the
// library as it was.
Result<LutInfo> Library::import(const fs::path& path) {
  const auto dir = opened();
  if (!dir) return fail(not_set_up());
  std::error_code ec;
  // Asked before reading so that an oversized file gets its own message; read_all applies the
  // limit again to what it actually reads.
  const auto bytes_on_disk = fs::file_size(path, ec);
  if (ec) return fail(CoreError::io(path, ec));
  if (bytes_on_disk > kMaxFileBytes)
    return fail(CoreError::invalid_input(
        i18n::tr("The file is too large to be a LUT.", "File terlalu besar untuk sebuah LUT.")));
  auto bytes = read_all(path);
  if (!bytes) return fail(bytes.error());
  const std::string text = util::to_valid_utf8(*bytes);
  auto parsed = Lut::parse(text);
  if (!parsed) return fail(parsed.error());
  // Hashes the raw bytes, not the repaired text that was parsed. The same raw bytes are stored, so
  // the cube's content keeps matching its file name.
  const std::string id = hex_digest(*bytes);
  const fs::path cube = cube_of(*dir, id);
  // A repeated import keeps the stored name, space, favorite mark and import time; the new file's
  // name is not looked at.
  if (auto existing = read_meta(*dir, id)) {
    // An entry counts as imported only with both files; a cube lost after an
    // interrupted removal is written again under the stored meta.
    if (regular_file(cube)) return info(id, *existing);
    if (auto written = write_cube(cube, *bytes); !written) return fail(written.error());
    return info(id, *existing);
  }
  fs::create_directories(*dir, ec);
  if (ec) return fail(CoreError::io(*dir, ec));
  std::string name;
  const std::string stem = util::to_valid_utf8(path.stem().string());
  if (!trim_spaces(stem).empty()) {
    // "My_Film-Look.cube" becomes "My Film Look". Trimming follows the replacement, so separators
    // at either end leave no spaces behind.
    std::string replaced = stem;
    std::replace(replaced.begin(), replaced.end(), '_', ' ');
    std::replace(replaced.begin(), replaced.end(), '-', ' ');
    name = std::string(trim_spaces(replaced));
  } else {
    name = parsed->title.value_or("LUT");
  }
  // The title is searched as well, since a file named "Look 01" may name its space only there.
  const LutSpace space = guess(name + " " + parsed->title.value_or(""));
  Meta m;
  m.name = name;
  m.space = space;
  // A shaper in front of a two-point identity cube is a set of curves and nothing more, so the
  // size reported is the shaper's entry count: 1024 entries give 1024, not 2.
  if (parsed->shaper && parsed->size == 2 && parsed->table == identity_table(2)) {
    m.one_d = true;
    m.size = static_cast<std::uint32_t>(parsed->shaper->size());
  } else {
    m.size = parsed->size;
  }
  // The cube goes first and the metadata last. If the import stops in between, the lone cube is
  // neither listed nor loaded, and importing the file again writes both.
  if (auto written = write_cube(cube, *bytes); !written) return fail(written.error());
  m.imported_at = util::now_ms();
  if (auto stored = store_meta(*dir, id, m); !stored) return fail(stored.error());
  return info(id, m);
}

Result<std::vector<LutInfo>> Library::list() const {
  const auto dir = opened();
  if (!dir) return fail(not_set_up());
  std::vector<LutInfo> out;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  // The folder is made by the first import, so one that cannot be opened reads as an empty
  // library, not as an error.
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = util::to_valid_utf8(it->path().filename().string());
    // 64 id digits plus the five characters of ".json" make 69.
    if (name.size() != 69 || !name.ends_with(".json")) continue;
    const std::string id = name.substr(0, 64);
    if (!valid_lut_id(id) || !regular_file(cube_of(*dir, id))) continue;
    if (auto m = read_meta(*dir, id)) out.push_back(info(id, *m));
  }
  std::vector<std::pair<std::string, LutInfo>> keyed;
  keyed.reserve(out.size());
  // Each name is lowercased once here rather than at every comparison. The std::move is only a
  // cast, so the name is still intact when full_lower reads it.
  for (auto& e : out) keyed.emplace_back(full_lower(e.meta.name), std::move(e));
  // Favorites first, then lowercased names in byte order: a favorite "Zoo" comes before a plain
  // "apple". Equal names stay in the order the folder gave them.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.meta.favorite != b.second.meta.favorite) return a.second.meta.favorite;
    return a.first < b.first;
  });
  out.clear();
  for (auto& [_, e] : keyed) out.push_back(std::move(e));
  return out;
}

// The mutex is taken twice, for the lookup and for the store, with reading and parsing between.
// Two threads missing the same id may both parse it; each result is valid and the later one stays
// cached.
std::shared_ptr<const Loaded> Library::get(std::string_view id) const {
  const auto dir = opened();
  if (!dir || !valid_lut_id(id)) return nullptr;
  const std::string key(id);
  std::uint64_t changes = 0;
  {
    std::lock_guard lock(mutex_);
    if (auto found = cache_.find(key); found != cache_.end()) return found->second;
    // Noted under the same lock as the miss and before any file is read. If it is 5 here and an
    // update makes it 6 meanwhile, the check below sees the difference and skips caching.
    changes = changes_;
  }
  auto m = read_meta(*dir, id);
  if (!m) return nullptr;
  auto bytes = read_all(cube_of(*dir, id));
  if (!bytes) return nullptr;
  // Decoded as the import decoded it, so a LUT that was accepted also applies.
  auto parsed = Lut::parse(util::to_valid_utf8(*bytes));
  if (!parsed) {
    log::warn(kTarget, "a LUT in the library could not be read", {{"id", key}, {"error", parsed.error()}});
    return nullptr;
  }
  auto loaded = std::make_shared<const Loaded>(Loaded{std::move(*parsed), m->space});
  std::lock_guard lock(mutex_);
  // An update or removal since the lookup may have come between the reads of
  // the meta and the cube: this caller gets what it read, the cache does not.
  if (changes_ != changes) return loaded;
  // With 24 held, the next store leaves just the new one. Callers still using a dropped LUT keep
  // it alive through their shared pointer.
  if (cache_.size() >= kCacheBound) cache_.clear();
  cache_[key] = loaded;
  return loaded;
}

// An argument that is absent leaves its value alone, and so does a name of nothing but white
// space.
Result<LutInfo> Library::update(std::string_view id, const std::optional<std::string>& name,
                                std::optional<LutSpace> space, std::optional<bool> favorite) {
  const auto dir = opened();
  if (!dir) return fail(not_set_up());
  std::optional<Meta> m = valid_lut_id(id) ? read_meta(*dir, id) : std::nullopt;
  if (!m) return fail(CoreError::not_found("LUT"));
  if (name) {
    const std::string_view trimmed = util::trim_white_space(*name);
    if (!trimmed.empty()) {
      std::string cut;
      std::size_t count = 0, pos = 0;
      // Counts decoded characters, not bytes, and copies each one whole, so the cut never splits a
      // UTF-8 sequence: 130 two-byte letters are cut to 120, which take 240 bytes.
      while (pos < trimmed.size() && count < 120) {
        const auto d = util::decode_utf8(trimmed, pos);
        cut.append(trimmed.substr(pos, d.length));
        pos += d.length;
        ++count;
      }
      m->name = cut;
    }
  }
  if (space) m->space = *space;
  if (favorite) m->favorite = *favorite;
  const Status stored = store_meta(*dir, id, *m);
  // After the write: a load between a drop and the write would read the old
  // space and cache it again. Also after a failed write, which may have
  // replaced the meta all the same.
  if (space) forget_changed(id);
  if (!stored) return fail(stored.error());
  return info(id, *m);
}

Status Library::remove(std::string_view id) {
  const auto dir = opened();
  if (!dir) return fail(not_set_up());
  if (!valid_lut_id(id)) return fail(CoreError::not_found("LUT"));
  // The cube goes first: if the metadata then stays behind, list skips the entry and a new import
  // restores it under its old name. A file already gone is no error.
  for (const fs::path& p : {cube_of(*dir, id), meta_of(*dir, id)}) {
    std::error_code ec;
    fs::remove(p, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      // The cube may already be deleted when the second removal fails, so the cached copy has to
      // go on this path too.
      forget_changed(id);
      return fail(CoreError::io(p, ec));
    }
  }
  // After the files are gone, so that no load can cache the LUT again.
  forget_changed(id);
  return {};
}

std::size_t Library::cached_count() const {
  std::lock_guard lock(mutex_);
  return cache_.size();
}

// Leaves changes_ alone because no file changed: a load under way may still store its result
// afterwards.
void Library::forget_cached() const {
  std::lock_guard lock(mutex_);
  cache_.clear();
}

}  // namespace bfx_core::develop::lut
