// Guest sessions of a booth event: one row of `booth_sessions` per guest's
// turn, numbered 1, 2, 3 … within the event (a deleted session keeps its row,
// so no number is used twice), with a random token for the guest's download
// link. Only finished sessions (printed, saved, kept) are handed out.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/booth/event.hpp"
#include "core/db/database.hpp"
#include "core/error.hpp"

namespace bfx_core::booth::store {

using bfx_core::booth::BoothEvent;

enum class SessionStatus : std::uint8_t { Capturing, Review, Printed, Saved, Kept, Cancelled, Failed, Deleted };

inline constexpr std::array<std::string_view, 8> kStatusTexts = {"capturing", "review",    "printed", "saved",
                                                                 "kept",      "cancelled", "failed",  "deleted"};
// A status as the window names it.
using SessionStatusWord = json::NamedWords<kStatusTexts, "BoothSessionStatus">;
std::string_view status_text(SessionStatus status);
// Exact, with case; any other text is Failed.
SessionStatus parse_status(std::string_view text);
bool is_finished(SessionStatus status);

struct SessionPhoto {
  std::uint8_t shot = 0;
  std::string path;
  std::optional<std::string> raw_path;
  std::int64_t captured_at = 0;
  std::vector<std::array<float, 4>> faces;
  bool operator==(const SessionPhoto&) const = default;
};

// The compact JSON array of `photos_json`; a text that is not such a list is
// the reader's error.
std::string photos_json(const std::vector<SessionPhoto>& photos);
std::expected<std::vector<SessionPhoto>, std::string> read_photos(std::string_view text);

struct BoothSession {
  std::int64_t id = 0;
  std::int64_t event_id = 0;
  std::int64_t number = 0;
  std::string token;
  SessionStatus status = SessionStatus::Capturing;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> finished_at;
  std::vector<SessionPhoto> photos;  // empty when the stored list cannot be read
  std::optional<std::string> composite_path;
  std::optional<std::string> print_path;
  std::int64_t print_count = 0;

  bool finished() const { return is_finished(status); }
};

// A finished session's event and session, and the composite with the name
// the guest sees when the final photo can be handed out (a JPEG file).
struct GuestPhoto {
  BoothEvent event;
  BoothSession session;
  std::optional<std::pair<std::filesystem::path, std::string>> photo;
};

// NotFound "photobooth session {id}" in the current language.
CoreError session_not_found(std::int64_t id);

Result<BoothSession> create_session(db::Database& db, std::int64_t event_id);
Result<BoothSession> get_session(db::Database& db, std::int64_t session_id);
Result<std::optional<BoothSession>> load_session(db::Connection& c, std::int64_t session_id);
Result<std::int64_t> next_session_number(db::Database& db, std::int64_t event_id);
// These four change nothing, and succeed, for an id no session has.
Status set_photos(db::Database& db, std::int64_t session_id, const std::vector<SessionPhoto>& photos);
Status set_composite(db::Database& db, std::int64_t session_id, std::string_view composite, std::string_view print);
Status finish_session(db::Database& db, std::int64_t session_id, SessionStatus status);
// Adds copies; a kept, saved or reviewed session becomes printed.
Status add_prints(db::Database& db, std::int64_t session_id, std::int64_t copies);
// The template the guest chose, kept in the setting "booth.session_template.{id}".
Status set_session_template(db::Database& db, std::int64_t session_id, std::string_view template_id);
// Finished sessions with a composite, highest number first.
Result<std::vector<BoothSession>> recent_sessions(db::Database& db, std::int64_t event_id, std::int64_t limit);
// The finished session of that event with that token and a composite, or none.
Result<std::optional<BoothSession>> finished_session_by_token(db::Database& db, std::string_view token,
                                                              std::int64_t event_id);
Result<GuestPhoto> guest_photo(db::Database& db, std::int64_t session_id);
// "{folder_safe(event name)} {number, four digits at least}.jpg".
std::string guest_photo_name(std::string_view event_name, std::int64_t number);
// The final photo files of the finished sessions among these, highest number first.
Result<std::vector<std::filesystem::path>> composite_files(db::Database& db, const std::vector<std::int64_t>& ids);
// Copies the finished sessions' final photos into the folder under their guest
// names, " (2)", " (3)" … when a name is taken; never replaces an entry.
Result<std::vector<std::filesystem::path>> export_composites(db::Database& db, const std::vector<std::int64_t>& ids,
                                                             const std::filesystem::path& folder);

// Whether a path names an existing regular file (links followed).
bool regular_file_at(const std::filesystem::path& path);

}  // namespace bfx_core::booth::store
