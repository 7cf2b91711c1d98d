// Helpers shared by the core tests: temporary folders and catalogs.
#pragma once

#include <gtest/gtest.h>

#include "core/i18n.hpp"
#include "core/tests/temp_dir.hpp"

namespace bfx_test {

// Sets the process language for a test and restores English afterwards.
struct LanguageScope {
  explicit LanguageScope(bfx_core::i18n::Lang lang) { bfx_core::i18n::set_current(lang); }
  ~LanguageScope() { bfx_core::i18n::set_current(bfx_core::i18n::Lang::English); }
};

}  // namespace bfx_test
