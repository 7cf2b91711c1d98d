// The fixture of the library tests: a fresh catalog with one project and folder.
#pragma once

#include <gtest/gtest.h>

#include "core/catalog/tests/library_fixture.hpp"
#include "core/tests/test_support.hpp"

namespace bfx_test {

struct LibraryTest : ::testing::Test {
  bfx_test::TempCatalog cat;
  bfx_test::LibraryBuilder lib{*cat.db};
  std::int64_t project = lib.project();
  std::int64_t folder = lib.folder(project, "/photos");

  bfx_test::PhotoSpec photo_spec(const std::string& name) const { return bfx_test::photo_in(project, folder, name); }
};

}  // namespace bfx_test
