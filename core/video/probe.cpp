/*
 * Gathers what a video file says about itself and settles conflicts between its sources. probe
 * reads the media facts, which are required, then the container boxes, which are optional, and
 * runs detect on both. detect normalises the maker's gamma and gamut words and classifies them, or
 * uses the transfer tag when the maker gives no gamma. The Probe accessors then choose between
 * container, maker and media values, each with its own order of preference.
 */
#include "core/video/probe.hpp"

#include <ctime>
#include <limits>

#include "core/log.hpp"
#include "video/container.hpp"
#include "video/media.hpp"

namespace bfx_core::video {

namespace {

constexpr std::string_view kTarget = "bfx_core::video";

// Only ASCII letters and digits, lower-cased: "S-Gamut3.Cine" is "sgamut3cine".
std::string normalised(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    }
  }
  return out;
}

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Expects normalised text. The order matters: "sgamut3cine" also starts with "sgamut", so the
// longer name is tested first. Unknown words give none, which leaves the choice to the gamma.
std::optional<Gamut> classify_gamut(std::string_view m) {
  if (has(m, "sgamut3cine")) return Gamut::SGamut3Cine;
  if (m.size() >= 6 && m.starts_with("sgamut")) return Gamut::SGamut3;
  if (has(m, "2020")) return Gamut::Rec2020;
  if (m == "fgamut") return Gamut::Rec2020;
  if (has(m, "709")) return Gamut::Rec709;
  if (has(m, "cinemagamut") || has(m, "cinema")) return Gamut::CinemaGamut;
  if (m.size() > 5 && m.starts_with("vgamut")) return Gamut::VGamut;
  if (m.size() > 5 && m.starts_with("dgamut")) return Gamut::DGamut;
  if (m == "fgamutc") return Gamut::FGamutC;
  return std::nullopt;
}

// Longer names are tested before the names they contain: "flog2c", "flog2", "flog", and likewise
// "canonlog3" before "canonlog". A gamma that matches nothing counts as Rec709, so the caller gets
// a profile for any word.
LogProfile classify_gamma(std::string_view g, std::optional<Gamut> gamut) {
  if (has(g, "slog3")) {
    // The gamut outranks the gamma's wording: "slog3cine" with SGamut3 is SLog3. The word "cine"
    // decides only when the gamut is neither of these two.
    if (gamut == Gamut::SGamut3) return LogProfile::SLog3;
    if (gamut == Gamut::SGamut3Cine) return LogProfile::SLog3Cine;
    return has(g, "cine") ? LogProfile::SLog3Cine : LogProfile::SLog3;
  }
  if (has(g, "slog2")) return LogProfile::SLog2;
  if (has(g, "hlg")) return LogProfile::Hlg;
  if (has(g, "st2084")) return LogProfile::Pq;
  if (g.ends_with("pq")) return LogProfile::Pq;
  if (has(g, "flog2c")) return LogProfile::FLog2C;
  if (has(g, "flog2")) return gamut == Gamut::FGamutC ? LogProfile::FLog2C : LogProfile::FLog2;
  if (has(g, "flog")) return LogProfile::FLog;
  if (has(g, "canonlog3") || has(g, "clog3")) return LogProfile::CLog3;
  if (has(g, "canonlog2") || has(g, "clog2")) return LogProfile::CLog2;
  if (has(g, "canonlog")) return LogProfile::CanonLog;
  if (g == "clog") return LogProfile::CanonLog;
  if (g.starts_with("nlog")) return LogProfile::NLog;
  if (g.starts_with("vlog")) return LogProfile::VLog;
  if (g == "dlog") return LogProfile::DLog;
  return LogProfile::Rec709;
}

template <class T>
std::optional<T> first_of(const std::optional<T>& a, const std::optional<T>& b) {
  return a ? a : b;
}

}  // namespace

std::optional<std::int64_t> local_zone_offset(std::int64_t utc_ms) {
  // Rounds down instead of toward zero, so a time before 1970 falls in its own second: -1500 ms
  // gives -1 - 1 = -2.
  const std::int64_t seconds = utc_ms / 1000 - (utc_ms % 1000 < 0 ? 1 : 0);
  if (seconds < std::numeric_limits<std::time_t>::min() || seconds > std::numeric_limits<std::time_t>::max()) {
    return std::nullopt;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  // The offset is the one in force at that moment, daylight saving included, and not the zone's
  // present one.
  if (::localtime_r(&t, &local) == nullptr) return std::nullopt;
  return static_cast<std::int64_t>(local.tm_gmtoff) * 1000;
}

// The maker's capture time and the media's time are returned unchanged. Only the container's time
// is shifted by the zone: 1,000,000 ms with an offset of 3,600,000 gives 4,600,000. Without a zone
// function it stays unshifted.
std::optional<std::int64_t> Probe::camera_time(const ZoneOffset& zone) const {
  if (container.maker.captured) return container.maker.captured;
  if (media.created_ms) return media.created_ms;
  if (!container.created_ms) return std::nullopt;
  const auto offset = zone ? zone(*container.created_ms) : std::optional<std::int64_t>(0);
  // A zone function that can't tell the offset leaves the time unknown rather than off by hours.
  if (!offset) return std::nullopt;
  std::int64_t out = 0;
  if (__builtin_add_overflow(*container.created_ms, *offset, &out)) return std::nullopt;
  return out;
}

// Here the container comes before the media facts; for make and model the maker's data comes
// first.
std::optional<std::uint8_t> Probe::bit_depth() const { return first_of(container.bit_depth, media.bit_depth); }
// The timecode track is what editing software reads as the clip's start; the
// maker's sidecar or XML only stands in for a clip without one.
std::optional<std::string> Probe::timecode() const { return first_of(container.timecode, container.maker.timecode); }
std::optional<std::string> Probe::make() const { return first_of(container.maker.make, media.make); }
std::optional<std::string> Probe::model() const { return first_of(container.maker.model, media.model); }

std::optional<std::string> Probe::body() const {
  const auto mk = make();
  const auto md = model();
  const auto& serial = container.maker.serial;
  if (!mk && !md && !serial) return std::nullopt;
  // Missing parts stay as empty fields, so each part keeps its place: make "X" and serial "7"
  // without a model give "X||7".
  return mk.value_or("") + "|" + md.value_or("") + "|" + serial.value_or("");
}

std::optional<LogDetection> detect(const bfx_video::maker::MakerInfo& maker,
                                   const std::optional<std::string>& transfer) {
  // The transfer tag counts only here. Once the maker names a gamma, even an unknown one, the tag
  // is not consulted.
  if (!maker.gamma) {
    if (transfer == "SMPTE_ST_2084_PQ") return LogDetection{LogProfile::Pq, std::nullopt, "vui"};
    if (transfer == "ITU_R_2100_HLG") return LogDetection{LogProfile::Hlg, std::nullopt, "vui"};
    return std::nullopt;
  }
  const std::string g = normalised(*maker.gamma);
  const std::optional<Gamut> gamut = maker.gamut ? classify_gamut(normalised(*maker.gamut)) : std::nullopt;
  LogDetection out;
  out.profile = classify_gamma(g, gamut);
  const bool canon =
      out.profile == LogProfile::CanonLog || out.profile == LogProfile::CLog2 || out.profile == LogProfile::CLog3;
  // The Canon curves can be recorded with differing gamuts, so a departure from the usual one is
  // kept: "Canon Log 3" with "BT.2020" gives CLog3 and Rec2020, where native_gamut would say
  // CinemaGamut.
  if (canon && gamut && *gamut != native_gamut(out.profile)) out.gamut = gamut;
  out.from = maker.source.value_or("maker");
  return out;
}

// Only an Io error carries the path on; the other kinds keep their text or, when cancelled, just
// the fact.
CoreError core_error(const std::filesystem::path& path, const bfx_video::VideoError& error) {
  switch (error.kind()) {
    case bfx_video::VideoError::Kind::Io:
      return CoreError::io(path, error.io_error());
    case bfx_video::VideoError::Kind::Unsupported:
      return CoreError::unsupported(error.text());
    case bfx_video::VideoError::Kind::Failed:
      return CoreError::decode(error.text());
    case bfx_video::VideoError::Kind::Cancelled:
      return CoreError::cancelled();
  }
  return CoreError::decode(error.text());
}

Result<Probe> probe(const std::filesystem::path& path) {
  auto media = bfx_video::media_facts(path);
  if (!media) return fail(core_error(path, media.error()));
  Probe out;
  out.media = std::move(*media);
  // Unreadable boxes don't fail the probe: the container part keeps its defaults, and the
  // accessors fall back on the media facts where they have any.
  if (auto boxes = bfx_video::container::read(path)) {
    out.container = std::move(*boxes);
  } else {
    log::debug(kTarget, "clip boxes unreadable", {{"path", path}, {"error", boxes.error().text()}});
  }
  // Runs last because it needs both parts; with no maker data the transfer tag can still identify
  // HLG or PQ.
  out.detection = detect(out.container.maker, out.media.transfer);
  return out;
}

}  // namespace bfx_core::video
