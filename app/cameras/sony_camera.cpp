#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "app/cameras/sony.hpp"
#include "core/booth/camera/tether.hpp"
#include "core/i18n.hpp"
#include "core/util/unicode.hpp"
#include "formats/kinds.hpp"

namespace brimcott_framesift_lib::cameras::sony {
namespace {

namespace fs = std::filesystem;
namespace camera = bfx_core::booth::camera;
using bfx_core::CoreError;
using bfx_core::i18n::tr;
using SonyClock = std::chrono::steady_clock;

constexpr std::int32_t kListCapacity = 8;
constexpr std::int32_t kPathBuffer = 4096;

// A fixed-size text field of the bridge, read up to its first NUL (or its
// end, should the bridge ever leave one unterminated).
std::string field_text(const char* field, std::size_t size) {
  return bfx_core::util::to_valid_utf8(std::string_view(field, ::strnlen(field, size)));
}

// The bridge takes NUL-terminated texts: a NUL inside would cut them short.
std::optional<CoreError> nul_inside(const std::string& text) {
  const std::size_t at = text.find('\0');
  if (at == std::string::npos) return std::nullopt;
  return CoreError::other(fmt::format("nul byte found in provided data at position: {}", at));
}

std::uint32_t negated(std::int32_t answer) { return static_cast<std::uint32_t>(-static_cast<std::int64_t>(answer)); }

bool is_raw_file(const fs::path& path) {
  const auto kind = bfx_formats::kind_of_path(path);
  return kind && kind->is_raw();
}

}  // namespace

camera::DriverInfo SonyDriver::info() const {
  const Loaded& loaded = load();
  return {"sony", tr("Sony (PC Remote over USB)", "Sony (PC Remote lewat USB)"),
          loaded ? std::nullopt : std::optional<std::string>(loaded.error().text())};
}

bfx_core::Result<std::vector<camera::CameraInfo>> SonyDriver::list() const {
  const Loaded& loaded = load();
  if (!loaded) return std::unexpected(CoreError::other(loaded.error().text()));
  std::array<bfx_sony_entry, kListCapacity> entries{};
  const std::int32_t count = loaded->list(entries.data(), kListCapacity);
  if (count < 0) return std::unexpected(CoreError::other(sdk_error(negated(count))));
  std::vector<camera::CameraInfo> out;
  for (std::int32_t i = 0; i < std::min(count, kListCapacity); ++i) {
    const bfx_sony_entry& entry = entries[static_cast<std::size_t>(i)];
    out.push_back({"sony", field_text(entry.id, sizeof entry.id), field_text(entry.model, sizeof entry.model)});
  }
  return out;
}

bfx_core::Result<std::unique_ptr<camera::Camera>> SonyDriver::open(const std::string& id,
                                                                   const fs::path& folder) const {
  const Loaded& loaded = load();
  if (!loaded) return std::unexpected(CoreError::other(loaded.error().text()));
  auto listed = list();
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::string model = "Sony";
  // An id the list does not show is still tried: the camera may have come
  // up since.
  if (auto it = std::ranges::find(*listed, id, &camera::CameraInfo::id); it != listed->end()) model = it->model;
  // A folder name mended into valid UTF-8 would name another folder: the
  // camera would save where nobody looks and the photos would be lost.
  if (!bfx_core::util::is_valid_utf8(folder.native())) {
    return std::unexpected(CoreError::other(
        fmt::format(fmt::runtime(tr("The camera cannot save into this folder: its name is not valid UTF-8 ({}).",
                                    "Kamera tidak dapat menyimpan ke folder ini: namanya bukan UTF-8 yang sah ({}).")),
                    bfx_core::util::to_valid_utf8(folder.native()))));
  }
  const std::string& folder_text = folder.native();
  if (auto bad = nul_inside(id)) return std::unexpected(std::move(*bad));
  if (auto bad = nul_inside(folder_text)) return std::unexpected(std::move(*bad));
  std::int32_t error = 0;
  bfx_sony_camera* handle = loaded->open(id.c_str(), folder_text.c_str(), &error);
  if (!handle) return std::unexpected(CoreError::other(sdk_error(static_cast<std::uint32_t>(error))));
  return std::unique_ptr<camera::Camera>(std::make_unique<SonyCamera>(std::move(model), *loaded, handle));
}

std::vector<camera::CameraEvent> take_ready(std::vector<PendingFile>& pending, SonyClock::time_point now) {
  std::vector<fs::path> paths;
  paths.reserve(pending.size());
  for (const PendingFile& file : pending) paths.emplace_back(file.path);
  std::vector<camera::CameraEvent> out;
  std::vector<bool> keep(pending.size(), false);
  for (auto& [primary, raw] : camera::pair_raw(paths)) {
    std::optional<SonyClock::time_point> arrival;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (paths[i] == primary) {
        arrival = pending[i].arrival;
        break;
      }
    }
    // A lone file (or a RAW leading its pair) waits for its partner; a
    // clock that reads earlier than the arrival has not waited at all.
    const bool held = arrival && (!raw || is_raw_file(primary)) && (now < *arrival || now - *arrival < kPairWait);
    if (!held) {
      out.push_back({camera::CameraEvent::Photo{std::move(primary), std::move(raw)}});
      continue;
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (paths[i] == primary || (raw && paths[i] == *raw)) keep[i] = true;
    }
  }
  std::vector<PendingFile> kept;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (keep[i]) kept.push_back(std::move(pending[i]));
  }
  pending = std::move(kept);
  return out;
}

SonyCamera::~SonyCamera() { bridge_.close(handle_); }

bfx_core::Status SonyCamera::shoot() {
  if (const std::uint32_t code = bridge_.shoot(handle_); code != 0) {
    return std::unexpected(CoreError::other(sdk_error(code)));
  }
  return {};
}

std::vector<camera::CameraEvent> SonyCamera::poll() {
  std::array<char, kPathBuffer> buffer{};
  while (bridge_.next_file(handle_, buffer.data(), kPathBuffer) == 1) {
    pending_.push_back({field_text(buffer.data(), buffer.size()), SonyClock::now()});
  }
  std::vector<camera::CameraEvent> events = take_ready(pending_, SonyClock::now());
  if (!lost_ && bridge_.connected(handle_) == 0) {
    lost_ = true;
    std::uint32_t code = bridge_.last_error(handle_);
    if (code == 0) code = BFX_SONY_NOT_CONNECTED;
    events.push_back({camera::CameraEvent::Lost{sdk_error(code)}});
  }
  return events;
}

std::optional<std::vector<std::uint8_t>> SonyCamera::live_view() {
  const std::uint8_t* bytes = nullptr;
  // A count with the top bit set is no picture, whichever way the bridge's
  // answer is read.
  const auto count = static_cast<std::int32_t>(bridge_.live_view(handle_, &bytes));
  if (count <= 0 || !bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes, bytes + count);
}

}  // namespace brimcott_framesift_lib::cameras::sony
