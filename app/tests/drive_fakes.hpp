// A fake Drive client and a fake upload queue, managed as the Drive module
// manages the real ones, for the exports' hand-over tests.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/drive/drive.hpp"
#include "app/drive/uploads.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace bfx_test {

namespace drive_fakes {
namespace fs = std::filesystem;
namespace drive = brimcott_framesift_lib::drive;
using bfx_core::CoreError;
using bfx_core::fail;
using bfx_core::Result;
using bfx_core::Status;
using bfx_core::json::Json;

// The Drive client: a connected account (unless told otherwise) and the folders it knows.
class FakeDrive final : public drive::Drive {
 public:
  // The id is recorded before the account is looked at, so a call that is refused still shows up
  // in asked(). An id missing from folders gives not_found, which a test can tell apart from
  // account_error.
  Result<Target> folder_for_upload(bfx_core::db::Database&, const std::string& folder_id) override {
    std::lock_guard lock(mutex_);
    asked_.push_back(folder_id);
    if (account_error) return fail(*account_error);
    auto found =
        std::find_if(folders.begin(), folders.end(), [&](const Target& t) { return t.folder.id == folder_id; });
    if (found == folders.end()) return fail(CoreError::not_found("Drive folder " + folder_id));
    return *found;
  }
  Status require_account() override {
    std::lock_guard lock(mutex_);
    asked_.push_back("");
    if (account_error) return fail(*account_error);
    return {};
  }
  // The folder ids asked for, "" for an account check.
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  // While set, both calls fail with this error. The test writes it and folders without the lock,
  // so set them before another thread can call in.
  std::optional<CoreError> account_error;
  std::vector<Target> folders;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> asked_;
};

// The upload queue: real folders under its own root, every call recorded.
class FakeUploads final : public drive::uploads::Uploads {
 public:
  struct Started {
    std::string id;
    std::int64_t project_id = 0;
    std::string folder_name;
    fs::path folder;
    std::uint64_t withheld = 0;
    std::optional<drive::api::Folder> target;
    std::vector<std::string> files;  // what the folder held when it was queued, sorted
  };

  explicit FakeUploads(fs::path root) : root_(std::move(root)) {}

  Result<drive::uploads::UploadFolder> new_folder() override {
    std::lock_guard lock(mutex_);
    if (folder_error) return fail(*folder_error);
    // The id is the count of folders made so far plus one, as 32 hex digits: the first ends in 1
    // after 31 zeros. drop_folder leaves made_ alone, so an id isn't given out twice, and a failed
    // creation uses up no number.
    const std::string id = fmt::format("{:032x}", made_.size() + 1);
    std::error_code ec;
    fs::create_directories(root_ / id, ec);
    if (ec) return fail(CoreError::io(root_ / id, ec));
    made_.push_back(id);
    return drive::uploads::UploadFolder{id, root_ / id};
  }
  // The id is recorded whether or not such a folder exists, and a failed removal goes unreported.
  void drop_folder(const std::string& id) override {
    std::lock_guard lock(mutex_);
    dropped_.push_back(id);
    std::error_code ignored;
    fs::remove_all(root_ / id, ignored);
  }
  // The folder is listed and recorded before start_error is looked at, so a test can see what a
  // refused start was handed. The folder must exist, since the iterator throws otherwise.
  Result<drive::uploads::DriveUpload> start(const std::string& id, std::int64_t project_id,
                                            const std::string& folder_name, const fs::path& folder,
                                            std::uint64_t withheld,
                                            const std::optional<drive::api::Folder>& target) override {
    std::lock_guard lock(mutex_);
    Started s{id, project_id, folder_name, folder, withheld, target, {}};
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      // Subfolders get entries of their own: day1/b.jpg alone gives "day1" and "day1/b.jpg".
      s.files.push_back(fs::relative(entry.path(), folder).string());
    }
    // Directory iteration has no fixed order, so sorting is what makes the list comparable.
    std::sort(s.files.begin(), s.files.end());
    started_.push_back(std::move(s));
    if (start_error) return fail(*start_error);
    return drive::uploads::DriveUpload{Json{{"id", id}, {"folderName", folder_name}, {"state", "queued"}}};
  }

  std::vector<std::string> made() const {
    std::lock_guard lock(mutex_);
    return made_;
  }
  std::vector<std::string> dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
  }
  std::vector<Started> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  fs::path root() const { return root_; }

  std::optional<CoreError> folder_error;
  std::optional<CoreError> start_error;

 private:
  fs::path root_;
  // Mutable so that the const getters can lock. They return copies, which stay valid while another
  // thread goes on calling.
  mutable std::mutex mutex_;
  std::vector<std::string> made_, dropped_;
  std::vector<Started> started_;
};

}  // namespace drive_fakes

using drive_fakes::FakeDrive;
using drive_fakes::FakeUploads;

}  // namespace bfx_test
