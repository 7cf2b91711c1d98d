// Export planning and the run: `prepare` turns a request into a checked
// `ExportPlan` (every refusal happens there, before anything is written but
// the export folder and its marker); `ExportPlan::run` copies originals and
// clips, renders copies on the worker pool, writes XMP sidecars and finally
// the file list and the manifest, with progress, issues and cancellation.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/db/database.hpp"
#include "core/develop/lut_library.hpp"
#include "core/develop/settings.hpp"
#include "core/error.hpp"
#include "core/export/jpeg.hpp"
#include "core/export/options.hpp"
#include "core/json.hpp"
#include "core/privacy/blur.hpp"

namespace bfx_core::exports {

enum class Decision : std::uint8_t { Unset, Reject, Pick };
std::string_view decision_name(Decision d);

// One photo or clip of a plan, with the catalog facts the run reads.
struct Item {
  std::int64_t id = 0;
  std::string path;
  std::string folder_path;
  std::string rel_path;
  std::string file_name;
  std::string extension;
  std::int64_t file_size = 0;
  std::int64_t file_mtime = 0;
  std::string status;
  // Its picture data ended early or was corrupt: the copy is as damaged.
  bool damaged = false;
  bool is_video = false;
  Decision decision = Decision::Unset;
  std::int64_t rating = 0;
  bool favorite = false;
  std::optional<std::string> color_label;
  std::optional<double> score;
  std::optional<std::pair<std::int64_t, std::string>> group;  // label, role
  std::optional<std::string> camera_model;
  std::optional<std::string> lens_model;
  std::optional<std::int64_t> iso;
  std::optional<double> aperture;
  std::optional<double> exposure_time;
  std::optional<double> focal_length;
  std::optional<std::int64_t> capture_time;
  std::optional<std::string> content_hash;
  std::optional<imaging::Size> size;
  std::optional<develop::Develop> develop;
  std::optional<std::int64_t> clock_offset_ms;
  std::optional<std::string> offset_time;
  std::optional<std::pair<std::int64_t, std::int64_t>> video_range;
  std::optional<std::string> moment_folder;
  privacy::blur::Censor censor = privacy::blur::Clear{};

  jpeg::ExportSource source() const;
};

// What an issue means for its photo: left out on purpose (unreachable, or
// withheld by the face blur), not written (a failure), or written with
// something to tell (a shared or untouched sidecar, a rendering note).
enum class IssueKind : std::uint8_t { Skipped, Failed, Note };
inline constexpr std::string_view kIssueKinds[] = {"skipped", "failed", "note"};

struct ExportIssue {
  std::string file_name;
  std::string message;
  IssueKind kind = IssueKind::Failed;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto ExportIssue::json_table() {
  using I = ExportIssue;
  return json::table<I>("ExportIssue", json::field("fileName", &I::file_name), json::field("message", &I::message),
                        json::field<json::Words<IssueKind, kIssueKinds>>("kind", &I::kind));
}

struct ExportProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::optional<std::string> current;
  std::uint64_t issues = 0;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto ExportProgress::json_table() {
  using P = ExportProgress;
  using json::field;
  return json::table<P>("ExportProgress", field("done", &P::done), field("total", &P::total),
                        field("bytesDone", &P::bytes_done), field("bytesTotal", &P::bytes_total),
                        field("current", &P::current), field("issues", &P::issues));
}

struct ExportSummary {
  std::uint64_t photos = 0;
  std::uint64_t copied = 0;
  std::uint64_t rendered = 0;
  std::uint64_t sidecars = 0;
  std::uint64_t bytes = 0;
  std::string destination;
  std::vector<std::string> files_written;
  std::vector<ExportIssue> issues;
  bool cancelled = false;
  std::uint64_t blurred_faces = 0;
  std::uint64_t withheld = 0;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto ExportSummary::json_table() {
  using S = ExportSummary;
  using json::field;
  return json::table<S>("ExportSummary", field("photos", &S::photos), field("copied", &S::copied),
                        field("rendered", &S::rendered), field("sidecars", &S::sidecars), field("bytes", &S::bytes),
                        field("destination", &S::destination), field("filesWritten", &S::files_written),
                        field("issues", &S::issues), field("cancelled", &S::cancelled),
                        field("blurredFaces", &S::blurred_faces), field("withheld", &S::withheld));
}

using ProgressFn = std::function<void(const ExportProgress&)>;

// What the run needs from layers above the core: trimming clips (the video
// library). Left unset, a clip to trim gets an issue (never a silent whole
// copy).
struct RunTools {
  using TrimFn = std::function<Status(const std::filesystem::path& source, const std::filesystem::path& destination,
                                      std::int64_t start_ms, std::int64_t end_ms, const std::atomic<bool>& cancel,
                                      const std::function<void(float)>& progress)>;
  TrimFn trim;
  std::function<bool(const std::filesystem::path&)> is_remuxed;
  // Workers for rendered copies; 0 takes jpeg_workers().
  std::size_t workers = 0;
  // The folder where a running export keeps the record of the folders it
  // writes into, swept at the next start when it never ends (a crash, a
  // kill); empty keeps none.
  std::filesystem::path records;
  // The device of an existing folder, none when it is not there; unset, the
  // file system's. Called from the render workers too.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> device_of;
};

struct ExportPlan {
  std::filesystem::path dir;
  std::vector<Item> items;
  ExportOptions options;
  std::string project_name;
  std::optional<jpeg::Renderer> renderer;
  std::uint64_t copy_bytes = 0;
  std::uint64_t withheld = 0;

  // Runs the plan; fails when the export folder went away during the run
  // (removed, or its drive disconnected: it is never made again) and when
  // the file list or the manifest cannot be written. A cancelled run returns
  // its summary with `cancelled`.
  Result<ExportSummary> run(const std::atomic<bool>& cancel, const ProgressFn& progress, const RunTools& tools = {});
};

// A scope of picks, best shots or a library view is listed through `library`;
// the develops take their LUTs from `luts`.
Result<ExportPlan> prepare(db::Database& db, const catalog::photos::Library& library,
                           std::shared_ptr<const develop::lut::Library> luts, std::int64_t project_id,
                           const ExportScope& scope, const ExportOptions& options, const std::string& destination);
Result<std::vector<std::int64_t>> resolve_scope(db::Database& db, const catalog::photos::Library& library,
                                                std::int64_t project_id, const ExportScope& scope);
Result<std::vector<Item>> load_items(db::Connection& c, std::int64_t project_id, const std::vector<std::int64_t>& ids);
// How many of the photos carry edits (develop settings, a crop, a LUT) that
// only a rendered copy shows: a copy of the original leaves them out.
Result<std::int64_t> edited_count(db::Database& db, std::int64_t project_id, std::span<const std::int64_t> photo_ids);
std::filesystem::path target_dir_for(const std::filesystem::path& destination, bool keep_structure, const Item& item);
std::optional<std::filesystem::path> existing_sidecar(const std::filesystem::path& original);
// The trimmed name, or InvalidInput with the folder-name text.
Result<std::string> export_folder_name(const std::string& name);
// "<name>", else "<name> (n)", made new with its marker file.
Result<std::filesystem::path> create_export_folder(const std::filesystem::path& parent, const std::string& name);
// The free space an export leaves on its destination's drive.
inline constexpr std::uint64_t kKeptFree = 64ull << 20;
// The refusal of an export that needs `needed` bytes, plus `kept_free` that
// stay free, where `available` are free.
CoreError not_enough_space(const std::filesystem::path& folder, std::uint64_t needed, std::uint64_t available,
                           std::uint64_t kept_free = 0);
// The bytes the rendered copies of the items are estimated to take.
std::uint64_t rendering_estimate(const std::vector<Item>& items, const JpegOptions& sanitized);

// The marker file of an export folder and its content.
inline constexpr std::string_view kMarkerName = ".brimcott-export";
inline constexpr std::string_view kMarkerText =
    "Exported by Movra. Folders containing this file are not imported when a parent folder is scanned.\n";

// Render workers: 1 below 2 processors, else min(processors - 1, 4).
std::size_t jpeg_workers();

// XMP sidecars.
using Properties = std::vector<std::pair<std::string, std::string>>;
std::string xml_escape(std::string_view text);
std::string new_xmp(const Properties& properties);
// The merged text, or none when the layout is not one we edit.
std::optional<std::string> merge_xmp(const std::string& existing, const Properties& properties);
// The properties of an item: rating, label, decision, score, develop
// settings (through the seam), capture dates.
Properties xmp_properties(const Item& item, const ExportOptions& options);
std::string capture_date_text(std::int64_t capture_ms, const std::optional<std::string>& offset);

// The file list and manifest.
std::string csv_field(std::string_view text);
inline constexpr std::string_view kManifestHeader =
    "file_name,original_path,decision,rating,favorite,color_label,score,group,group_role,camera,lens,iso,aperture,"
    "shutter_s,focal_mm,capture_time,blake3,exported_as\n";
std::string manifest_text(const std::vector<Item>& items, const std::vector<std::optional<std::string>>& exported);
std::string file_list_text(const std::vector<std::optional<std::string>>& exported);
// Fixed-point with `decimals` digits, ties to even on the exact value.
std::string fixed(double value, int decimals);

}  // namespace bfx_core::exports
