// Writes the field table of every record the front end reads or sends, as
// one JSON array of {"name", "fields": [{"key", "type", "required"}]}; the
// records check compares it with the interfaces of web/src/bridge.ts. A
// record converted to a field table is added to the list below.
#include <iostream>

#include "core/catalog/cards.hpp"
#include "core/json.hpp"

namespace {

using bfx_core::json::Json;

template <class... Records>
Json shapes() {
  Json all = Json::array();
  (all.push_back(Records::json_table().shape()), ...);
  return all;
}

}  // namespace

int main() {
  namespace catalog = bfx_core::catalog;
  const Json all = shapes<catalog::photos::PhotoCard, catalog::photos::GroupBadge>();
  std::cout << bfx_core::json::dump(all) << '\n';
  return std::cout.good() ? 0 : 1;
}
