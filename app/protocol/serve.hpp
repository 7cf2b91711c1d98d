// The answers of the "bfx" scheme: one response per request, made on the
// runtime's blocking pool. Statuses, content types, cache lifetimes, texts and
// byte-range rules are those the front end relies on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/protocol/parse.hpp"
#include "app/protocol/services.hpp"

namespace brimcott_framesift_lib {
class Registry;
}

namespace brimcott_framesift_lib::protocol {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct MediaRequest {
  std::string method = "GET";
  std::string uri;
  Headers headers;
};

struct Response {
  std::uint16_t status = 200;
  Headers headers;  // in order
  Bytes body;

  // The first header of the name (compared without case), or none.
  const std::string* header(std::string_view name) const;
};

inline constexpr std::uint64_t kMaxRange = 8388608;  // 8 MiB per video response

Response respond(std::uint16_t status, std::string_view content_type, std::string_view cache_control, Bytes body);
Response error(std::uint16_t status, std::string_view text);
// 206 with the six headers of a partial answer.
Response partial(Bytes body, std::uint64_t start, std::uint64_t total, std::string_view content_type);
// 416 with "Content-Range: bytes */total".
Response unsatisfiable(std::uint64_t total);
// The one range served for a "Range" header (or none) over `total` bytes.
std::optional<std::pair<std::uint64_t, std::uint64_t>> byte_range(std::optional<std::string_view> header,
                                                                  std::uint64_t total);
// One byte range of a clip.
Response video(Services& services, const std::filesystem::path& path, std::optional<std::string_view> range);
// The unedited full-size picture.
Response full(Services& services, const state::AppState& app, std::int64_t photo);
// The answer for a thumbnail or preview: the bytes to show, or, when there
// are none, the photo's picture made again (without stopping any run) and 404.
Response picture_answer(const state::AppState& state, const Picture& target, std::optional<Bytes> shown);
// The answer for a full-size picture given its developed bytes: those when
// there are some, else the picture as shot (a failed develop is logged).
Response full_answer(Services& services, const state::AppState& state, std::int64_t photo,
                     Result<std::optional<Bytes>> developed);
// The answer for a picture rendered from the query: 200 with the bytes, 400
// with `bad_query`, else 404 with `error_text` or the error's own text.
Response rendered_answer(Rendered rendered, std::string_view bad_query, std::string_view cache,
                         std::string_view content_type, std::optional<std::string_view> error_text);

// Answers one request through the registered route of its kind; never fails
// (every failure is a response).
Response serve(const App& app, const MediaRequest& request);
// The media scheme's module: the routes it serves itself, and the default
// answers of the kinds other subsystems own.
void register_media(Registry& registry);
// The scheme handler: serves the request on the blocking pool and hands the
// response to the responder there.
void handle(const App& app, MediaRequest request, std::function<void(Response)> responder);

}  // namespace brimcott_framesift_lib::protocol
