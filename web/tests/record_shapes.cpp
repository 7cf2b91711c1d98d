// Writes the field table of every record the back end writes or reads, as
// one JSON array of {"name", "fields": [{"key", "type", "required"}],
// "direction", "declared"}; the records check (records.test.mjs) compares it
// with the interfaces of web/src/bridge.ts. A record given a field table is
// added to a list below: `declared` for those bridge.ts must declare, the
// others are checked once it declares them.
#include <iostream>

#include "core/catalog/cards.hpp"
#include "core/catalog/counts.hpp"
#include "core/catalog/detail.hpp"
#include "core/catalog/preferences.hpp"
#include "core/catalog/query.hpp"
#include "core/json.hpp"

namespace {

using bfx_core::json::Json;

enum class Way { Written, Read, Both };

template <class... Records>
void add(Json& all, Way way, bool declared) {
  const char* direction = way == Way::Written ? "written" : way == Way::Read ? "read" : "both";
  auto one = [&](Json shape) {
    shape["direction"] = direction;
    shape["declared"] = declared;
    all.push_back(std::move(shape));
  };
  (one(Records::json_table().shape()), ...);
}

}  // namespace

int main() {
  namespace photos = bfx_core::catalog::photos;
  namespace preferences = bfx_core::catalog::preferences;
  Json all = Json::array();
  add<photos::PhotoCard, photos::GroupBadge, photos::SectionCounts, photos::PhotoDetail, photos::PhotoMetadata,
      photos::DetailPreview>(all, Way::Written, true);
  add<photos::PhotoQuery, photos::PhotoFilter>(all, Way::Read, true);
  add<preferences::Preferences>(all, Way::Both, true);
  std::cout << bfx_core::json::dump(all) << '\n';
  return std::cout.good() ? 0 : 1;
}
