// Single files between the computer and Movra's Drive tree outside the
// queue, and the pictures Drive keeps of files for the browser.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/drive/transfers.hpp"
#include "app/drive/tree.hpp"
#include "core/i18n.hpp"
#include "core/util/file.hpp"
#include "core/util/unicode.hpp"

namespace brimcott_framesift_lib::drive {

namespace fs = std::filesystem;
using bfx_core::CoreError;
using bfx_core::fail;
using bfx_core::Result;
using bfx_core::i18n::tr;
using bfx_core::json::Json;

namespace {

// `thumbnail` clamps the requested size to these bounds, in pixels: 20 becomes 64 and 5000 becomes
// 2048.
constexpr std::uint32_t kSmallestPicture = 64;
constexpr std::uint32_t kLargestPicture = 2048;
// Pictures are read whole into memory, so their size is bounded: 16 << 20 is 16,777,216 bytes.
constexpr std::size_t kPictureCap = std::size_t{16} << 20;

// A Linux path may hold any bytes; this makes it valid UTF-8 for use in an error text.
std::string shown_path(const fs::path& path) { return bfx_core::util::to_valid_utf8(path.string()); }

// A folder that cannot be read yields the names found so far, possibly none, and no error. That is
// enough for `download`, whose exclusive open still notices a name this list missed.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path().filename().string());
  }
  return out;
}

// Other 3xx statuses do not count: a 304, for one, ends in `thumbnail` as an error.
bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Header names compare without regard to case, as HTTP requires; HTTP/2 servers send them in lower
// case. The first match wins.
std::optional<std::string> header(const http::Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (bfx_core::util::equal_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

bool printable(std::string_view text) {
  for (unsigned char ch : text) {
    if (ch < 0x20 || ch == 0x7f) return false;
  }
  return !text.empty();
}

// The link with its "=s<digits>" tail asking for `size` pixels.
std::string sized(const std::string& link, std::uint32_t size) {
  // The query and fragment are set aside so that an "=s" inside them is not taken for the size.
  // With size 512, "/p/abc=s220?x=1" becomes "/p/abc=s512?x=1", while "/p/abc=s220-c" comes back
  // unchanged because its tail is not all digits.
  auto path_end = link.find_first_of("?#");
  const std::string path = link.substr(0, path_end);
  const std::string rest = path_end == std::string::npos ? std::string() : link.substr(path_end);
  const auto mark = path.rfind("=s");
  if (mark == std::string::npos) return link;
  for (std::size_t i = mark + 2; i < path.size(); ++i) {
    if (path[i] < '0' || path[i] > '9') return link;
  }
  return path.substr(0, mark) + "=s" + std::to_string(size) + rest;
}

}  // namespace

// Returns the address unchanged when its host is accepted and fails otherwise. `thumbnail` asks it
// about the first link and again about each redirect target before requesting it.
Result<std::string> api::Api::picture_url(const std::string& address) const {
  auto origin = http::origin_of(address);
  if (!origin) return fail(CoreError::other(origin.error()));
  const auto ends = [&](std::string_view tail) { return origin->host.ends_with(tail); };
  // The leading dot makes the match start at a whole label: "lh3.googleusercontent.com" passes,
  // "mygoogle.com" does not, and neither does a bare "google.com".
  if (origin->scheme == "https" && (ends(".googleusercontent.com") || ends(".google.com"))) return address;
  // The origin of the configured API base is accepted as well, whatever its host.
  if (auto own = http::origin_of(endpoints_.base); own && *own == *origin) return address;
  return fail(CoreError::other("Google Drive gave a picture elsewhere (" + origin->host + ")"));
}

// The content goes from the sink straight to disk, so a large file is never held in memory. The
// returned path can carry another name than the Drive entry, because taken names are avoided. When
// the transfer or the final close fails, `discard` removes the partial file.
Result<fs::path> DriveTransfers::download(bfx_core::db::Database& db, const std::string& id, const fs::path& folder) {
  return client_.with_current<fs::path>([&](const api::Api& api) -> Result<fs::path> {
    auto entry = DriveTree(client_).own_tree_entry(db, api, id);
    if (!entry) return fail(entry.error());
    // Google's own document types have no stored bytes that alt=media could return, so they are
    // refused along with folders.
    if (entry->item.folder || entry->item.mime_type.starts_with("application/vnd.google-apps.")) {
      return fail(CoreError::invalid_input(tr("Only files can be downloaded.", "Hanya file yang bisa diunduh.")));
    }
    auto clean = entry_name(entry->item.name, false);
    const std::string name = clean ? *clean : "Drive " + id;
    std::vector<std::string> taken = names_in(folder);

    // Created only once Drive answers with the content, never over an
    // existing file: the next free name is taken instead.
    bfx_core::util::UniqueFd out;
    fs::path written;
    std::optional<CoreError> create_error;
    // Each collision adds the name to `taken`, so `free_name` has to offer another one on the next
    // round. Only EEXIST is worth another try; an error such as a denied folder would meet the
    // next name too.
    auto create = [&]() -> bool {
      for (int tries = 0; tries < 10'000; ++tries) {
        const std::string free = free_name(name, taken);
        const fs::path target = folder / free;
        // O_EXCL checks and creates in one step, so a file that appeared after the folder was
        // listed is not overwritten.
        out.reset(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (out) {
          written = target;
          return true;
        }
        if (errno != EEXIST) {
          create_error = CoreError::io_errno(target, errno);
          return false;
        }
        taken.push_back(free);
      }
      create_error = CoreError::io_errno(folder / name, EEXIST);
      return false;
    };
    std::optional<CoreError> write_error;
    http::Request request;
    request.method = "GET";
    request.url = api.endpoints().base + "/files/" + id + "?alt=media";
    request.limit = std::chrono::seconds(3600);
    request.text = false;
    // Returning false stops the transfer. The cause is kept in `create_error` or `write_error`,
    // since the transfer itself would report only that its data was not accepted.
    request.sink = [&](std::string_view bytes) {
      if (!out && !create()) return false;
      while (!bytes.empty()) {
        // A write may take fewer bytes than offered; the loop goes on with the rest.
        const ssize_t n = ::write(out.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          write_error = CoreError::io_errno(written, errno);
          return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
      }
      return true;
    };
    // The body of any other status bypasses the sink and stays in the reply, so an error answer
    // never becomes a file.
    request.sink_only_status = 200;
    auto outcome = api.send(std::move(request));
    // `written` is set only after the exclusive open succeeded, so this can remove no file but the
    // one created here.
    auto discard = [&] {
      if (out) out.reset();
      if (!written.empty()) {
        std::error_code ignored;
        fs::remove(written, ignored);
      }
    };
    if (auto* error = std::get_if<CoreError>(&outcome)) {
      discard();
      return fail(std::move(*error));
    }
    if (auto* lost = std::get_if<api::Api::Lost>(&outcome)) {
      discard();
      // A local failure also shows up as a lost transfer, so its own error is reported ahead of
      // the general one.
      if (create_error) return fail(std::move(*create_error));
      if (write_error) return fail(std::move(*write_error));
      return fail(api::dropped(lost->description));
    }
    auto& reply = std::get<api::Reply>(outcome);
    if (reply.status != 200) {
      discard();
      return fail(reply.error());
    }
    // An empty file brings no bytes, so the sink may never have run and the file is still to be
    // created.
    if (!out && !create()) return fail(std::move(*create_error));
    // Some file systems report a failed write only at close, so success waits for its result.
    // errno is saved first because `discard` may change it.
    if (out.close() != 0) {
      const int code = errno;
      discard();
      return fail(CoreError::io_errno(written, code));
    }
    return written;
  });
}

// An empty optional means that there is no picture to show: a refused id, a missing or trashed
// file, or no thumbnail link. Errors are kept for requests that went wrong.
Result<std::optional<std::string>> DriveTransfers::thumbnail(const std::string& id, std::uint32_t size) {
  if (!is_tree_id(id)) return std::optional<std::string>{};
  size = std::clamp(size, kSmallestPicture, kLargestPicture);
  return client_.with_current<std::optional<std::string>>(
      [&](const api::Api& api) -> Result<std::optional<std::string>> {
        auto meta = api.patiently("GET", api.endpoints().base + "/files/" + id + "?fields=thumbnailLink,trashed");
        if (!meta) return fail(meta.error());
        if (meta->status == 404) return std::optional<std::string>{};
        if (meta->status != 200) return fail(meta->error());
        auto parsed = bfx_core::json::parse(meta->body);
        // An answer that is not a JSON object is treated as one without a thumbnail link, hence as
        // no picture.
        const Json json = parsed && parsed->is_object() ? *parsed : Json::object();
        auto link = json.find("thumbnailLink");
        auto trashed = json.find("trashed");
        if (link == json.end() || !link->is_string()) return std::optional<std::string>{};
        if (trashed != json.end() && trashed->is_boolean() && trashed->get<bool>()) return std::optional<std::string>{};
        auto address = api.picture_url(link->get<std::string>());
        if (!address) return fail(address.error());
        std::string url = sized(*address, size);
        // Redirects are followed by hand so that each target passes `picture_url` first. At most
        // three requests are made: two redirects are followed, and a third one is an error.
        for (int request_number = 1;; ++request_number) {
          http::Request request;
          request.method = "GET";
          request.url = url;
          request.limit = std::chrono::seconds(60);
          request.cap = kPictureCap;
          request.text = false;
          auto outcome = api.send(std::move(request));
          if (auto* error = std::get_if<CoreError>(&outcome)) return fail(std::move(*error));
          if (auto* lost = std::get_if<api::Api::Lost>(&outcome)) return fail(api::dropped(lost->description));
          auto& reply = std::get<api::Reply>(outcome);
          if (is_redirect(reply.status)) {
            auto location = header(reply.headers, "location");
            if (!location || !printable(*location)) return fail(api::dropped("a redirect without a location"));
            auto next = http::resolve(url, *location);
            if (!next) return fail(CoreError::other(next.error()));
            auto vetted = api.picture_url(*next);
            if (!vetted) return fail(vetted.error());
            if (request_number == 3) return fail(api::dropped("too many redirects"));
            url = *vetted;
            continue;
          }
          if (reply.status == 403 || reply.status == 404) return std::optional<std::string>{};
          if (reply.status == 200) return std::optional<std::string>(std::move(reply.body));
          const std::string number = std::to_string(reply.status);
          return fail(CoreError::other(tr("Google Drive gave no picture (HTTP " + number + ").",
                                          "Google Drive tidak memberi gambar (HTTP " + number + ").")));
        }
      });
}

Result<DriveEntry> DriveTransfers::upload_file(bfx_core::db::Database& db, const std::string& parent,
                                               const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) return fail(CoreError::io(path, ec));
  if (!fs::is_regular_file(status)) {
    const std::string shown = shown_path(path);
    return fail(CoreError::invalid_input(
        tr(shown + " is a folder: only files are uploaded.", shown + " adalah folder: hanya file yang diunggah.")));
  }
  // The name comes from the path as picked, before links are resolved: a link "cover.jpg" to
  // "0412.jpg" is uploaded as "cover.jpg".
  const std::string file_name = path.filename().native();
  if (file_name.empty() || file_name == "." || file_name == ".." || !bfx_core::util::is_valid_utf8(file_name)) {
    return fail(CoreError::invalid_input(shown_path(path)));
  }
  // The transfer never follows a link; the file the photographer picked is
  // the one its link names.
  const fs::path real = fs::canonical(path, ec);
  if (ec) return fail(CoreError::io(path, ec));
  return client_.with_current<DriveEntry>([&](const api::Api& api) -> Result<DriveEntry> {
    if (auto own = DriveTree(client_).own_tree_folder(db, api, parent); !own) return fail(own.error());
    auto children = api.children(parent, false, std::nullopt);
    if (!children) return fail(children.error());
    std::vector<std::string> taken;
    for (const api::Item& item : *children) taken.push_back(item.name);
    // Drive allows several files of one name in a folder, so a free name is chosen here to keep
    // the new file apart from its siblings.
    const std::string name = free_name(file_name, taken);
    const std::atomic<bool> never{false};
    auto sent = api.upload(real, name, parent, std::nullopt, {}, never, {});
    if (!sent) return fail(sent.error());
    // The upload yields only an id; the entry returned to the caller is built from what Drive now
    // reports for it.
    auto got = api.get(*sent);
    if (!got) return fail(got.error());
    if (!*got) {
      return fail(CoreError::other(
          tr("Google Drive lost the file just uploaded.", "Google Drive kehilangan file yang baru diunggah.")));
    }
    return DriveEntry::from((*got)->item);
  });
}

}  // namespace brimcott_framesift_lib::drive
