/*
 * Answers the requests of the media scheme. handle moves a request to a blocking worker, where
 * serve parses its URI, looks up the handler for the kind of target and runs it with a context of
 * app, state, services, query and headers. register_media fills the table serve looks in, so it
 * has to run before these kinds can be served. The other functions turn the outcome of a file
 * read, a rendering or a service call into a status, a content type and a cache rule.
 */
#include "app/protocol/serve.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/protocol/routes.hpp"
#include "app/protocol/services.hpp"
#include "app/registry.hpp"
#include "core/cache/project_cache.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/pipeline/engine.hpp"
#include "core/util/file.hpp"
#include "core/util/unicode.hpp"

namespace brimcott_framesift_lib::protocol {

namespace log = bfx_core::log;
using bfx_core::ErrorKind;
using bfx_core::cache::ProjectCache;
using bfx_core::error::SystemError;

namespace {

// "immutable" tells the client not to ask again for 31536000 seconds, which is 365 days. What is
// served this way must therefore get a new address when its content changes, as a mask does
// through its stamp.
constexpr std::string_view kImmutablePublic = "public, max-age=31536000, immutable";
constexpr std::string_view kImmutablePrivate = "private, max-age=31536000, immutable";
constexpr std::string_view kDayPrivate = "private, max-age=86400, immutable";
constexpr std::string_view kHourPrivate = "private, max-age=3600";
constexpr std::string_view kTenMinutes = "private, max-age=600";
constexpr std::string_view kJpeg = "image/jpeg";
constexpr std::string_view kPng = "image/png";
constexpr std::string_view kOctets = "application/octet-stream";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Two types are enough because the names passed here went through is_image_name in parse, which
// accepts png and jpg.
std::string_view type_by_name(std::string_view name) { return name.ends_with(".png") ? kPng : kJpeg; }

// A file served whole, or 404 with `missing`.
Response file_or(const std::filesystem::path& path, std::string_view content_type, std::string_view cache,
                 std::string_view missing) {
  auto bytes = read_whole(path);
  if (!bytes) return error(404, missing);
  return respond(200, content_type, cache, std::move(*bytes));
}

// The "Range" header, when its value holds only tabs and visible ASCII.
std::optional<std::string_view> range_header(const Headers& headers) {
  // The first Range header decides. An unreadable value gives none, which byte_range treats like a
  // missing header, so the request is answered from the start of the clip instead of being
  // refused. The view points into `headers` and is valid as long as they are.
  for (const auto& [name, value] : headers) {
    if (!bfx_core::util::equal_ascii_case(name, "range")) continue;
    for (unsigned char c : value) {
      if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
    }
    return std::string_view(value);
  }
  return std::nullopt;
}

// The cached picture as shot, for a program without the develop engine.
std::optional<Bytes> plain_picture(const state::AppState& state, const Picture& target) {
  auto bytes =
      read_whole(ProjectCache(state.projects_dir() / target.project)
                     .path(target.preview ? bfx_core::cache::CacheKind::Preview : bfx_core::cache::CacheKind::Thumb,
                           target.photo));
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

// Names are compared without regard to case, as HTTP asks. The pointer leads into `headers`, so
// changing them can make it invalid.
const std::string* Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (bfx_core::util::equal_ascii_case(key, name)) return &value;
  }
  return nullptr;
}

Response respond(std::uint16_t status, std::string_view content_type, std::string_view cache_control, Bytes body) {
  Response r;
  r.status = status;
  r.headers = {{"Content-Type", std::string(content_type)},
               {"Cache-Control", std::string(cache_control)},
               {"Access-Control-Allow-Origin", "*"}};
  r.body = std::move(body);
  return r;
}

// Marked "no-store" so that a "not made yet" is not remembered: the next request for the same
// address comes back here and finds the picture once it exists.
Response error(std::uint16_t status, std::string_view text) {
  return respond(status, "text/plain; charset=utf-8", "no-store", Bytes(text.begin(), text.end()));
}

Response partial(Bytes body, std::uint64_t start, std::uint64_t total, std::string_view content_type) {
  // Content-Range names the last byte, not the one after it: 100 bytes from 200 of 1000 read
  // "bytes 200-299/1000". An empty body is handled apart because at start 0 the subtraction would
  // wrap around.
  const std::uint64_t end = body.empty() ? start : start + body.size() - 1;
  Response r;
  r.status = 206;
  r.headers = {
      {"Content-Type", std::string(content_type)},
      {"Accept-Ranges", "bytes"},
      {"Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(total)},
      {"Content-Length", std::to_string(body.size())},
      {"Cache-Control", "no-store"},
      {"Access-Control-Allow-Origin", "*"}};
  // Moved last, since the headers above still need the body's size.
  r.body = std::move(body);
  return r;
}

Response unsatisfiable(std::uint64_t total) {
  Response r;
  r.status = 416;
  r.headers = {{"Content-Range", "bytes */" + std::to_string(total)}};
  return r;
}

// Gives the first and last offset to send, both inclusive; none means the caller answers 416. An
// answer spans at most kMaxRange bytes, and that bounds the buffer video allocates from it.
std::optional<std::pair<std::uint64_t, std::uint64_t>> byte_range(std::optional<std::string_view> header,
                                                                  std::uint64_t total) {
  // An empty clip has no last byte, and `total - 1` would wrap around.
  if (total == 0) return std::nullopt;
  const std::uint64_t last = total - 1;
  const std::string_view trimmed = header ? trim(*header) : std::string_view{};
  if (!header || trimmed.size() < 6 || !trimmed.starts_with("bytes=")) {
    // Without a usable "bytes=" header the client gets the first window, not the whole clip; the
    // total in Content-Range tells it how much is left to ask for.
    return std::pair{std::uint64_t{0}, std::min(last, kMaxRange - 1)};
  }
  std::string_view window_spec = trimmed.substr(6);
  // Of a list of ranges the first alone counts: "bytes=0-99,200-299" is read as 0-99.
  window_spec = trim(window_spec.substr(0, window_spec.find(',')));
  const auto dash = window_spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first = trim(window_spec.substr(0, dash));
  const std::string_view second = trim(window_spec.substr(dash + 1));
  std::uint64_t start = 0;
  std::uint64_t end = last;
  if (!first.empty()) {
    auto s = counter(first);
    if (!s) return std::nullopt;
    start = *s;
    if (!second.empty()) {
      auto e = counter(second);
      if (!e) return std::nullopt;
      // An end past the clip is pulled back: "bytes=900-5000" of 1000 bytes gives 900 to 999.
      end = std::min(*e, last);
    }
  } else {
    if (second.empty()) return std::nullopt;
    auto n = counter(second);
    if (!n) return std::nullopt;
    // A suffix counts from the end: "bytes=-200" of 1000 bytes starts at 800, and one longer than
    // the clip starts at 0. "bytes=-0" starts at 1000 and is refused below.
    start = *n > total ? 0 : total - *n;
  }
  if (start >= total || start > end) return std::nullopt;
  // Relies on the test above: with start past end the unsigned difference would wrap around. The
  // difference is the length less one, hence the comparison with kMaxRange - 1.
  if (end - start > kMaxRange - 1) end = start + kMaxRange - 1;
  return std::pair{start, end};
}

Response video(Services& services, const std::filesystem::path& path, std::optional<std::string_view> range) {
  if (services.is_remuxed(path)) {
    auto clip = services.remuxed(path);
    if (!clip) return error(422, clip.error());
    const std::uint64_t total = (*clip)->length();
    auto wanted = byte_range(range, total);
    if (!wanted) return unsatisfiable(total);
    Bytes buffer(wanted->second - wanted->first + 1);
    auto n = (*clip)->read_at(wanted->first, buffer);
    if (!n) return error(500, n.error().text());
    // The source may deliver less than was asked for. partial derives its range and length from
    // the body, so the buffer is cut to the bytes read; the min keeps it from growing.
    buffer.resize(std::min(*n, buffer.size()));
    return partial(std::move(buffer), wanted->first, total, "video/quicktime");
  }
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // A name such as ".mov", whose only dot comes first, counts as having no extension. `ext` is a
  // view into `name`, which therefore has to stay a local of its own.
  std::string_view ext =
      dot == std::string::npos || dot == 0 ? std::string_view{} : std::string_view(name).substr(dot + 1);
  const std::string_view content_type = bfx_core::util::equal_ascii_case(ext, "mov") ? "video/quicktime" : "video/mp4";

  // Never waits on a FIFO put where the clip was.
  auto opened = bfx_core::util::open_regular(path);
  if (!opened) return error(404, opened.error().text());
  const int fd = opened->get();
  struct stat info {};
  // The size is asked of the open descriptor, not of the path, so size and bytes belong to the
  // same file even if the path is replaced meanwhile. A failed fstat or an empty file gives 0,
  // which ends in 416.
  const std::uint64_t total =
      ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  auto wanted = byte_range(range, total);
  if (!wanted) return unsatisfiable(total);
  Bytes buffer(wanted->second - wanted->first + 1);
  const auto read = bfx_core::util::read_all_at(fd, buffer, wanted->first);
  if (read.error != 0) return error(500, SystemError::from_errno(read.error).text());
  // Fewer bytes than fstat reported, for example because the file was shortened in between. Unlike
  // the remuxed branch this one does not send a shorter part.
  if (read.got < buffer.size()) return error(500, "failed to fill whole buffer");
  return partial(std::move(buffer), wanted->first, total, content_type);
}

// Shared by the default Full route and by full_answer. A read error or an unknown photo gives 404,
// other failures to produce the picture give 422.
Response full(Services& services, const state::AppState& app, std::int64_t photo) {
  auto picture = services.full_resolution(app, photo);
  if (!picture) {
    const CoreError& e = picture.error();
    if (e.is(ErrorKind::Io)) return error(404, e.to_string());
    if (e.is(ErrorKind::NotFound)) return error(404, e.text());
    return error(422, e.to_string());
  }
  if (auto* rendered = std::get_if<FullBytes>(&*picture)) {
    return respond(200, rendered->content_type, kTenMinutes, std::move(rendered->bytes));
  }
  const auto& file = std::get<FullFile>(*picture);
  // The service hands back a path in this case, so the file can still be gone by the time it is
  // read; that is a 404 as well.
  auto bytes = read_whole(file.path);
  if (!bytes) return error(404, bytes.error().text());
  return respond(200, file.content_type, kTenMinutes, std::move(*bytes));
}

Response picture_answer(const state::AppState& state, const Picture& target, std::optional<Bytes> shown) {
  if (shown) return respond(200, kJpeg, kImmutablePublic, std::move(*shown));
  // The picture is missing: make it again, without stopping any run. A photo
  // that is not in the address's project changes nothing. Errors here only
  // mean nothing to redo.
  auto project = bfx_core::pipeline::reset_missing_thumbnail(*state.db, target.project, target.photo);
  // Three conditions in order: the lookup worked, it named a project to redo, and there is an
  // engine. `project` is a result holding an optional, hence the double dereference.
  if (project && *project && state.engine) {
    // An engine that cannot queue the photo now makes it on the next run.
    (void)state.engine->redo_thumbnails(**project, {target.photo});
  }
  // Sent even when the redo was queued: this request does not wait for the picture, and a later
  // one finds it.
  return error(404, "not generated yet");
}

// `developed` has three outcomes: bytes are sent as they are, none means there is no developed
// version and the plain picture is sent, and an error is logged and then treated like none. A
// failing develop step thus does not cost the viewer the picture.
Response full_answer(Services& services, const state::AppState& state, std::int64_t photo,
                     Result<std::optional<Bytes>> developed) {
  if (!developed) {
    log::warn("brimcott_framesift_lib::protocol", "developed full-size picture failed",
              {{"photo", photo}, {"error", developed.error()}});
    return full(services, state, photo);
  }
  if (*developed) return respond(200, kJpeg, kTenMinutes, std::move(**developed));
  return full(services, state, photo);
}

Response rendered_answer(Rendered rendered, std::string_view bad_query, std::string_view cache,
                         std::string_view content_type, std::optional<std::string_view> error_text) {
  if (auto* bytes = std::get_if<Bytes>(&rendered)) return respond(200, content_type, cache, std::move(*bytes));
  if (std::holds_alternative<BadQuery>(rendered)) return error(400, bad_query);
  // `error_text` replaces the error's own text when the caller gives one. std::get throws if
  // another alternative is held, so a kind of outcome added to Rendered needs its own test above
  // this line.
  return error(404, error_text ? std::string(*error_text) : std::get<CoreError>(rendered).to_string());
}

Response serve(const App& app, const MediaRequest& request) {
  // The state may not be managed yet while the program starts; 503 tells the client that this
  // passes, where a 404 would say the picture is missing.
  auto state = app.state<state::AppState>();
  if (!state)
    return respond(503, "text/plain; charset=utf-8", "no-store", Bytes{'s', 't', 'a', 'r', 't', 'i', 'n', 'g'});
  const UriParts uri = split_uri(request.uri);
  auto target = parse(uri.path);
  if (!target) return error(400, "invalid media url");
  const auto registry = registry_of(app);
  const RouteHandler* handler = registry->routes().find(*target);
  if (!handler) return error(404, "not found");
  auto services = services_of(app);
  // The context holds references and a view into `uri`, all of which end with this call. A handler
  // must copy what it wants to keep beyond its return.
  const RouteContext context{app, *state, *services, uri.query, request.headers};
  return (*handler)(context, *target);
}

// The lambdas capture nothing and get state and services through the context at request time, so
// the routes can be registered before the application state exists.
void register_media(Registry& registry) {
  using C = const RouteContext&;
  // What the scheme serves by itself.
  registry.route<Mask>([](C c, const Mask& t) {
    auto stamp = query_value(c.query, "s");
    // The stamp becomes part of the mask's path, so its form is tested before it is used. A
    // missing or malformed one is the request's fault and gives 400, a mask not yet on disk gives
    // 404.
    if (!stamp || !bfx_core::cache::is_mask_stamp(*stamp)) return error(400, "invalid mask stamp");
    return file_or(ProjectCache(c.state.projects_dir() / t.project).mask_path(t.photo, *stamp), kPng, kImmutablePublic,
                   "not made yet");
  });
  registry.route<Scrub>([](C c, const Scrub& t) {
    return file_or(ProjectCache(c.state.projects_dir() / t.project).path(bfx_core::cache::CacheKind::Scrub, t.photo),
                   kJpeg, kImmutablePublic, "not made yet");
  });
  registry.route<Video>([](C c, const Video& t) {
    auto path = c.services.clip_path(c.state, t.project, t.photo);
    if (!path) return error(404, path.error().to_string());
    return video(c.services, *path, range_header(c.headers));
  });

  // The answers for kinds other subsystems own, until they register their
  // own route: the pictures as shot, the Services defaults ("not built
  // yet"), or the files of the data folder that exist without them.
  registry.default_route<Picture>(
      [](C c, const Picture& t) { return picture_answer(c.state, t, plain_picture(c.state, t)); });
  registry.default_route<Full>([](C c, const Full& t) { return full(c.services, c.state, t.photo); });
  registry.default_route<LiveDevelop>([](C, const LiveDevelop&) {
    return rendered_answer(not_built("the develop engine", "mesin edit foto"), "invalid develop settings", kTenMinutes,
                           kJpeg, std::nullopt);
  });
  registry.default_route<Adjusted>([](C c, const Adjusted& t) {
    return rendered_answer(c.services.adjusted(c.state, t.project, t.photo, c.query), "invalid look", kImmutablePublic,
                           kJpeg, std::nullopt);
  });
  registry.default_route<Edge>([](C c, const Edge& t) {
    auto stamp = query_value(c.query, "s");
    if (!stamp || !bfx_core::cache::is_mask_stamp(*stamp)) return error(400, "invalid mask stamp");
    // The stamp is tested here, the rest of the query is left to the service, whose BadQuery
    // becomes "invalid look". The fixed last text hides the service's own error from the client.
    return rendered_answer(c.services.edge(c.state, t.project, t.photo, *stamp, c.query), "invalid look",
                           kImmutablePublic, kPng, "not made yet");
  });
  registry.default_route<Face>([](C c, const Face& t) {
    auto crop = c.services.face_crop(c.state, t.face, 160);
    if (!crop) return error(404, crop.error().to_string());
    return respond(200, kJpeg, kDayPrivate, std::move(*crop));
  });
  registry.default_route<Live>([](C c, const Live&) {
    auto frame = c.services.live_view(c.app);
    if (!frame || !frame->jpeg) return error(404, "no live view");
    // Built by hand because it needs two more headers than respond sets: the frame's number, and
    // the expose header without which a browser hides that number from a page of another origin.
    Response r;
    r.status = 200;
    r.headers = {{"Content-Type", "image/jpeg"},
                 {"Cache-Control", "no-store"},
                 {"x-live-frame", std::to_string(frame->number)},
                 {"Access-Control-Allow-Origin", "*"},
                 {"Access-Control-Expose-Headers", "x-live-frame"}};
    r.body = *frame->jpeg;
    return r;
  });
  registry.default_route<VideoLut>([](C c, const VideoLut& t) {
    auto table = c.services.look_table(c.state, t.photo);
    if (!table) return error(404, table.error().to_string());
    if (std::holds_alternative<NotAClip>(*table)) return error(404, "not a clip");
    // A clip without a table is a normal answer, not an error: 204 says there is nothing to apply,
    // while a photo that is no clip gives 404.
    if (std::holds_alternative<NoTable>(*table)) {
      Response r;
      r.status = 204;
      r.headers = {{"Access-Control-Allow-Origin", "*"}};
      return r;
    }
    return respond(200, kOctets, kImmutablePrivate, std::move(std::get<Bytes>(*table)));
  });
  registry.default_route<Waveform>([](C c, const Waveform& t) {
    auto peaks = c.services.waveform(c.state, t.project, t.photo);
    if (!peaks) return error(404, peaks.error().to_string());
    return respond(200, kOctets, kHourPrivate, std::move(*peaks));
  });
  registry.default_route<BoothPhoto>([](C c, const BoothPhoto& t) {
    // Event and name come from parse, where their alphabets leave out "/", so each stays one path
    // component. These photos lie under the cache folder, unlike the images of the routes below,
    // which lie under the data folder.
    return file_or(c.state.cache_dir / "booth" / t.event / t.name, kJpeg, kDayPrivate, "not found");
  });
  registry.default_route<TemplateImage>([](C c, const TemplateImage& t) {
    return file_or(c.state.data_dir / "booth-templates" / t.template_id / t.name, type_by_name(t.name), kDayPrivate,
                   "not found");
  });
  registry.default_route<PostImage>([](C c, const PostImage& t) {
    return file_or(c.state.data_dir / "posts" / t.post / t.name, type_by_name(t.name), kDayPrivate, "not found");
  });
  registry.default_route<DesignImage>([](C c, const DesignImage& t) {
    auto path = c.services.design_image(c.state.data_dir / "post-designs", t.design, t.name);
    if (!path) return error(404, "not found");
    return file_or(*path, type_by_name(t.name), kDayPrivate, "not found");
  });
  registry.default_route<Font>([](C c, const Font& t) {
    return file_or(c.state.data_dir / "fonts" / t.name, t.name.ends_with(".otf") ? "font/otf" : "font/ttf",
                   kImmutablePublic, "not found");
  });
}

// serve reads files and may render, so it runs on a blocking worker and the caller returns at
// once. The job owns its copies of app, request and responder, since it can outlive this call. The
// responder is called on the worker's thread and has to cope with that.
void handle(const App& app, MediaRequest request, std::function<void(Response)> responder) {
  auto job = [app, request = std::move(request), responder = std::move(responder)]() mutable {
    responder(serve(app, request));
  };
  app.runtime().spawn_blocking(std::move(job));
}

}  // namespace brimcott_framesift_lib::protocol
