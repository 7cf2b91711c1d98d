/*
 * Collects the photo filters of the catalog, similarity and taste modules into one list and builds
 * from it a single library that callers share.
 */
#include "core/catalog/tests/program_library.hpp"

#include "core/catalog/analysis.hpp"
#include "core/catalog/collections.hpp"
#include "core/catalog/galleries.hpp"
#include "core/catalog/moments.hpp"
#include "core/catalog/people.hpp"
#include "core/catalog/videos.hpp"
#include "core/similarity/groups.hpp"
#include "core/taste/taste.hpp"

namespace bfx_test {

namespace photos = bfx_core::catalog::photos;

std::vector<photos::LibraryFilter> program_filters() {
  std::vector<photos::LibraryFilter> all;
  // Takes the list by value so that its filters can be moved out. Appending keeps the order within
  // each module as well as the order of the calls below.
  auto add = [&](std::vector<photos::LibraryFilter> filters) {
    for (auto& f : filters) all.push_back(std::move(f));
  };
  // core, scoring, library, groups, moments, people, taste, videos
  add(bfx_core::catalog::galleries::library_filters());
  add(bfx_core::catalog::analysis::library_filters());
  add(photos::catalog_filters());
  add(bfx_core::catalog::collections::library_filters());
  add(bfx_core::similarity::groups::library_filters());
  add(bfx_core::catalog::moments::library_filters());
  add(bfx_core::catalog::people::library_filters());
  add(bfx_core::taste::library_filters());
  add(bfx_core::catalog::videos::library_filters());
  return all;
}

const photos::Library& program_library() {
  // Built on the first call and kept until the process ends, so the returned reference stays valid
  // across tests.
  static const photos::Library library(program_filters());
  return library;
}

}  // namespace bfx_test
