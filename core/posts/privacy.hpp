// Which photos of posts are withheld from sharing: post export warns before
// it writes, and the post editor marks them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/db/database.hpp"
#include "core/json.hpp"
#include "core/posts/assets.hpp"

namespace bfx_core::posts::exports {

struct WithheldPhoto {
  std::int64_t post_id = 0;
  std::int64_t photo_id = 0;
  std::string reason;  // "marked" or "waiting"
  friend bool operator==(const WithheldPhoto&, const WithheldPhoto&) = default;
  static constexpr auto json_table();
};

constexpr auto WithheldPhoto::json_table() {
  using W = WithheldPhoto;
  return json::table<W>("WithheldPhoto", json::field("postId", &W::post_id), json::field("photoId", &W::photo_id),
                        json::field("reason", &W::reason).ts(R"("marked" | "waiting")"));
}

struct PostPrivacy {
  std::vector<WithheldPhoto> photos;
  std::int64_t marked = 0;  // distinct photos over all the posts
  std::int64_t waiting = 0;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto PostPrivacy::json_table() {
  using P = PostPrivacy;
  return json::table<P>("PostPrivacy", json::field("photos", &P::photos), json::field("marked", &P::marked),
                        json::field("waiting", &P::waiting));
}

// photo id → "marked" or "waiting" for the withheld photos among `ids` of
// the project (the others are absent), read in statements of 500 ids.
Result<std::map<std::int64_t, std::string>> withheld_reasons(db::Database& db, std::int64_t project_id,
                                                             const std::vector<std::int64_t>& ids);

// Per post in the given order, the withheld photos its pages show on
// visible places and as backdrop, in the order the pages show them. The
// first post that cannot be read fails the whole call. Writes nothing.
Result<PostPrivacy> privacy(db::Database& db, const assets::Assets& assets, const std::vector<std::int64_t>& post_ids);

}  // namespace bfx_core::posts::exports
