/*
 * Pins the JSON that events and the processing status turn into, compared as whole strings so that
 * key names, key order and the form of absent values all count. An event becomes one flat object
 * that starts with its type. Progress spreads the fields of a ProcessingStatus beside that type,
 * and the status written alone gives the same fields without it.
 */
#include "core/events.hpp"

#include <gtest/gtest.h>

using namespace bfx_core::events;
using bfx_core::json::dump;

TEST(EventsTest, SerialisesEveryVariant) {
  EXPECT_EQ(dump(to_json(PhotosAdded{7, 400})), R"({"type":"photosAdded","projectId":7,"count":400})");
  EXPECT_EQ(dump(to_json(PhotosUpdated{7, {1, 2}})),
            R"({"type":"photosUpdated","projectId":7,"ids":[1,2],"metadata":false})");
  // The third member is the metadata flag, false when left out as above; an empty id list is
  // written as [], not null.
  EXPECT_EQ(dump(to_json(PhotosUpdated{7, {}, true})),
            R"({"type":"photosUpdated","projectId":7,"ids":[],"metadata":true})");
  EXPECT_EQ(dump(to_json(GroupsChanged{1})), R"({"type":"groupsChanged","projectId":1})");
  EXPECT_EQ(dump(to_json(MomentsChanged{1})), R"({"type":"momentsChanged","projectId":1})");
  EXPECT_EQ(dump(to_json(TasteChanged{1})), R"({"type":"tasteChanged","projectId":1})");
  EXPECT_EQ(dump(to_json(PeopleChanged{1})), R"({"type":"peopleChanged","projectId":1})");
  EXPECT_EQ(dump(to_json(FoldersChanged{1})), R"({"type":"foldersChanged","projectId":1})");
}

TEST(EventsTest, ProgressIsFlatAndNullsAbsentParts) {
  // Only the project is set, so the rest shows the defaults: unset parts become null, while the
  // stage list stays an empty array.
  ProcessingStatus empty;
  empty.project_id = 3;
  EXPECT_EQ(dump(to_json(Progress{empty})),
            R"({"type":"progress","projectId":3,"running":false,"activeStage":null,"scan":null,"stages":[],)"
            R"("cancelled":false,"lastError":null})");
  EXPECT_EQ(dump(empty.to_json()),
            R"({"projectId":3,"running":false,"activeStage":null,"scan":null,"stages":[],"cancelled":false,)"
            R"("lastError":null})");

  ProcessingStatus full;
  full.project_id = 3;
  full.running = true;
  full.active_stage = StageKind::Thumbnails;
  // Filled by position, so reordering the members would move these numbers to other keys: 10 is
  // found, 8 added, 2 skipped, 1 unreadableFolders.
  full.scan = ScanProgress{"/f", 10, 8, 1, 1, 0, 2, 1};
  // Rate and remaining seconds are given, not worked out here; the empty pair in the second stage
  // must come out as null, not 0.
  full.stages = {StageProgress{StageKind::Thumbnails, 5, 1, 10, 2.5, 2.0},
                 StageProgress{StageKind::Faces, 0, 0, 0, {}, {}}};
  full.last_error = "x";
  EXPECT_EQ(dump(to_json(Progress{full})),
            R"({"type":"progress","projectId":3,"running":true,"activeStage":"thumbnails",)"
            R"("scan":{"folder":"/f","found":10,"added":8,"changed":1,"unchanged":1,"missing":0,"skipped":2,)"
            R"("unreadableFolders":1},)"
            R"("stages":[{"stage":"thumbnails","done":5,"failed":1,"total":10,"rate":2.5,"etaSeconds":2.0},)"
            R"({"stage":"faces","done":0,"failed":0,"total":0,"rate":null,"etaSeconds":null}],)"
            R"("cancelled":false,"lastError":"x"})");
}

TEST(EventsTest, StageNamesInOrder) {
  const char* expected[] = {"scan", "thumbnails", "hashing", "grouping", "analysis", "ai", "faces"};
  // Casting 0 to 6 ties each name to its enum value, so a kind inserted midway shifts the later
  // names and fails. Extend the array and the bound together.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(stage_name(static_cast<StageKind>(i)), expected[i]);
}
