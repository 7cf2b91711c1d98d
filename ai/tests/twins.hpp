// The stand-in models of the tests: made once per process by the committed
// script, with a model table whose sizes and digests are the stand-ins' own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ai/ort.hpp"
#include "ai/provision.hpp"
#include "ai/registry.hpp"
#include "core/tests/build_paths.hpp"
#include "core/tests/test_support.hpp"

namespace bfx_test {

// The ONNX Runtime library the tests load.
inline std::filesystem::path ort_library() {
  if (const char* env = std::getenv("ORT_DYLIB_PATH"); env && *env) return env;
  return source_path(".deps/onnxruntime/libonnxruntime.so.1");
}

inline void load_runtime() {
  auto loaded = bfx_ai::runtime::init({ort_library()});
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
}

// The folder holding every stand-in (the six real names and the variants),
// made once and removed as the process ends.
inline const std::filesystem::path& twin_folder() {
  struct Twins {
    TempDir dir;
    Twins() {
      // Appended piece by piece: g++ 12 warns falsely on a chain of + here.
      std::string command = "/usr/bin/python3 ";
      command += source_path("ai/tests/make_twins.py").string();
      command += " '";
      command += dir.path().string();
      command += "' 2>&1";
      if (std::system(command.c_str()) != 0) throw std::runtime_error("the stand-in models were not made");
    }
  };
  static const Twins twins;
  return twins.dir.path();
}

// A table whose six entries are the stand-ins' exact sizes and digests, without addresses.
inline std::shared_ptr<const bfx_ai::registry::ModelTable> twin_table() {
  static auto table = [] {
    bfx_core::json::Json overrides = bfx_core::json::Json::object();
    for (auto id : bfx_ai::kModelIds) {
      const auto& entry = bfx_ai::registry::ModelTable::builtin()->entry(id);
      const auto file = twin_folder() / entry.file;
      auto digest = bfx_ai::provision::sha256_file(file);
      if (!digest) throw std::runtime_error(digest.error().display());
      // No address: a test never downloads from the internet, only from its loopback server.
      overrides[std::string(bfx_ai::registry::json_name(id))] = {
          {"bytes", std::filesystem::file_size(file)}, {"sha256", *digest}, {"url", ""}};
    }
    auto made = bfx_ai::registry::ModelTable::with_overrides(overrides);
    if (!made) throw std::runtime_error(made.error());
    return std::make_shared<const bfx_ai::registry::ModelTable>(std::move(*made));
  }();
  return table;
}

// Copies stand-ins into a models folder under their real names; `variant`
// replaces one model's file by a variant's bytes.
inline void install_twin(const std::filesystem::path& models, bfx_ai::ModelId id, std::string variant = {}) {
  std::filesystem::create_directories(models);
  const auto& entry = twin_table()->entry(id);
  const auto source = twin_folder() / (variant.empty() ? entry.file : variant);
  std::filesystem::copy_file(source, models / entry.file, std::filesystem::copy_options::overwrite_existing);
}

inline void install_all_twins(const std::filesystem::path& models) {
  for (auto id : bfx_ai::kModelIds) install_twin(models, id);
}

}  // namespace bfx_test
