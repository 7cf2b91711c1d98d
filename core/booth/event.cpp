/*
 * Turns a booth event's settings into JSON and back, checks them, and names and prepares the
 * folder an event is kept in. Text and already parsed JSON go through the same templated readers,
 * each with its own cursor, and objects tagged by "kind" are read in two steps: find the kind,
 * then read the fields held aside. The validated() methods leave their object untouched and return
 * a cleaned copy or the first refusal, so callers have to carry on with the returned value. Text
 * shown to users is built in English and Indonesian together and goes through i18n::tr.
 */
#include "core/booth/event.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <span>
#include <utility>

#include "core/booth/library.hpp"
#include "core/booth/template.hpp"
#include "core/catalog/names.hpp"
#include "core/i18n.hpp"
#include "core/json_cursor.hpp"
#include "core/util/file.hpp"
#include "core/util/place.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::booth {

namespace fs = std::filesystem;
using json::Entries;
using json::Json;
using json::Kind;
using json::wrong_type;

namespace {

// An alternative without a JSON table compiles to an empty call here, so it keeps its default
// state and whatever fields were held aside for it are ignored.
template <class C, class R>
void read_kind(Entries<C>& fields, R& out) {
  if constexpr (json::Tabled<R>) json::read_table<C>(fields, R::json_table(), out);
}

// Inclusive upper limits for the validation below. Account, label, folder name, event name and
// Wi-Fi password are counted in Unicode scalar values, so an accented letter encoded as one code
// point counts once however many bytes it takes.
constexpr std::size_t kMaxShots = 4;
constexpr std::size_t kMaxCountdown = 10;
// Counts the default template too: validated() adds template_id to the list before comparing, so
// eight other templates plus the default make nine and are refused.
constexpr std::size_t kMaxTemplates = 8;
constexpr std::size_t kMaxLabel = 200;
constexpr std::size_t kMaxWifiName = 32;
constexpr std::size_t kMaxWifiPassword = 64;
constexpr std::size_t kMaxAccount = 320;
constexpr std::size_t kMaxFolderId = 200;
constexpr std::size_t kMaxFolderName = 320;
constexpr std::size_t kMaxEventName = 120;

// ---- reading: one reader over both cursors ----

// The members of a tagged object apart from "kind", which may stand anywhere.
template <class C, std::size_t N>
std::size_t tagged(C& c, const std::array<std::string_view, N>& names, std::string_view what, Entries<C>& rest) {
  // Returns the position of the kind in names, which alternative() uses as the variant index. The
  // names must therefore stand in the same order as the variant's alternatives; reordering one
  // without the other would read the wrong type.
  if (c.peek() != Kind::Object) wrong_type(c, what);
  std::optional<std::size_t> kind;
  c.object([&](std::string_view key, C& v) {
    if (key != "kind") {
      // The right table isn't known until "kind" turns up, so each other member is saved with its
      // key and read later. Given {"path": …, "kind": …}, path is held here first and read once
      // the kind is known.
      rest.items.push_back({std::string(key), v.save()});
      return;
    }
    // A second "kind" is an error even when it repeats the same value.
    if (kind) v.fail("duplicate field `kind`");
    if (v.peek() != Kind::String) wrong_type(v, "a string");
    const std::string found = v.string();
    const auto at = std::find(names.begin(), names.end(), found);
    if (at == names.end()) v.fail(json::unknown_variant_text(found, names));
    kind = static_cast<std::size_t>(at - names.begin());
  });
  rest.end = c.mark();
  // fail() must not return here, since the next line dereferences kind without another check.
  if (!kind) c.fail("missing field `kind`");
  return *kind;
}

// The alternative of `kind` read from the held-aside fields by its table
// (an alternative without fields reads none).
template <class C, class V>
V alternative(Entries<C>& fields, std::size_t kind) {
  V out;
  // Turns the run-time index into a compile-time one. The fold tries I = 0, 1, 2… and the comma
  // expression yields true after the match, so || stops there: with kind 1, alternative 1 is
  // emplaced and filled and the later ones are never touched.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((kind == I && (read_kind<C>(fields, out.template emplace<I>()), true)) || ...);
  }
  (std::make_index_sequence<std::variant_size_v<V>>{});
  return out;
}

// Shared by from_json_text and from_json, so both accept the same fields. Reports bad input
// through the cursor, so it has to run inside json::read_with, which gives callers an
// std::expected.
template <class C>
BoothSettings settings(C& c) {
  BoothSettings out;
  json::read_table<C>(c, BoothSettings::json_table(), out);
  return out;
}

template <class C>
BoothDrive drive(C& c) {
  BoothDrive out;
  json::read_table<C>(c, BoothDrive::json_table(), out);
  return out;
}

// "kind" and then the kind's fields, for the parsed road's writer.
template <class V>
Json tagged_json(std::span<const std::string_view> names, const V& value) {
  return json::tagged("kind", names, value, []<json::Tabled R>(const R&) { return R::json_table(); });
}

// ---- validation helpers ----

CoreError refused(std::string english, std::string indonesian) {
  // Gives back the bare error, so callers returning a Result or Status still wrap it in fail().
  return CoreError::invalid_input(i18n::tr(std::move(english), std::move(indonesian)));
}

std::string trimmed(std::string_view text) { return std::string(util::trim_white_space(text)); }

// Trimmed, empty as absent.
std::optional<std::string> present(const std::optional<std::string>& text) {
  // Absent, empty and blank text all come back as nullopt, so later checks need to test only for
  // presence.
  if (!text) return std::nullopt;
  std::string t = trimmed(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

// The first `count` characters (Unicode scalar values).
std::string first_chars(std::string_view text, std::size_t count) {
  std::string out;
  std::size_t n = 0;
  for (char32_t cp : util::to_scalars(text)) {
    // Cuts between scalar values, never inside a UTF-8 sequence, though a combining mark may be
    // parted from its base letter.
    if (n++ == count) break;
    util::append_utf8(out, cp);
  }
  return out;
}

// Labels are shortened rather than refused. Trimming comes first, so leading spaces don't use up
// the limit.
std::optional<std::string> label(const std::optional<std::string>& text) {
  auto t = present(text);
  if (!t) return t;
  return first_chars(*t, kMaxLabel);
}

CoreError unknown_template(std::string_view id) {
  return refused(fmt::format("unknown template “{}”", id), fmt::format("template “{}” tidak dikenal", id));
}

// Accepts plain 0–9 only, with no sign or space. A min of at least 1 also rules out the empty
// string, which parse_date relies on before calling std::stoi.
bool ascii_digits(std::string_view s, std::size_t min, std::size_t max) {
  if (s.size() < min || s.size() > max) return false;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

// Holds a real calendar day when it comes from parse_date; the zero defaults are not a date.
struct Ymd {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
};

// "%Y-%m-%d": year of up to four digits, month and day of one or two, a real
// calendar day.
std::optional<Ymd> parse_date(std::string_view text) {
  const auto first = text.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view y = text.substr(0, first);
  const std::string_view m = text.substr(first + 1, second - first - 1);
  const std::string_view d = text.substr(second + 1);
  // The length bounds keep std::stoi from throwing on empty or oversized input. A third dash lands
  // in the day part and fails here: "2024-1-2-3" gives the day "2-3".
  if (!ascii_digits(y, 1, 4) || !ascii_digits(m, 1, 2) || !ascii_digits(d, 1, 2)) return std::nullopt;
  Ymd out{std::stoi(std::string(y)), static_cast<unsigned>(std::stoi(std::string(m))),
          static_cast<unsigned>(std::stoi(std::string(d)))};
  const std::chrono::year_month_day ymd{std::chrono::year(out.year), std::chrono::month(out.month),
                                        std::chrono::day(out.day)};
  // Rejects days the calendar lacks, such as 2023-02-29, as well as month 0 or 13.
  if (!ymd.ok()) return std::nullopt;
  return out;
}

// Both sides, in millimetres, may be off by up to 1 mm, which absorbs rounding in template sizes.
// The caller passes the shorter side first in both pairs.
bool fits(float lo, float hi, float want_lo, float want_hi) {
  return std::fabs(lo - want_lo) <= 1.0f && std::fabs(hi - want_hi) <= 1.0f;
}

// canonical fails for a path that doesn't exist, for one; the path is then used as written, with
// its symlinks and dots unresolved.
fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  return ec ? path : out;
}

}  // namespace

json::Json place_json(const DrivePlace& place) { return tagged_json(kPlaceNames, place); }

json::Json CaptureSourceCodec::write(const CaptureSource& value) { return tagged_json(kSourceNames, value.value); }

template <class C>
void CaptureSourceCodec::read_at(C& c, CaptureSource& out) {
  // The held fields keep a pointer to the cursor, so they are read before this function returns.
  Entries<C> rest{&c, {}, {}};
  const std::size_t kind = tagged(c, kSourceNames, "internally tagged enum CaptureSource", rest);
  out.value = alternative<C, decltype(out.value)>(rest, kind);
}

template <class C>
void DrivePlaceCodec::read_at(C& c, DrivePlace& out) {
  Entries<C> rest{&c, {}, {}};
  const std::size_t kind = tagged(c, kPlaceNames, "internally tagged enum DrivePlace", rest);
  out = alternative<C, DrivePlace>(rest, kind);
}

// File names on Linux and macOS disks are bytes that need not be UTF-8, while JSON strings must
// be. A folder with invalid bytes is therefore written in a repaired form that may not lead back
// to the same path.
json::Json FolderCodec::write(const fs::path& folder) { return util::to_valid_utf8(folder.native()); }

// ---- writing ----

json::Json BoothDrive::to_json() const { return json_table().write(*this); }
json::Json BoothSettings::to_json() const { return json_table().write(*this); }
json::Json BoothEvent::to_json() const { return json_table().write(*this); }

std::string BoothSettings::to_json_text() const { return json::dump(to_json()); }

std::expected<BoothSettings, std::string> BoothSettings::from_json_text(std::string_view text) {
  return json::read_with([&] {
    json::TextCursor c(text);
    BoothSettings out = settings(c);
    // Called after the settings are read, while still inside read_with, so a failure here reaches
    // the caller as the error string too.
    c.finish();
    return out;
  });
}

std::expected<BoothSettings, std::string> BoothSettings::from_json(const json::Json& value) {
  return json::read_with([&] {
    json::ValueCursor c(value);
    return settings(c);
  });
}

std::expected<BoothDrive, std::string> BoothDrive::from_json(const json::Json& value) {
  return json::read_with([&] {
    json::ValueCursor c(value);
    return drive(c);
  });
}

// ---- validation ----

Result<BoothDrive> BoothDrive::validated() const {
  // Starts empty instead of copying, so only fields that passed a check are carried over.
  BoothDrive out;
  out.account = present(account);
  if (out.account && (util::scalar_count(*out.account) > kMaxAccount || out.account->find('@') == std::string::npos)) {
    return fail(
        refused("Choose one of the Google accounts connected.", "Pilih salah satu akun Google yang terhubung."));
  }
  // No place chosen stays absent; it isn't turned into DefaultPlace.
  if (!place) return out;
  const auto* picked = std::get_if<PickedPlace>(&*place);
  if (!picked) {
    out.place = DefaultPlace{};
    return out;
  }
  const auto bad_folder = [] {
    return fail(refused("That Google Drive folder can't be used.", "Folder Google Drive itu tidak dapat dipakai."));
  };
  if (picked->id.empty() || picked->id.size() > kMaxFolderId) return bad_folder();
  // The id is limited to ASCII letters, digits, dash and underscore. That also makes its byte
  // length equal its character count.
  for (char ch : picked->id) {
    const bool ok =
        (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
    if (!ok) return bad_folder();
  }
  // The name is trimmed before its length is checked, and the trimmed form is what is kept. An
  // empty link is allowed; any other must start with the Drive prefix.
  PickedPlace kept = *picked;
  kept.name = trimmed(picked->name);
  if (kept.name.empty() || util::scalar_count(kept.name) > kMaxFolderName) return bad_folder();
  if (!kept.link.empty() && !kept.link.starts_with(kDriveLinkPrefix)) return bad_folder();
  out.place = std::move(kept);
  return out;
}

Result<BoothSettings> BoothSettings::validated() const {
  if (!tpl::is_known_id(template_id)) return fail(unknown_template(template_id));
  if (shots < 1 || shots > kMaxShots) {
    return fail(refused(fmt::format("photos per session must be 1–{}", kMaxShots),
                        fmt::format("jumlah foto per sesi harus 1–{}", kMaxShots)));
  }
  if (countdown > kMaxCountdown) {
    return fail(refused(fmt::format("the countdown must be 0–{} seconds", kMaxCountdown),
                        fmt::format("hitung mundur harus 0–{} detik", kMaxCountdown)));
  }
  // The checks above read the original; from here on the copy is cleaned up and returned.
  BoothSettings out = *this;
  out.templates.clear();
  for (const auto& id : templates) {
    if (!tpl::is_known_id(id)) return fail(unknown_template(id));
    // Drops repeats and keeps the first position, so the order guests see follows the list as
    // given.
    if (std::find(out.templates.begin(), out.templates.end(), id) == out.templates.end()) out.templates.push_back(id);
  }
  // The default template must be among the choices. With template_id "a" and templates ["b", "b"],
  // the list becomes ["a", "b"].
  if (std::find(out.templates.begin(), out.templates.end(), template_id) == out.templates.end()) {
    out.templates.insert(out.templates.begin(), template_id);
  }
  if (out.templates.size() > kMaxTemplates) {
    return fail(refused(fmt::format("guests can choose from at most {} templates", kMaxTemplates),
                        fmt::format("tamu dapat memilih paling banyak {} template", kMaxTemplates)));
  }
  // A single entry can only be the default, so no choice is stored as an empty list. ["a"] with
  // template_id "a" ends up empty.
  if (out.templates.size() <= 1) out.templates.clear();

  if (auto* hot = std::get_if<CaptureSource::HotFolder>(&out.source.value)) {
    hot->path = trimmed(hot->path);
    if (hot->path.empty() || hot->path.front() != '/')
      return fail(refused("choose the hot folder", "pilih hot folder"));
    // Out-of-range numbers are pulled to the nearest limit, not refused: 0 becomes 5 seconds and
    // 1000 becomes 600. Copies get the same treatment below, between 1 and 10.
    hot->timeout_seconds = std::clamp<std::uint32_t>(hot->timeout_seconds, 5, 600);
  } else if (auto* webcam = std::get_if<CaptureSource::Webcam>(&out.source.value)) {
    webcam->device_id = present(webcam->device_id);
    webcam->device_label = label(webcam->device_label);
  } else if (auto* camera = std::get_if<CaptureSource::Camera>(&out.source.value)) {
    camera->driver = trimmed(camera->driver);
    if (camera->driver.empty()) return fail(refused("choose the camera", "pilih kamera"));
    camera->camera_id = present(camera->camera_id);
    camera->model = label(camera->model);
  }

  out.output.copies = std::clamp<std::uint8_t>(out.output.copies, 1, 10);
  out.output.printer = present(out.output.printer);
  // Runs after present(), so a printer name of only spaces counts as no printer. Saving files
  // needs none.
  if (!out.output.printer && out.output.mode == OutputMode::Print) {
    return fail(refused("choose a printer, or save print files only", "pilih printer, atau simpan file cetak saja"));
  }
  // Only a blank logo path is dropped. Otherwise it stays exactly as given, outer spaces included,
  // because they can be part of a file name.
  if (out.logo_path && util::trim_white_space(*out.logo_path).empty()) out.logo_path.reset();

  out.download.wifi_name = present(out.download.wifi_name);
  if (out.download.wifi_name && out.download.wifi_name->size() > kMaxWifiName) {
    return fail(refused(fmt::format("a Wi-Fi name is at most {} characters", kMaxWifiName),
                        fmt::format("nama Wi-Fi paling banyak {} karakter", kMaxWifiName)));
  }
  // Taken untrimmed, unlike the network name, since spaces can belong to a password. Its length is
  // checked even when there is no network name and the password is about to be dropped.
  const std::string password = download.wifi_password.value_or(std::string());
  if (util::scalar_count(password) > kMaxWifiPassword) {
    return fail(refused(fmt::format("a Wi-Fi password is at most {} characters", kMaxWifiPassword),
                        fmt::format("kata sandi Wi-Fi paling banyak {} karakter", kMaxWifiPassword)));
  }
  // A password means nothing without the network it opens.
  out.download.wifi_password =
      password.empty() || !out.download.wifi_name ? std::nullopt : std::optional<std::string>(password);

  auto drive_ok = drive.validated();
  if (!drive_ok) return fail(drive_ok.error());
  out.drive = std::move(*drive_ok);
  return out;
}

// Paper size matters only when printing, so Save mode accepts every template.
Status BoothSettings::check_template(const tpl::Template& chosen) const {
  if (output.mode == OutputMode::Save) return {};
  // Two strips share one sheet side by side, so the width is doubled before comparing: a 50.8 ×
  // 152.4 mm strip becomes 101.6 × 152.4 mm, which is 4 × 6 in. Sorting the sides lets landscape
  // and portrait match alike.
  const float w = chosen.print == tpl::PrintLayout::StripPair ? chosen.canvas.width_mm * 2 : chosen.canvas.width_mm;
  const float h = chosen.canvas.height_mm;
  const float lo = std::min(w, h);
  const float hi = std::max(w, h);
  if (fits(lo, hi, 101.6f, 152.4f) || fits(lo, hi, 127.0f, 177.8f)) return {};
  // The message gives the template's own size, so a strip pair shows the width of one strip and
  // not of the doubled sheet.
  const auto width = static_cast<long long>(std::lround(chosen.canvas.width_mm));
  const auto height = static_cast<long long>(std::lround(chosen.canvas.height_mm));
  return fail(
      refused(fmt::format("The template is {} × {} mm; the booth prints on 4 × 6 in and 5 × 7 in paper. Choose another "
                          "template, or save print files only.",
                          width, height),
              fmt::format("Template berukuran {} × {} mm; photobooth mencetak di kertas 4 × 6 in dan 5 × 7 in. Pilih "
                          "template lain, atau simpan file cetak saja.",
                          width, height)));
}

// ---- names, dates and folders ----

std::string folder_safe(std::string_view text) {
  // Makes one path component from free text. Separators, control characters and the characters
  // Windows forbids each become a dash, so "A/B: C." turns into "A-B- C".
  std::string replaced;
  for (char32_t cp : util::to_scalars(text)) {
    const bool control = cp < 0x20 || (cp >= 0x7f && cp <= 0x9f);
    const bool reserved = cp == '/' || cp == '\\' || cp == ':' || cp == '*' || cp == '?' || cp == '"' || cp == '<' ||
                          cp == '>' || cp == '|';
    if (control || reserved) {
      replaced.push_back('-');
    } else {
      util::append_utf8(replaced, cp);
    }
  }
  // Spaces go first so that dots behind them are reached, and again afterwards because removing
  // dots can bare new spaces. Names such as "." and ".." shrink to nothing and become "Event".
  std::string_view rest = util::trim_white_space(replaced);
  while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
  rest = util::trim_white_space(rest);
  return rest.empty() ? std::string("Event") : std::string(rest);
}

Result<std::string> validate_name(std::string_view text) {
  std::string name = trimmed(text);
  if (name.empty()) return fail(refused("the event needs a name", "acara memerlukan nama"));
  if (util::scalar_count(name) > kMaxEventName) {
    return fail(refused(fmt::format("the event name is longer than {} characters", kMaxEventName),
                        fmt::format("nama acara lebih dari {} karakter", kMaxEventName)));
  }
  // The name becomes the event's project name and its folder's: refused
  // here, before anything is written, rather than at the project step once
  // the folder exists.
  if (auto problem = catalog::names::control_problem(name, {"the event name", "nama acara"})) return fail(*problem);
  return name;
}

Result<std::string> validate_date(std::string_view text) {
  const std::string t = trimmed(text);
  // Accepts short forms and returns one fixed-width form: "2024-3-5" becomes "2024-03-05". Dates
  // in this form sort correctly as plain text.
  const auto date = parse_date(t);
  if (!date) {
    return fail(
        refused(fmt::format("“{}” is not a date (YYYY-MM-DD)", t), fmt::format("“{}” bukan tanggal (YYYY-MM-DD)", t)));
  }
  return fmt::format("{:04}-{:02}-{:02}", date->year, date->month, date->day);
}

std::string fit_name(std::string_view stem, std::string_view suffix) {
  // The limit is in bytes and the suffix takes its share first, because it is never cut. A suffix
  // that fills the limit leaves no room for the stem.
  const std::size_t room = suffix.size() < kMaxNameBytes ? kMaxNameBytes - suffix.size() : 0;
  std::size_t keep = 0;
  while (keep < stem.size()) {
    // Advances by whole characters so the cut can't split one. With room for 5 bytes, "abcdé"
    // keeps "abcd", since é would end at byte 6.
    const auto next = keep + util::decode_utf8(stem, keep).length;
    if (next > room) break;
    keep = next;
  }
  return std::string(stem.substr(0, keep)) + std::string(suffix);
}

fs::path default_folder(const fs::path& base, std::string_view date, std::string_view name) {
  // The date leads, so a name that is too long loses its own end and the date survives. The date
  // is used as passed, without the cleaning the name gets.
  return base / fit_name(std::string(date) + " " + folder_safe(name), "");
}

Status prepare_folder(const fs::path& folder) {
  const std::string& text = folder.native();
  // A relative path would depend on the process's working directory, so it is refused before
  // anything is created.
  if (text.empty() || text.front() != '/') {
    const std::string shown = util::to_valid_utf8(text);
    return fail(
        refused(fmt::format("'{}' is not an absolute path", shown), fmt::format("'{}' bukan jalur absolut", shown)));
  }
  for (const char* sub : {"originals", "composites", "prints"}) {
    std::error_code ec;
    // Existing directories are not an error, so preparing the same folder again is fine. A failure
    // part way leaves the directories already made in place.
    fs::create_directories(folder / sub, ec);
    if (ec) return fail(CoreError::io(folder / sub, ec));
    // Copies and pictures a kill stopped before their rename.
    (void)util::remove_dead_temporaries(folder / sub);
  }
  (void)util::remove_dead_temporaries(folder);
  const fs::path marker = folder / "prints" / kPrintsMarkerName;
  struct stat st {};
  // lstat looks at the entry itself, so even a dangling symlink counts as present. A marker that
  // exists is left alone, whatever it contains.
  if (::lstat(marker.c_str(), &st) == 0) return {};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(kPrintsMarkerText.data());
  return util::write_new_file(marker, std::span<const std::uint8_t>(bytes, kPrintsMarkerText.size()));
}

// True when the folders are the same or one lies inside the other, in either order.
bool overlaps(const fs::path& a, const fs::path& b) {
  const fs::path ca = canonical_or_same(a);
  const fs::path cb = canonical_or_same(b);
  const auto within = [](const fs::path& whole, const fs::path& start) {
    auto w = whole.begin();
    for (auto s = start.begin(); s != start.end(); ++s, ++w) {
      if (s->empty()) continue;  // a trailing separator
      // Compares whole components, not characters: /a/b lies within /a, but /a/bc does not lie
      // within /a/b.
      if (w == whole.end() || *w != *s) return false;
    }
    return true;
  };
  return within(ca, cb) || within(cb, ca);
}

std::string long_date(std::string_view text) {
  const auto date = parse_date(text);
  // Text that isn't a date is returned unchanged, so this never fails.
  if (!date) return std::string(text);
  static constexpr std::array<std::string_view, 12> en = {"January",   "February", "March",    "April",
                                                          "May",       "June",     "July",     "August",
                                                          "September", "October",  "November", "December"};
  static constexpr std::array<std::string_view, 12> id = {"Januari",   "Februari", "Maret",    "April",
                                                          "Mei",       "Juni",     "Juli",     "Agustus",
                                                          "September", "Oktober",  "November", "Desember"};
  // parse_date has already confirmed a month of 1 to 12, which keeps this index within both
  // tables. "2024-03-05" reads "5 March 2024" or "5 Maret 2024".
  const std::size_t m = date->month - 1;
  return i18n::tr(fmt::format("{} {} {}", date->day, en[m], date->year),
                  fmt::format("{} {} {}", date->day, id[m], date->year));
}

}  // namespace bfx_core::booth
