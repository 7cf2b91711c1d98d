// What the post editor shows of each photo it may place: the picture size as
// it will be rendered, its main faces and subject point in that picture,
// scores, the best-shot mark, culling marks and thumbnail revision. One pass
// over the catalog per 500 photos; nothing is written.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/sqlite.hpp"
#include "core/develop/settings.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace bfx_core::posts::facts {

// Fractions and scores as the editor has always read them: the float widened
// to double as it is, a value that is not finite as null.
struct Fraction {
  static json::Json one(float v) { return std::isfinite(v) ? json::Json(static_cast<double>(v)) : json::Json(); }
  template <std::size_t N>
  static json::Json write(const std::array<float, N>& v) {
    json::Json out = json::Json::array();
    for (float x : v) out.push_back(one(x));
    return out;
  }
  template <class V>
  static json::Json write(const std::vector<V>& v) {
    json::Json out = json::Json::array();
    for (const auto& x : v) out.push_back(write(x));
    return out;
  }
  template <class V>
  static json::Json write(const std::optional<V>& v) {
    return v ? write(*v) : json::Json();
  }
  static json::Json write(float v) { return one(v); }
  template <class M>
  static std::string ts() {
    if constexpr (json::detail::IsVector<M>::value) {
      return "(number | null)[][]";
    } else if constexpr (json::detail::IsOptional<M>::value) {
      return std::is_same_v<typename M::value_type, float> ? "number | null" : "(number | null)[] | null";
    } else {
      return "number | null";
    }
  }
};

struct PostPhotoFacts {
  std::int64_t id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::array<float, 4>> faces;  // x, y, w, h as fractions of the rendered picture
  std::optional<std::array<float, 2>> subject;
  bool analysed = true;
  std::optional<float> score;
  std::optional<float> aesthetic;
  bool best = false;
  std::string decision = "unset";
  std::int64_t rating = 0;
  bool favorite = false;
  std::optional<std::int64_t> group;
  std::optional<std::int64_t> captured_at;
  std::int64_t thumb_rev = 0;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto PostPhotoFacts::json_table() {
  using F = PostPhotoFacts;
  using json::field;
  return json::table<F>("PostFacts", field("id", &F::id), field("width", &F::width), field("height", &F::height),
                        field<Fraction>("faces", &F::faces), field<Fraction>("subject", &F::subject),
                        field("analysed", &F::analysed), field<Fraction>("score", &F::score),
                        field<Fraction>("aesthetic", &F::aesthetic), field("best", &F::best),
                        field("decision", &F::decision).ts(R"("pick" | "reject" | "unset")"),
                        field("rating", &F::rating), field("favorite", &F::favorite), field("group", &F::group),
                        field("capturedAt", &F::captured_at), field("thumbRev", &F::thumb_rev));
}

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct PhotoInfo {
  PostPhotoFacts facts;
  std::string path;
  std::string extension;
  std::optional<develop::Develop> develop;
  std::int64_t id = 0;
  std::optional<Size> stored_size;
  std::optional<Size> full_size;
};

inline constexpr std::size_t kFactsChunk = 500;

// One entry per distinct requested photo of the project, in request order.
Result<std::vector<PhotoInfo>> infos(db::Connection& connection, std::int64_t project_id,
                                     const std::vector<std::int64_t>& photo_ids);
Result<std::map<std::int64_t, PhotoInfo>> infos_by_id(db::Connection& connection, std::int64_t project_id,
                                                      const std::vector<std::int64_t>& photo_ids);

// The full picture size from the stored and preview sizes, and whether it
// was laid out again from the preview's orientation.
std::optional<std::pair<Size, bool>> full_size_of(std::optional<Size> stored, std::optional<Size> preview);

}  // namespace bfx_core::posts::facts
