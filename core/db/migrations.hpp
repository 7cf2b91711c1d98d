// The catalog schema: nineteen numbered migration texts, applied in order.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/db/sqlite.hpp"
#include "core/error.hpp"

namespace bfx_core::db::migrations {

// Text N (1-based) turns a catalog of version N-1 into version N. A text never
// changes once a catalog may have applied it.
std::span<const std::string_view> texts();
// Brings the writer's catalog up to the current version, one transaction per text.
Status apply(Connection& writer);

// Indexes of our own beside the schema, for the library's hot reads: made
// at every open if missing, so a catalog keeps its schema version and stays
// readable by anything that reads that version. Their names, for checks.
std::span<const std::string_view> lookup_index_names();
Status add_lookup_indexes(Connection& writer);

}  // namespace bfx_core::db::migrations
