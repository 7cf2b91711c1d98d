/*
 * Drives the hash stage by hand over real files, from scan, which gives each a photo id, through
 * process to commit, first normally and then with the shared cancel flag set.
 */
#include "core/pipeline/stages/hash_stage.hpp"

#include <gtest/gtest.h>

#include "core/pipeline/tests/stage_fixture.hpp"

namespace {

using bfx_core::pipeline::ResultPair;
using bfx_core::pipeline::StageResult;
using bfx_core::pipeline::stages::HashStage;
using bfx_test::jpeg_of;

class HashStages : public bfx_test::StageFiles {};

TEST_F(HashStages, HashesMatchTheFileAndStopOnCancel) {
  write("empty.jpg", {});
  write("one.jpg", jpeg_of(64, 64));
  // Made with the same arguments as one.jpg, so the equal hashes below show that the file name
  // plays no part.
  write("two.jpg", jpeg_of(64, 64));
  auto ids = scan();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  HashStage hashes(db, cancel);
  std::vector<ResultPair<std::string>> pairs;
  for (const char* name : {"empty.jpg", "one.jpg", "two.jpg"}) pairs.emplace_back(ids[name], hashes.process(ids[name]));
  ASSERT_TRUE(pairs[0].second);
  EXPECT_EQ(*pairs[0].second, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(*pairs[1].second, *pairs[2].second);
  EXPECT_TRUE(commit(hashes, std::move(pairs)).empty());
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM photos WHERE hash_state = 1 AND length(content_hash) = 64"), 3);

  write("late.jpg", jpeg_of(64, 64));
  // late.jpg has no id until this second scan, and ids is replaced by its result.
  ids = scan();
  *cancel = true;
  std::vector<ResultPair<std::string>> stopped;
  stopped.emplace_back(ids["late.jpg"], hashes.process(ids["late.jpg"]));
  EXPECT_EQ(stopped[0].second.error().code, "cancelled");
  commit(hashes, std::move(stopped));
  EXPECT_EQ(photo(ids["late.jpg"]), "0|0|ok|-|0");
}

}  // namespace
