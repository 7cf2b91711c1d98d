// What the command table tells the front end: each body's argument keys with
// their TypeScript types, the reply's type, and the records met on the way.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "app/ipc/command_table.hpp"
#include "app/ipc/events.hpp"
#include "app/tests/app_fixture.hpp"
#include "core/catalog/marks.hpp"
#include "core/json_cursor.hpp"

namespace command_shapes_test {

using namespace brimcott_framesift_lib;
using namespace brimcott_framesift_lib::ipc;
using bfx_core::json::Json;
namespace json = bfx_core::json;

// Checks the TypeScript description derived from C++ types, first on small records made for the
// purpose and then on the app's real commands and events. A command's shape comes from its
// handler's parameter and return types, and describing it also adds the records it meets to a
// Records collection passed along. Several descriptions can share one collection, which then holds
// one entry per record name with the directions it crosses in. The handlers themselves are not
// called here.
struct Leaf {
  std::string label;
  std::optional<double> weight;
  static constexpr auto json_table();
};
// The label is required and the weight is not; the records test reads that flag from the first
// field.
constexpr auto Leaf::json_table() {
  return json::table<Leaf>("Leaf", json::required("label", &Leaf::label), json::field("weight", &Leaf::weight));
}

// Leaf occurs both in a list and as an optional, so one Tree meets the same record twice.
struct Tree {
  std::int64_t id = 0;
  std::vector<Leaf> leaves;
  std::optional<Leaf> crown;
  std::map<std::string, std::string> named;
  static constexpr auto json_table();
};
// The order of the fields is the order in the described shape: named comes fourth and is read back
// as fields[3].
constexpr auto Tree::json_table() {
  return json::table<Tree>("Tree", json::field("id", &Tree::id), json::field("leaves", &Tree::leaves),
                           json::field("crown", &Tree::crown), json::field("named", &Tree::named));
}

// A variant written as one object tagged by "shape", a writer of its own
// that names its keys by a table, and a codec that names its value's type.
struct Bare {};
using Figure = std::variant<Leaf, Bare>;
// The words belong to the variant's alternatives by position, "leaf" to Leaf and "bare" to Bare,
// so both lists have to keep the same order.
inline constexpr std::array<std::string_view, 2> kFigureWords = {"leaf", "bare"};
using FigureShape = json::TaggedUnion<Figure, kFigureWords, "shape", "Figure">;
// Names a type for the description and has no conversions, as no Drawing is read or written in
// these tests.
struct FigureCodec {
  using ts_of = std::vector<FigureShape>;
};
// The writer returns an empty object, so the keys the test sees can only come from json_shape.
struct Drawing {
  std::int64_t id = 0;
  std::vector<Figure> figures;
  std::optional<Leaf> caption;
  Json to_json() const { return Json::object(); }
  static constexpr auto json_shape() {
    return json::table<Drawing>("Drawing", json::field("id", &Drawing::id),
                                json::field<FigureCodec>("figures", &Drawing::figures),
                                json::field("caption", &Drawing::caption).omitted_when_default());
  }
};

// A record written by hand.
struct Loose {
  // A writer without a table or a shape gives nothing to describe, so the record becomes unknown.
  Json to_json() const { return Json::object(); }
};

struct Case {
  const char* what;
  std::function<void(CommandTable&)> add;  // adds "rename_project"
  // Key, TypeScript type and whether the key is required, in the order the handler takes them.
  std::vector<std::tuple<std::string, std::string, bool>> args;
  std::string reply;
  bool raw_body = false;
};

TEST(CommandShapesTest, ArgumentsAndReplyAsTheFrontEndDeclaresThem) {
  const std::vector<Case> cases = {
      {"no arguments, no reply", [](CommandTable& t) { t.add("rename_project", [] {}); }, {}, "null"},
      {"states and the window are not sent",
       [](CommandTable& t) {
         t.add("rename_project", [](App, CallingWindow, Arg<"projectId", std::int64_t>) { return true; });
       },
       {{"projectId", "number", true}},
       "boolean"},
      {"an optional key and a list",
       [](CommandTable& t) {
         // An Opt parameter turns the required flag off but leaves its type a plain string,
         // without null.
         t.add("rename_project", [](Opt<"name", std::string>, Arg<"ids", std::vector<std::int64_t>>) {
           return std::vector<std::string>{};
         });
       },
       {{"name", "string", false}, {"ids", "number[]", true}},
       "string[]"},
      {"a word enumeration and a record",
       [](CommandTable& t) {
         t.add("rename_project", [](Arg<"decision", bfx_core::catalog::photos::Decision>, Arg<"tree", Tree>) {
           // The Result wrapper does not show in the reply: what is left is the optional, which
           // adds null to the record's name.
           return bfx_core::Result<std::optional<Tree>>(std::nullopt);
         });
       },
       {{"decision", "Decision", true}, {"tree", "Tree", true}},
       "Tree | null"},
      {"plain JSON and a hand-written record are unknown",
       [](CommandTable& t) { t.add("rename_project", [](Arg<"value", Json>) { return std::vector<Loose>{}; }); },
       {{"value", "unknown", true}},
       "unknown[]"},
      {"a status fails or replies null",
       [](CommandTable& t) { t.add("rename_project", [](std::optional<RawBody>) -> bfx_core::Status { return {}; }); },
       {},
       "null",
       true},
  };
  for (const auto& c : cases) {
    CommandTable table;
    c.add(table);
    const Command* command = table.find("rename_project");
    ASSERT_NE(command, nullptr);
    ASSERT_NE(command->shape, nullptr) << c.what;
    ASSERT_NE(command->source, nullptr) << c.what;
    // The source is the file that added the handler, here this test.
    EXPECT_TRUE(std::string(command->source).ends_with("command_shapes_test.cpp")) << command->source;
    describe::Records records;
    const CommandShape shape = command->shape(records);
    std::vector<std::tuple<std::string, std::string, bool>> args;
    for (const auto& a : shape.args) args.emplace_back(a.key, a.ts, a.required);
    EXPECT_EQ(args, c.args) << c.what;
    EXPECT_EQ(shape.reply, c.reply) << c.what;
    EXPECT_EQ(shape.raw_body, c.raw_body) << c.what;
  }
}

TEST(CommandShapesTest, RecordsAreGatheredWithTheWayTheyCross) {
  CommandTable table;
  // Tree is sent and answered; Leaf only inside it.
  table.add("rename_project", [](Arg<"tree", Tree> tree) { return *tree; });
  // This command alone would just read Leaf; its written direction comes from the Tree reply
  // above.
  table.add("open_project", [](Arg<"leaf", Leaf> leaf) { return leaf->label; });
  describe::Records records;
  for (const char* name : {"rename_project", "open_project"}) (void)table.find(name)->shape(records);
  const auto& entries = records.entries();
  ASSERT_EQ(entries.size(), 2u);
  // The directions are bits in one number, so a record that crosses both ways has the two
  // combined.
  const auto both = static_cast<std::uint8_t>(describe::Way::Written) | static_cast<std::uint8_t>(describe::Way::Read);
  EXPECT_EQ(entries.at("Tree").ways, both);
  EXPECT_EQ(entries.at("Leaf").ways, both);
  EXPECT_EQ(entries.at("Tree").shape["fields"][3]["type"], "Record<string, string>");
  EXPECT_EQ(entries.at("Leaf").shape["fields"][0]["required"], true);

  describe::Records sent;
  // The way has to be set before a type is described, since records are marked with it as they are
  // met.
  sent.set_way(describe::Way::Read);
  // The parentheses are needed: without them the brackets would bind to null alone and mean a Leaf
  // or a list of nulls.
  EXPECT_EQ(describe::ts<std::vector<std::optional<Leaf>>>(sent), "(Leaf | null)[]");
  EXPECT_EQ(sent.entries().at("Leaf").ways, static_cast<std::uint8_t>(describe::Way::Read));
}

TEST(CommandShapesTest, VariantsWritersOfTheirOwnAndLeftOutKeys) {
  describe::Records records;
  EXPECT_EQ(describe::ts<std::optional<Drawing>>(records), "Drawing | null");
  const auto& entries = records.entries();
  // The three are Drawing, Figure and Leaf. Bare has no table and gets no entry; its part of the
  // alias is the tag alone.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries.at("Figure").alias, R"(({ shape: "leaf" } & Leaf) | { shape: "bare" })");
  const Json& fields = entries.at("Drawing").shape["fields"];
  // This name comes from the codec's ts_of; the member's own type is a plain vector of the
  // variant.
  EXPECT_EQ(fields[1]["type"], "Figure[]");
  EXPECT_EQ(fields[1]["omitted"], false);
  // Met through the left-out key and through the variant: one record.
  EXPECT_EQ(fields[2]["omitted"], true);
  EXPECT_EQ(entries.count("Leaf"), 1u);
}

TEST(CommandShapesTest, EveryBuiltCommandAndEventIsDescribed) {
  bfx_test::AppFixture f;
  describe::Records records;
  std::size_t described = 0;
  for (const auto& command : f.handler->table().commands()) {
    ASSERT_NE(command.shape, nullptr) << command.name();
    const CommandShape shape = command.shape(records);
    EXPECT_FALSE(shape.reply.empty()) << command.name();
    std::set<std::string> keys;
    // insert reports false for a key it already holds, so two arguments of one command with the
    // same key fail here.
    for (const auto& arg : shape.args) EXPECT_TRUE(keys.insert(arg.key).second) << command.name() << " " << arg.key;
    ++described;
  }
  // Equal counts show that the built table has as many commands as the catalogue.
  EXPECT_EQ(described, catalogue().size());
  std::set<std::string_view> names;
  for (const auto& event : events()) {
    EXPECT_TRUE(names.insert(event.name).second) << event.name;
    EXPECT_FALSE(event.payload(records).empty()) << event.name;
  }
  // These names are picked as samples, to show that the pass over commands and events gathered
  // their records.
  EXPECT_EQ(records.entries().count("AiDownloadProgress"), 1u);
  EXPECT_EQ(records.entries().count("FoldersDropped"), 1u);
  EXPECT_EQ(records.entries().count("ExportFinished"), 1u);
  EXPECT_EQ(records.entries().count("IngestFinished"), 1u);
  // The splash reads its record through the table.
  EXPECT_EQ(records.entries().at("SplashInfo").shape["fields"].size(), 3u);
}

TEST(CommandShapesTest, AJobKindsEventIsTheEnvelopeAroundItsRecords) {
  describe::Records records;
  // The text in the braces becomes the event's name; the payload is built from the template
  // arguments.
  const EventShape shape = ipc::shape(JobEvent<Leaf, Tree>{"export"});
  EXPECT_EQ(shape.name, "export");
  // JobEvent<P, F, E> (bridge.ts) is the envelope: {type: "progress", jobId,
  // progress: P}, {type: "finished", jobId, ...F} or {type: "failed", jobId,
  // error: E}, E being the error's record, a failed command's too.
  EXPECT_EQ(shape.payload(records), "JobEvent<Leaf, Tree, ErrorPayload>");
  // Without a second record the finished part is the empty type {}.
  EXPECT_EQ(ipc::shape(JobEvent<Leaf>{"post-cutout"}).payload(records), "JobEvent<Leaf, {}, ErrorPayload>");
  EXPECT_EQ(records.entries().count("Leaf"), 1u);
  EXPECT_EQ(records.entries().count("Tree"), 1u);
  // The test does not name ErrorPayload as a type: describing a job event adds it to the records.
  const Json& error = records.entries().at("ErrorPayload").shape["fields"];
  ASSERT_EQ(error.size(), 2u);
  EXPECT_EQ(error[0]["key"], "code");
  // Searching for the three words as one piece also fixes their order next to each other, while
  // words before or after them may change.
  EXPECT_NE(error[0]["type"].get<std::string>().find("\"model\" | \"offline\" | \"internal\""), std::string::npos)
      << error[0]["type"];
  EXPECT_EQ(error[1]["key"], "message");
}

}  // namespace command_shapes_test
