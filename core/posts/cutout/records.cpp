// The records of cut-outs, the mask stamp, the freshness of stored masks and
// an application's memories of made cuts and of photos without a subject.
#include <sys/stat.h>

#include <array>
#include <deque>
#include <mutex>
#include <set>

#include "core/i18n.hpp"
#include "core/posts/cutout/cutout.hpp"
#include "core/util/file.hpp"
#include "core/util/time.hpp"

namespace bfx_core::posts::cutout {

namespace {

constexpr std::size_t kKeptBytes = 134'217'728;

std::size_t pixel_bytes(const Cut& cut) { return cut.mask.pixels.size() + (cut.edge ? cut.edge->pixels.size() : 0); }

}  // namespace

// No method here holds both locks at once, so there is no lock order to keep.
struct Cutouts::Memory {
  std::mutex kept_mutex;
  std::deque<std::pair<CutKey, std::shared_ptr<const Cut>>> cuts;  // most recently used first; guarded by kept_mutex
  mutable std::mutex none_mutex;
  std::set<CutKey> without_subject;  // guarded by none_mutex
};

Cutouts::Cutouts(std::shared_ptr<const Segmenter> segmenter)
    : segmenter_(std::move(segmenter)), memory_(std::make_unique<Memory>()) {}
// Defined where Memory is complete, because unique_ptr needs the full type to delete it.
Cutouts::~Cutouts() = default;

json::Json CutoutStatus::to_json() const { return json_table().write(*this); }

json::Json CutoutReply::to_json() const { return json_table().write(*this); }

std::string mask_stamp(std::int64_t rev, std::string_view engine_stamp) {
  constexpr std::size_t kKeep = 21;
  std::string_view kept = engine_stamp;
  // A cut inside a character would leave a broken one: keep the stamp whole.
  if (kept.size() > kKeep && (static_cast<unsigned char>(kept[kKeep]) & 0xC0) != 0x80) kept = kept.substr(0, kKeep);
  return "r" + std::to_string(rev) + "." + std::string(kept) + "_m2";
}

bool fresh(const std::filesystem::path& path, std::int64_t since_ms) {
  const std::int64_t now = util::now_ms();
  // Without this, an import time ahead of the clock would make a mask written just now look stale.
  if (since_ms > now) since_ms = 0;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // Rounds down for negative times too: -1 ms gives -(1000 / 1000) = -1, where plain division
  // would give 0.
  const std::int64_t floor_seconds = since_ms >= 0 ? since_ms / 1000 : -((-since_ms + 999) / 1000);
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) >= std::max(floor_seconds, kMaskEpochSeconds);
}

// Replaces whatever the same photo had, under any stamp, then walks from the newest entry and
// drops the tail from the first one that takes the total over the budget. A cut larger than the
// whole budget is therefore dropped at once, though the caller's own pointer to it stays valid.
void Cutouts::keep(CutKey key, std::shared_ptr<const Cut> cut) {
  Memory& k = *memory_;
  std::lock_guard lock(k.kept_mutex);
  std::erase_if(k.cuts, [&](const auto& e) { return e.first.project == key.project && e.first.photo == key.photo; });
  k.cuts.emplace_front(std::move(key), std::move(cut));
  std::size_t total = 0;
  for (std::size_t i = 0; i < k.cuts.size(); ++i) {
    total += pixel_bytes(*k.cuts[i].second);
    if (total > kKeptBytes) {
      k.cuts.resize(i);
      break;
    }
  }
}

std::shared_ptr<const Cut> Cutouts::kept(const CutKey& key) {
  Memory& k = *memory_;
  std::lock_guard lock(k.kept_mutex);
  for (auto it = k.cuts.begin(); it != k.cuts.end(); ++it) {
    if (it->first == key) {
      // Copied before the erase, which destroys the element. Moving a hit to the front makes keep
      // drop the least recently used cuts first.
      auto entry = *it;
      k.cuts.erase(it);
      k.cuts.push_front(entry);
      return entry.second;
    }
  }
  return nullptr;
}

// The key carries the stamp, so a verdict on one revision does not cover the next.
void Cutouts::remember_no_subject(CutKey key) {
  std::lock_guard lock(memory_->none_mutex);
  memory_->without_subject.insert(std::move(key));
}

bool Cutouts::no_subject(const CutKey& key) const {
  std::lock_guard lock(memory_->none_mutex);
  return memory_->without_subject.contains(key);
}

Result<std::vector<std::uint8_t>> read_cache_file(const std::filesystem::path& path) {
  constexpr std::size_t kCap = std::size_t{256} << 20;
  auto bytes = util::read_whole_bytes(path, kCap);
  if (bytes) return std::move(*bytes);
  // A system error keeps its own code; any other kind is reported as a file over the cap of 256
  // MiB.
  if (bytes.error().kind == util::WholeReadError::Kind::System) return fail(CoreError::io(path, bytes.error().system));
  return fail(CoreError::io(path, std::make_error_code(std::errc::file_too_large)));
}

}  // namespace bfx_core::posts::cutout
