/*
 * Takes Google accounts left in a hand-over file into the account store at start. `take_over`
 * reads the file with `read_no_follow`, has `read_accounts` check and convert the text, saves the
 * result and then deletes the file. Reading comes before deletion, and deletion happens whether or
 * not the accounts could be kept. Failures end as log warnings that leave out the file's content.
 */
#include "app/drive/handover.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/util/file.hpp"

namespace brimcott_framesift_lib::drive {

using bfx_core::CoreError;
using bfx_core::fail;
using bfx_core::Result;
using bfx_core::json::Json;

namespace {

constexpr std::string_view kHandOverLog = "brimcott_framesift_lib::drive::handover";
// 1 MiB: a file of 1,048,576 bytes is read, one byte more makes it unusable.
constexpr std::size_t kHandOverCap = std::size_t{1} << 20;

// The file holds refresh tokens: a symbolic link put in its place is not
// followed, and a FIFO never holds the start.
std::optional<std::string> read_no_follow(const std::filesystem::path& path) {
  // No result means the open failed, as it does for an absent file or a symbolic link; `take_over`
  // then leaves the path alone. O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (raw < 0) return std::nullopt;
  bfx_core::util::UniqueFd fd(raw);
  struct stat info {};
  // The check runs on the open descriptor, so it describes the very file that is read below.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::size_t>(info.st_size) > kHandOverCap) {
    return std::string();  // present but unusable: read as empty, which is not JSON
  }
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A file that shrank meanwhile ends early, and the text is cut to the bytes really read.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  return text;
}

}  // namespace

// All or nothing: the first bad element fails the whole call, so a partial list is never returned.
// A null "active" counts as absent, and its value is not compared with the list.
Result<Accounts> read_accounts(const std::string& text) {
  auto parsed = bfx_core::json::parse(text);
  // The reader's own text may quote the content, which holds tokens.
  if (!parsed) return fail(CoreError::invalid_input("the accounts are not JSON"));
  if (!parsed->is_object()) return fail(CoreError::invalid_input("the accounts are not a JSON object"));
  auto list = parsed->find("list");
  if (list == parsed->end() || !list->is_array()) {
    return fail(CoreError::invalid_input("the accounts have no \"list\""));
  }
  Accounts out;
  if (auto active = parsed->find("active"); active != parsed->end() && !active->is_null()) {
    if (!active->is_string()) return fail(CoreError::invalid_input("\"active\" is not a text"));
    out.active = active->get<std::string>();
  }
  for (const Json& element : *list) {
    auto email = element.is_object() ? element.find("email") : element.end();
    auto token = element.is_object() ? element.find("refreshToken") : element.end();
    if (!element.is_object() || email == element.end() || token == element.end() || !email->is_string() ||
        !token->is_string()) {
      return fail(CoreError::invalid_input("an account lacks \"email\" or \"refreshToken\""));
    }
    out.list.push_back({email->get<std::string>(), token->get<std::string>()});
  }
  return out;
}

bool take_over(const std::filesystem::path& data_dir, AccountStore& store) {
  const auto path = data_dir / kHandOverFile;
  auto text = read_no_follow(path);
  if (!text) return false;
  bfx_core::Status kept;
  bool any = false;
  if (auto accounts = read_accounts(*text); !accounts) {
    kept = fail(accounts.error());
  } else {
    any = !accounts->list.empty();
    kept = store.save(*accounts);
  }
  // Deleting regardless of the outcome keeps refresh tokens from staying on disk in this file.
  // ENOENT is no failure, since the file is gone already.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    bfx_core::log::warn(kHandOverLog, "could not delete the Google sign-in handed over by the last build",
                        {{"error", bfx_core::error::SystemError::from_errno(errno).text()}});
  }
  if (!kept) {
    // The error names what was wrong with the file, never its content.
    bfx_core::log::warn(kHandOverLog, "could not keep the Google sign-in handed over by the last build",
                        {{"error", kept.error().to_string()}});
    return false;
  }
  return any;
}

}  // namespace brimcott_framesift_lib::drive
