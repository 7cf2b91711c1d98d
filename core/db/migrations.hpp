// The catalog schema: nineteen numbered migration texts, applied in order.
#pragma once

#include <span>
#include <string_view>

#include "core/db/sqlite.hpp"
#include "core/error.hpp"

namespace bfx_core::db::migrations {

// Text N (1-based) turns a catalog of version N-1 into version N. A text never
// changes once a catalog may have applied it.
std::span<const std::string_view> texts();
// Brings the writer's catalog up to the current version, one transaction per text.
Status apply(Connection& writer);

}  // namespace bfx_core::db::migrations
