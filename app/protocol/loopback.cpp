#include "app/protocol/loopback.hpp"

#include <fmt/format.h>
#include <sys/random.h>

#include <cerrno>
#include <filesystem>

#include "app/protocol/parse.hpp"
#include "app/protocol/services.hpp"
#include "app/state.hpp"

namespace brimcott_framesift_lib::protocol {

namespace lan = bfx_core::lan;

namespace {

constexpr std::string_view kNoStore = "no-store";

lan::Response not_found() { return lan::Response::text(404, "Not Found").header("Cache-Control", kNoStore); }

// Equal without stopping at the first difference, so the time an answer
// takes says nothing of how much of a guessed token was right.
bool same_token(std::string_view given, std::string_view token) {
  unsigned char differ = given.size() == token.size() ? 0 : 1;
  for (std::size_t i = 0; i < token.size(); ++i) {
    differ |= static_cast<unsigned char>((i < given.size() ? given[i] : 0) ^ token[i]);
  }
  return differ == 0;
}

}  // namespace

lan::ServerLimits media_limits(const std::string& token) {
  // Every client of this route is 127.0.0.1, the program's own player and any
  // other local process alike, so one address's share of the slots is all
  // there is: only a request that names the token takes a slot, and any
  // other local process's requests cost the player nothing. The player sends
  // its request at once, so its head is given little time.
  lan::ServerLimits limits;
  limits.head_deadline = kMediaHeadDeadline;
  limits.admits = [prefix = "/" + token + "/"](const lan::Request& request) {
    return request.path.size() >= prefix.size() && same_token(request.path.substr(0, prefix.size()), prefix);
  };
  return limits;
}

Result<std::string> new_media_token() {
  unsigned char bytes[32];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return bfx_core::fail(CoreError::other(bfx_core::error::SystemError::from_errno(errno).text()));
    }
    filled += static_cast<std::size_t>(n);
  }
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

lan::Response MediaSite::respond(const lan::Request& request) {
  const std::uint16_t port = port_.load();
  const auto host = request.header("host");
  if (!host || (*host != fmt::format("127.0.0.1:{}", port) && *host != fmt::format("localhost:{}", port))) {
    return lan::Response::text(403, "Forbidden").header("Cache-Control", kNoStore);
  }
  if (request.method != "GET" && request.method != "HEAD") return not_found();
  std::string_view path = request.path;
  path.remove_prefix(1);  // the target always begins with "/"
  const auto slash = path.find('/');
  if (slash == std::string_view::npos || !same_token(path.substr(0, slash), token_)) return not_found();
  const auto target = parse(path.substr(slash));
  const auto* clip = target ? std::get_if<Video>(&*target) : nullptr;
  if (!clip) return not_found();
  auto state = app_.state<state::AppState>();
  if (!state) return not_found();
  auto services = services_of(app_);
  auto file = services->clip_path(*state, clip->project, clip->photo);
  if (!file) return not_found();
  const auto range = request.header("range");
  lan::Response r;
  if (services->is_remuxed(*file)) {
    auto movie = services->remuxed(*file);
    if (!movie) return lan::Response::text(422, movie.error()).header("Cache-Control", kNoStore);
    std::shared_ptr<VirtualFile> source = std::move(*movie);
    const std::uint64_t length = source->length();
    r = lan::Response::stream_range(
        [source](std::uint64_t offset, std::span<std::uint8_t> out) { return source->read_at(offset, out); }, length,
        "video/quicktime", range);
  } else {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*file, ec)) return not_found();
    const std::string ext = file->extension().string();
    const bool quicktime = ext == ".mov" || ext == ".MOV" || ext == ".Mov";
    r = lan::Response::file_range(*file, quicktime ? "video/quicktime" : "video/mp4", range);
  }
  return std::move(r).header("Cache-Control", kNoStore);
}

Status MediaServer::start(const App& app) {
  auto token = new_media_token();
  if (!token) return bfx_core::fail(token.error());
  auto site = std::make_shared<MediaSite>(app, *token);
  auto server = lan::HttpServer::start({0}, site, "bfx-media", media_limits(*token), "127.0.0.1");
  if (!server) return bfx_core::fail(CoreError::other("the media route cannot listen: " + server.error().text()));
  site->set_port(server->port());
  std::lock_guard lock(mutex_);
  base_ = fmt::format("http://127.0.0.1:{}/{}/", server->port(), *token);
  server_ = std::make_unique<lan::HttpServer>(std::move(*server));
  return {};
}

void MediaServer::stop() {
  std::unique_ptr<lan::HttpServer> server;
  {
    std::lock_guard lock(mutex_);
    server = std::move(server_);
    base_.clear();
  }
  server.reset();  // joins the connection threads outside the lock
}

std::optional<std::string> MediaServer::base() const {
  std::lock_guard lock(mutex_);
  if (!server_) return std::nullopt;
  return base_;
}

}  // namespace brimcott_framesift_lib::protocol
