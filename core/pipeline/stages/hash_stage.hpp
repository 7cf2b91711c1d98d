// The hash stage: the BLAKE3 digest of every pending photo's file, and the
// lookup of a photo's file that the stages share.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/pipeline/runner.hpp"

namespace bfx_core::pipeline::stages {

struct PhotoSource {
  std::string path;
  std::string extension;
};

// The photo's file and extension, or none when the row is gone.
Result<std::optional<PhotoSource>> photo_source(db::Connection& c, std::int64_t photo_id);
// The failure of a photo whose row vanished while it was processed.
Failure row_gone(std::int64_t photo_id);

// The hash stage: the BLAKE3 digest of every pending photo's file.
class HashStage final : public Stage<std::string> {
 public:
  HashStage(std::shared_ptr<db::Database> db, std::shared_ptr<std::atomic<bool>> cancel)
      : db_(std::move(db)), cancel_(std::move(cancel)) {}

  events::StageKind kind() const override { return events::StageKind::Hashing; }
  Result<std::vector<std::int64_t>> pending(db::Connection& c, std::int64_t project_id, std::int64_t after_id,
                                            std::int64_t limit) override;
  StageResult<std::string> process(std::int64_t photo_id) override;
  Result<std::vector<std::int64_t>> commit(db::Connection& tx, std::vector<ResultPair<std::string>>& results) override;

 private:
  std::shared_ptr<db::Database> db_;
  std::shared_ptr<std::atomic<bool>> cancel_;
};

}  // namespace bfx_core::pipeline::stages
