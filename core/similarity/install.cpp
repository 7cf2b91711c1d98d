/*
 * Fills the engine's regroup slot with a callback that runs grouping::regroup, drops the summary
 * and forwards its error.
 */
#include "core/similarity/install.hpp"

#include "core/similarity/grouping.hpp"

namespace bfx_core::similarity {

void install_grouping(pipeline::Services& services) {
  services.regroup = [](db::Database& db, std::int64_t project) -> Status {
    auto summary = grouping::regroup(db, project);
    if (!summary) return fail(summary.error());
    return {};
  };
}

}  // namespace bfx_core::similarity
