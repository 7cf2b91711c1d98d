/*
 * Checks what a gallery sells and what each client's order comes to. The plain tests cover
 * GallerySales and Order as JSON, validation and its messages, and the formatting of numbers,
 * money and names. SalesStoreTest works on a real catalog: it creates galleries through the
 * proofing code, adds hearts and prints directly as rows, then reads orders back. Prices come from
 * the stored settings until an order is marked paid, after which a snapshot answers instead.
 * Summary tests compare the finished text in both languages.
 */
#include "core/proofing/sales.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "core/catalog/settings.hpp"
#include "core/proofing/tests/gallery_fixture.hpp"

using namespace bfx_core;
using proofing::sales::BeyondPackage;
using proofing::sales::GallerySales;
using proofing::sales::Order;
using proofing::sales::PrintOutcome;
using proofing::sales::PrintSize;

namespace sales_test {

// A text that GallerySales refuses is recorded as a failure and gives the defaults, so the
// caller's own checks go on to run.
GallerySales parsed(const std::string& text) {
  auto j = json::parse(text);
  EXPECT_TRUE(j) << text;
  auto s = GallerySales::from_json(*j);
  EXPECT_TRUE(s) << text << ": " << s.error();
  return s ? *s : GallerySales{};
}

// Leaves the ids empty, which marks the sizes as new when they are saved. Many totals below rest
// on the default price of 5000.
std::vector<PrintSize> sizes(const std::vector<std::string>& labels, std::int64_t price = 5000) {
  std::vector<PrintSize> out;
  for (const auto& l : labels) out.push_back(PrintSize{std::nullopt, l, price});
  return out;
}

// An absent key reads as its default, so "{}" equals a default GallerySales, which sells nothing.
TEST(GallerySalesTest, ReadsEveryKeyOptionalAndIntegersOnly) {
  const GallerySales empty = parsed("{}");
  EXPECT_EQ(empty, GallerySales{});
  EXPECT_FALSE(empty.sells());
  const GallerySales full = parsed(
      R"({"beyondPackage":"paid","extraPrice":50000,"prints":[{"id":5,"label":"4R","price":5000},{"label":"10R","price":20000}],"whatsapp":"0812","payment":"BCA"})");
  EXPECT_EQ(full.beyond_package, BeyondPackage::Paid);
  EXPECT_EQ(full.prints[0].id, 5);
  EXPECT_EQ(full.prints[1].id, std::nullopt);
  // Compared as text, so key order counts too. A size without an id is written with "id":null,
  // although the input left the key out.
  EXPECT_EQ(
      full.to_json().dump(),
      R"({"beyondPackage":"paid","extraPrice":50000,"prints":[{"id":5,"label":"4R","price":5000},{"id":null,"label":"10R","price":20000}],"whatsapp":"0812","payment":"BCA"})");
  // Numbers must be written as integers: even 1.0, a whole value, is refused, as is a number in
  // quotes.
  for (const char* bad : {R"({"beyondPackage":"maybe"})", R"({"extraPrice":1.5})", R"({"extraPrice":"1"})",
                          R"({"prints":[{"label":"4R","price":1.0}]})", R"([])"}) {
    auto j = json::parse(bad);
    ASSERT_TRUE(j) << bad;
    EXPECT_FALSE(GallerySales::from_json(*j)) << bad;
  }
  // Refused by the parser itself, before from_json could pick one of the two values.
  EXPECT_FALSE(json::parse(R"({"extraPrice":1,"extraPrice":2})")) << "a key given twice";
}

// The paid snapshot is kept as text in the catalog: its keys, their order and
// its number forms stay, and a damaged one is refused with the field named.
TEST(GallerySalesTest, PaidSnapshotKeepsItsTextAndNamesWhatDoesNotRead) {
  // The figures agree with each other: 3 hearts less a package of 2 leave 1 extra at 5000, and 2
  // prints at 5000 make 10000, for a total of 15000.
  Order o;
  o.loves = 3;
  o.package = 2;
  o.beyond_package = BeyondPackage::Paid;
  o.extra_price = 5000;
  o.extras = 1;
  o.extras_total = 5000;
  o.prints = {{7, 5, 2, "IMG_1"}};
  o.sizes = {{5, "4R", 5000}};
  o.print_count = 2;
  o.prints_total = 10000;
  o.total = 15000;
  o.status = proofing::sales::OrderStatus::Paid;
  o.submitted_at = 10;
  o.loved_names = {"IMG_1"};
  const std::string text =
      R"({"loves":3,"package":2,"beyond_package":"paid","extra_price":5000,"extras":1,"extras_total":5000,)"
      R"("prints":[{"photo_id":7,"size_id":5,"quantity":2,"name":"IMG_1"}],"sizes":[{"id":5,"label":"4R",)"
      R"("price":5000}],"print_count":2,"prints_total":10000,"total":15000,"status":"paid","submitted_at":10,)"
      R"("paid_at":null,"loved_names":["IMG_1"],"withheld":0})";
  // Compares the exact text. Renaming a key or moving one would change what stored snapshots look
  // like, and this is where it shows.
  EXPECT_EQ(json::dump(o.to_json()), text);
  // Reading and writing again must give the same text, so no field is lost on the way back.
  auto back = Order::from_json(*json::parse(text));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(json::dump(back->to_json()), text);

  // Errors name the innermost field first and then the key around it: a bad photo_id within prints
  // ends in "for `photo_id` for `prints`". The texts are compared whole, including the backquotes.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"status":"lost"})", "unknown variant `lost`, expected one of `choosing`, `submitted`, `paid` for `status`"},
      {R"({"beyond_package":1})", "invalid type: integer `1`, expected a string for `beyond_package`"},
      {R"({"prints":[{"photo_id":"7"}]})", "invalid type: string \"7\", expected i64 for `photo_id` for `prints`"},
      {R"({"sizes":[{"price":1}]})", "missing field `label` for `sizes`"},
      {R"([])", "invalid type: sequence, expected struct Order"},
  };
  for (const auto& [bad, why] : refused) {
    auto read = Order::from_json(*json::parse(bad));
    ASSERT_FALSE(read) << bad;
    EXPECT_EQ(read.error(), why) << bad;
  }
}

// Each row holds a value just past a limit and the exact message for it. Both languages are
// checked, since the number format, quotes and dashes are part of the text.
TEST(GallerySalesTest, ValidationRefusesInOrder) {
  struct Case {
    GallerySales sales;
    const char* english;
    const char* indonesian;
  };
  GallerySales nine;
  nine.prints = sizes({"a", "b", "c", "d", "e", "f", "g", "h", "i"});
  GallerySales twice;
  // Labels that differ only in the case of ASCII letters count as the same size. The message
  // quotes the second spelling, "4r".
  twice.prints = sizes({"4R", "4r"});
  GallerySales long_label;
  // One character above the limit of 20.
  long_label.prints = sizes({std::string(21, 'x')});
  GallerySales blank_label;
  // Not empty as typed, but nothing is left once white space is trimmed, so it fails the same rule
  // as a label that is too long.
  blank_label.prints = sizes({" \t "});
  GallerySales dear;
  dear.prints = sizes({"4R"}, 10'000'001);
  GallerySales negative_size;
  negative_size.prints = sizes({"4R"}, -1);
  // A price of 0 is refused for an extra photo only when extras are paid; the later Limit rows
  // carry 0 and reach the checks after it. A price below zero or above Rp10.000.000 is refused
  // under Limit as well. Print sizes may cost 0.
  const Case cases[] = {
      {{BeyondPackage::Paid, 0, {}, "", ""},
       "the price of an extra photo must be Rp1–Rp10.000.000",
       "harga foto tambahan harus Rp1–Rp10.000.000"},
      {{BeyondPackage::Limit, 10'000'001, {}, "", ""},
       "the price of an extra photo must be Rp1–Rp10.000.000",
       "harga foto tambahan harus Rp1–Rp10.000.000"},
      {{BeyondPackage::Limit, -1, {}, "", ""},
       "the price of an extra photo must be Rp1–Rp10.000.000",
       "harga foto tambahan harus Rp1–Rp10.000.000"},
      {nine, "at most 8 print sizes", "maksimal 8 ukuran cetak"},
      {long_label, "print sizes need a name of 1–20 characters", "ukuran cetak perlu nama 1–20 karakter"},
      {blank_label, "print sizes need a name of 1–20 characters", "ukuran cetak perlu nama 1–20 karakter"},
      {twice, "the print size \u201C4r\u201D is listed twice", "ukuran cetak \u201C4r\u201D tercantum dua kali"},
      {dear, "print prices must be Rp0–Rp10.000.000", "harga cetak harus Rp0–Rp10.000.000"},
      {negative_size, "print prices must be Rp0–Rp10.000.000", "harga cetak harus Rp0–Rp10.000.000"},
      {{BeyondPackage::Limit, 0, {}, "12345", ""},
       "the WhatsApp number must be 8–15 digits, with the country code",
       "nomor WhatsApp harus 8–15 angka, dengan kode negara"},
      {{BeyondPackage::Limit, 0, {}, "", std::string(501, 'x')},
       "the payment instructions are at most 500 characters",
       "cara pembayaran maksimal 500 karakter"},
  };
  for (const auto& c : cases) {
    auto en = c.sales.validated();
    ASSERT_FALSE(en) << c.english;
    EXPECT_EQ(en.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(en.error().user_message(), c.english);
    // Lives until the end of the loop body, so the next row starts in English again.
    bfx_test::LanguageScope id(i18n::Lang::Indonesian);
    auto in_id = c.sales.validated();
    ASSERT_FALSE(in_id);
    EXPECT_EQ(in_id.error().user_message(), c.indonesian);
  }
}

// validated() returns a cleaned copy. Tests read v, not s, because the cleaning is found only in
// the result.
TEST(GallerySalesTest, ValidationCleansWhatPasses) {
  GallerySales s;
  s.beyond_package = BeyondPackage::Limit;
  s.prints = {{7, "  4R ", 0}, {std::nullopt, "20  \u00D7\t30 cm", 10'000'000}, {std::nullopt, "A\u0001B", 1}};
  s.whatsapp = "0812-3456-7890";
  // CRLF and a lone CR both become one line feed, a tab becomes a space and trailing spaces go.
  // Line breaks survive here because the instructions may take several lines.
  s.payment = "BCA 123\r\nMandiri 456\rDANA\t789  ";
  auto v = s.validated();
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(v->prints[0].label, "4R");
  EXPECT_EQ(v->prints[0].id, 7);
  EXPECT_EQ(v->prints[1].label, "20 \u00D7 30 cm");
  EXPECT_EQ(v->prints[2].label, "AB");
  EXPECT_EQ(v->whatsapp, "6281234567890");
  EXPECT_EQ(v->payment, "BCA 123\nMandiri 456\nDANA 789");
  // Every value stands exactly on its upper limit: the top extra price, 8 sizes and 500
  // characters. All of it must pass together.
  GallerySales limits;
  limits.beyond_package = BeyondPackage::Paid;
  limits.extra_price = 10'000'000;
  limits.prints = sizes({"a", "b", "c", "d", "e", "f", "g", "h"});
  limits.payment = std::string(500, 'x');
  EXPECT_TRUE(limits.validated());
  GallerySales accents;
  // Capital and small é stay two different sizes, unlike "4R" and "4r".
  accents.prints = sizes({"\u00C9", "\u00E9"});
  EXPECT_TRUE(accents.validated()) << "only ASCII letters fold";
}

// Numbers come out as digits with the country code. A leading 0 is replaced by 62, so 0812...
// becomes 62812..., and a number beginning with 8 gets 62 put in front. A leading 00 is dropped,
// as is a 0 right after 62. A number with "+" keeps its own code, as +1 does. Blank input gives an
// empty string, meaning no number, while letters, a lone "+", or too few or too many digits give
// nullopt.
TEST(GallerySalesTest, WhatsAppNumbers) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"0812-3456-7890", "6281234567890"},
      {"+62 812 3456 7890", "6281234567890"},
      {"812345678", "62812345678"},
      {"0062 812 345 678", "62812345678"},
      {"62 0812 345 678", "62812345678"},
      {"+1 (555) 123-4567", "15551234567"},
      {"  ", ""},
      {"", ""},
      {"12345", std::nullopt},
      {"0812-ABC", std::nullopt},
      {"+", std::nullopt},
      {"1234567890123456", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(proofing::sales::whatsapp_number(in), want) << in;
}

TEST(GallerySalesTest, MoneyNamesAndClients) {
  using proofing::sales::rupiah;
  using proofing::sales::stem;
  EXPECT_EQ(rupiah(0), "Rp0");
  EXPECT_EQ(rupiah(999), "Rp999");
  EXPECT_EQ(rupiah(5000), "Rp5.000");
  EXPECT_EQ(rupiah(1234567), "Rp1.234.567");
  EXPECT_EQ(rupiah(1000000), "Rp1.000.000");
  // Negative amounts are shown as zero.
  EXPECT_EQ(rupiah(-5), "Rp0");
  EXPECT_EQ(stem("IMG_0001.JPG"), "IMG_0001");
  EXPECT_EQ(stem("a.b.jpg"), "a.b");
  // Only the part from the last dot is cut, so "a.b.jpg" keeps "a.b". A name whose only dot comes
  // first is left whole, as cutting there would leave nothing.
  EXPECT_EQ(stem("name."), "name");
  EXPECT_EQ(stem(".hidden"), ".hidden");
  EXPECT_EQ(stem("photo"), "photo");
  using proofing::viewer_name;
  EXPECT_EQ(viewer_name("  Sari  \t Dewi "), "Sari Dewi");
  EXPECT_EQ(viewer_name("Sa\u0001ri"), "Sari");
  // Longer names are cut to 40 characters rather than refused.
  EXPECT_EQ(viewer_name(std::string(45, 'a')), std::string(40, 'a'));
  // A name with nothing left after cleaning gives nullopt, so blank input can't become a client.
  EXPECT_EQ(viewer_name("   "), std::nullopt);
  EXPECT_EQ(viewer_name("\u0001"), std::nullopt);
}

// Gives each test its own catalog with 20 photos, IMG_0001 to IMG_0020, where ids[i] is photo
// number i + 1.
struct SalesStoreTest : ::testing::Test {
  bfx_test::GalleryCatalog f;
  std::int64_t project = f.project();
  std::vector<std::int64_t> ids = f.numbered(project, 20);

  proofing::ProofGallery make(const GallerySales& sales, std::optional<std::int64_t> max_loves = std::nullopt,
                              std::vector<std::int64_t> photos = {}) {
    // No photos given means all 20. Pass a shorter list to get a gallery that leaves some of the
    // project's photos out.
    if (photos.empty()) photos = ids;
    // The gallery returned carries the sizes as saved, with their row ids, which is why tests take
    // the ids from g.sales and not from the settings they passed in.
    auto g = proofing::create_with(f.db, project, {"Garden party", "", max_loves}, sales, photos);
    EXPECT_TRUE(g) << g.error().to_string();
    return g ? *g : proofing::ProofGallery{};
  }
  // Reads the settings afresh from the catalog; g.sales still holds what was saved when the
  // gallery was created.
  GallerySales load(std::int64_t gallery) {
    auto s = f.db.read([&](db::Connection& c) { return proofing::sales::load_in(c, gallery); });
    EXPECT_TRUE(s);
    return s ? *s : GallerySales{};
  }
  // Price and beyond-package rule are read from the catalog on each call, so an update shows at
  // once. The package size comes from the g passed in and stays what it was at creation.
  Order order(const proofing::ProofGallery& g, const std::string& viewer) {
    auto o = f.db.read([&](db::Connection& c) {
      auto s = proofing::sales::load_in(c, g.id);
      return proofing::sales::order_in(c, g.id, g.max_loves, s->extra_price, s->beyond_package, viewer);
    });
    EXPECT_TRUE(o) << o.error().to_string();
    return o ? *o : Order{};
  }
};

// A size is matched to its row by id. One that is dropped while a print still uses it is retired,
// not deleted, because the print needs its label and price.
TEST_F(SalesStoreTest, PrintSizesKeepTheirRowsAndRetireWhilePrinted) {
  GallerySales s;
  s.prints = sizes({"A", "C"});
  auto g = make(s);
  const auto a = *g.sales.prints[0].id;
  const auto c = *g.sales.prints[1].id;
  f.heart(g.id, ids[0], "Sari");
  f.print(g.id, "Sari", ids[0], c, 2);
  GallerySales next;
  // Keeps A at a new price, leaves C out and adds B without an id. A must keep its row, and B must
  // not take over C's.
  next.prints = {{a, "A", 6000}, {std::nullopt, "B", 7000}};
  ASSERT_TRUE(proofing::update_with(f.db, g.id, {"Garden party", "", std::nullopt}, next));
  const GallerySales offered = load(g.id);
  ASSERT_EQ(offered.prints.size(), 2u);
  EXPECT_EQ(offered.prints[0], (PrintSize{a, "A", 6000}));
  EXPECT_EQ(offered.prints[1].label, "B");
  EXPECT_NE(offered.prints[1].id, c);
  EXPECT_EQ(f.count("SELECT retired FROM proof_print_sizes WHERE id = " + std::to_string(c)), 1);
  // The retired size stays for the print; the order lists it after the offered ones.
  EXPECT_EQ(order(g, "sari").prints_total, 2 * 5000);
  // With its last print gone, C's retired row is removed by the next save. Saving the same offer
  // again is enough to trigger that.
  f.exec("DELETE FROM proof_prints");
  ASSERT_TRUE(proofing::update_with(f.db, g.id, {"Garden party", "", std::nullopt}, offered));
  EXPECT_EQ(f.count("SELECT count(*) FROM proof_print_sizes WHERE id = " + std::to_string(c)), 0);
  // A repeated id updates its first entry and inserts the second.
  GallerySales repeated;
  // An id can claim its row only once, so the second entry gets a new row instead of overwriting
  // the first.
  repeated.prints = {{a, "A", 1}, {a, "A2", 2}};
  ASSERT_TRUE(proofing::update_with(f.db, g.id, {"Garden party", "", std::nullopt}, repeated));
  const GallerySales after = load(g.id);
  ASSERT_EQ(after.prints.size(), 2u);
  EXPECT_EQ(after.prints[0], (PrintSize{a, "A", 1}));
  EXPECT_NE(after.prints[1].id, a);
  // Written directly, since the enum could not produce this spelling.
  f.exec("UPDATE proof_galleries SET beyond_package = 'PAID'");
  EXPECT_EQ(load(g.id).beyond_package, BeyondPackage::Limit) << "only exactly \"paid\" is paid";
}

// An id is honoured only within its own gallery. Otherwise saving one gallery could rename or
// reprice another's size, so here the foreign id is ignored and a new row is made.
TEST_F(SalesStoreTest, ASizeOfAnotherGalleryIsANewSize) {
  GallerySales s;
  s.prints = sizes({"4R"});
  auto theirs = make(s);
  auto ours = make(GallerySales{});
  const auto foreign = *theirs.sales.prints[0].id;
  GallerySales taken;
  taken.prints = {{foreign, "Stolen", 1}};
  auto saved = proofing::update_with(f.db, ours.id, {"Ours", "", std::nullopt}, taken);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->sales.prints.size(), 1u);
  EXPECT_NE(saved->sales.prints[0].id, foreign);
  // The other gallery's size keeps its id, label and price.
  EXPECT_EQ(load(theirs.id).prints, (std::vector<PrintSize>{{foreign, "4R", 5000}}));
}

// The studio profile holds the sales settings last saved by a gallery that sells something.
// Galleries selling nothing leave it as it was, both before and after one is stored.
TEST_F(SalesStoreTest, StudioProfileFollowsGalleriesThatSell) {
  EXPECT_EQ(*proofing::sales::studio(f.db), GallerySales{});
  make(GallerySales{});
  EXPECT_EQ(*proofing::sales::studio(f.db), GallerySales{}) << "a gallery selling nothing leaves it";
  GallerySales s;
  s.beyond_package = BeyondPackage::Paid;
  s.extra_price = 50000;
  s.prints = sizes({"4R"});
  make(s);
  // s still has sizes without ids, while the saved gallery has them. Equality here shows that no
  // row ids get into the profile, where they would point at one gallery's sizes.
  GallerySales want = s;
  EXPECT_EQ(*proofing::sales::studio(f.db), want) << "sizes are remembered without ids";
  make(GallerySales{});
  EXPECT_EQ(*proofing::sales::studio(f.db), want);
  GallerySales nine;
  nine.prints = sizes({"a", "b", "c", "d", "e", "f", "g", "h", "i"});
  // Goes around validation by writing the setting directly, with 9 sizes where 8 are allowed.
  // Reading it back gives the defaults, not an error.
  ASSERT_TRUE(catalog::settings::set(f.db, "studio", nine));
  EXPECT_EQ(*proofing::sales::studio(f.db), GallerySales{}) << "a stored profile no longer valid";
}

TEST_F(SalesStoreTest, ExtrasByPackageAndWithheldHearts) {
  struct Case {
    BeyondPackage beyond;
    std::optional<std::int64_t> package;
    int hearts;
    std::int64_t extras;
  };
  // Extras are the hearts beyond the package, and only when those are paid: 12 hearts in a package
  // of 10 give 2, while 7 give 0 and not -3. Without a package every heart is extra, so 5 give 5.
  const Case cases[] = {{BeyondPackage::Limit, 10, 12, 0},
                        {BeyondPackage::Paid, 10, 12, 2},
                        {BeyondPackage::Paid, 10, 7, 0},
                        {BeyondPackage::Paid, std::nullopt, 5, 5}};
  for (const auto& c : cases) {
    GallerySales s;
    s.beyond_package = c.beyond;
    s.extra_price = 1000;
    // A new gallery for each row, so hearts do not add up from one case to the next.
    auto g = make(s, c.package);
    for (int i = 0; i < c.hearts; ++i) f.heart(g.id, ids[static_cast<std::size_t>(i)], "Sari");
    const Order o = order(g, "Sari");
    EXPECT_EQ(o.loves, c.hearts);
    EXPECT_EQ(o.extras, c.extras);
    EXPECT_EQ(o.total, c.extras * 1000);
  }
  auto g = make(GallerySales{});
  f.heart(g.id, ids[0], "Sari");
  f.heart(g.id, ids[1], "SARI");
  f.withhold(ids[1]);
  // Two spellings make one client with two hearts. The withheld photo is left out of loves and
  // loved_names and is counted in withheld instead.
  const Order o = order(g, "sari");
  EXPECT_EQ(o.loves, 1);
  EXPECT_EQ(o.loved_names, std::vector<std::string>{"IMG_0001"});
  EXPECT_EQ(o.withheld, 1);
}

// The steps build on each other, as each call starts from the print rows and order state the one
// before it left. Refusals come back as a PrintOutcome inside a successful result; only the last
// call fails as an error.
TEST_F(SalesStoreTest, PrintChanges) {
  GallerySales s;
  s.prints = sizes({"4R", "10R"});
  auto g = make(s);
  auto other = make(s);
  const auto size = *g.sales.prints[0].id;
  const auto dropped = *g.sales.prints[1].id;
  f.heart(g.id, ids[0], "Sari");
  using proofing::sales::set_print;
  EXPECT_EQ(*set_print(f.db, g.id, ids[1], "Sari", size, 1), PrintOutcome::NotLoved);
  EXPECT_EQ(*set_print(f.db, g.id, ids[0], "Sari", *other.sales.prints[0].id, 1), PrintOutcome::SizeRefused);
  // The heart was given by "Sari", and "SARI" may print it.
  EXPECT_EQ(*set_print(f.db, g.id, ids[0], "SARI", dropped, 2), PrintOutcome::Saved);
  // Adds the submission directly, so the next calls can show what does and doesn't reopen a
  // submitted order.
  f.exec("INSERT INTO proof_orders (gallery_id, viewer, submitted_at) VALUES (" + std::to_string(g.id) +
         ", 'Sari', 5)");
  EXPECT_EQ(*set_print(f.db, g.id, ids[0], "Sari", dropped, 2), PrintOutcome::Saved);
  EXPECT_EQ(order(g, "Sari").status, proofing::sales::OrderStatus::Submitted) << "the same quantity keeps it";
  // Drops 10R from the offer. It has 2 prints, so it is retired and its row stays.
  GallerySales kept;
  kept.prints = {g.sales.prints[0]};
  ASSERT_TRUE(proofing::update_with(f.db, g.id, {"Garden party", "", std::nullopt}, kept));
  // The print of a retired size may be lowered but not raised: from 2, a change to 3 is refused
  // and one to 1 is saved.
  EXPECT_EQ(*set_print(f.db, g.id, ids[0], "Sari", dropped, 3), PrintOutcome::SizeRefused);
  EXPECT_EQ(*set_print(f.db, g.id, ids[0], "Sari", dropped, 1), PrintOutcome::Saved);
  EXPECT_EQ(order(g, "Sari").status, proofing::sales::OrderStatus::Choosing) << "a change reopens it";
  // Quantity 0 removes the print. After that the retired size cannot be chosen again, even for a
  // single copy.
  EXPECT_EQ(*set_print(f.db, g.id, ids[0], "Sari", dropped, 0), PrintOutcome::Saved);
  EXPECT_EQ(*set_print(f.db, g.id, ids[0], "Sari", dropped, 1), PrintOutcome::SizeRefused);
  EXPECT_EQ(*set_print(f.db, g.id, ids[0], "Sari", size, 3), PrintOutcome::Saved);
  ASSERT_TRUE(proofing::sales::set_paid(f.db, g.id, "Sari", true));
  // A paid order takes no changes, even for a size still on offer.
  EXPECT_EQ(*set_print(f.db, g.id, ids[0], "Sari", size, 4), PrintOutcome::Paid);
  // A quantity of 100 is an error and not an outcome, though the order is paid here as well.
  EXPECT_FALSE(set_print(f.db, g.id, ids[0], "Sari", size, 100));
}

// Marking an order paid stores a copy of it, and from then on that copy is what order_in gives.
TEST_F(SalesStoreTest, PaidSnapshotFreezesTheOrder) {
  GallerySales s;
  s.prints = sizes({"4R"});
  auto g = make(s);
  const auto size = *g.sales.prints[0].id;
  f.heart(g.id, ids[0], "Sari");
  f.print(g.id, "Sari", ids[0], size, 3);
  using proofing::sales::set_paid;
  // The name is cleaned before it is checked, so spaces alone are refused.
  auto blank = set_paid(f.db, g.id, "  ", true);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().user_message(), "a client's name is needed");
  EXPECT_EQ(set_paid(f.db, 999, "Sari", true).error().user_message(), "not found: gallery 999");
  ASSERT_TRUE(set_paid(f.db, g.id, "Sari", true));
  const Order paid = order(g, "Sari");
  EXPECT_EQ(paid.status, proofing::sales::OrderStatus::Paid);
  EXPECT_EQ(paid.total, 15000);
  const auto first_paid_at = paid.paid_at;
  GallerySales dearer;
  dearer.prints = {{size, "4R", 9000}};
  // The size keeps its id, so the live order would now come to 3 × 9000 = 27000. The paid one must
  // stay at 3 × 5000 = 15000.
  ASSERT_TRUE(proofing::update_with(f.db, g.id, {"Garden party", "", std::nullopt}, dearer));
  EXPECT_EQ(order(g, "Sari").total, 15000) << "a later price leaves the paid order";
  // Puts in a time no real mark would give, so a second mark that wrote a new time would be
  // noticed even within the same moment.
  f.exec("UPDATE proof_orders SET paid_at = 1");
  ASSERT_TRUE(set_paid(f.db, g.id, "SARI", true));
  EXPECT_EQ(order(g, "Sari").paid_at, 1) << "marking twice keeps the first mark";
  EXPECT_NE(first_paid_at, std::nullopt);
  ASSERT_TRUE(set_paid(f.db, g.id, "Sari", false));
  // Unmarking drops the snapshot's figures and the order is counted again at the current price. It
  // was not submitted, so its status goes back to Choosing.
  EXPECT_EQ(order(g, "Sari").total, 27000) << "unmarked, the order is live again";
  EXPECT_EQ(order(g, "Sari").status, proofing::sales::OrderStatus::Choosing);
  // A snapshot that does not read is ignored.
  ASSERT_TRUE(set_paid(f.db, g.id, "Sari", true));
  // Falls back to the live order at the new price, rather than failing the read.
  f.exec("UPDATE proof_orders SET paid_order = '{\"total\":\"lots\"}'");
  EXPECT_EQ(order(g, "Sari").total, 27000);
  // Shows that the snapshot's total is taken as stored: it is 5 although the prints are still
  // there, so nothing is counted again on reading.
  f.exec("UPDATE proof_orders SET paid_order = '{\"total\":5}'");
  EXPECT_EQ(order(g, "Sari").total, 5) << "missing keys read as their defaults";
}

// The gallery record reads every client's order at once; each must be what
// order_in gives for that client alone.
TEST_F(SalesStoreTest, OrdersReadTogetherMatchOrdersReadAlone) {
  GallerySales s;
  s.beyond_package = BeyondPackage::Paid;
  s.extra_price = 700;
  s.prints = sizes({"4R", "10R"});
  // Only the first five photos are in the gallery, with a package of 2, so that ids[9] can stand
  // for a heart left on a photo outside it.
  auto g = make(s, 2, {ids[0], ids[1], ids[2], ids[3], ids[4]});
  const auto a = *g.sales.prints[0].id;
  const auto b = *g.sales.prints[1].id;
  f.heart(g.id, ids[0], "Sari");
  f.heart(g.id, ids[1], "SARI");
  f.heart(g.id, ids[2], "sari");
  f.heart(g.id, ids[9], "Sari");  // a photo not in the gallery
  f.heart(g.id, ids[3], "Budi");
  f.heart(g.id, ids[4], "Budi");
  f.print(g.id, "Sari", ids[0], a, 2);
  f.print(g.id, "sari", ids[1], b, 1);
  f.print(g.id, "Budi", ids[3], a, 4);
  // Withholds one hearted photo inside the gallery and one outside. Both count in Sari's withheld,
  // and neither appears among the loved names.
  f.withhold(ids[1]);
  f.withhold(ids[9]);
  // Each client takes another path: Sari is live under three spellings, Budi is read from a
  // snapshot, Dewi has a submission but no hearts, and Nobody has no rows at all.
  ASSERT_TRUE(proofing::sales::set_paid(f.db, g.id, "Budi", true));
  f.exec("INSERT INTO proof_orders (gallery_id, viewer, submitted_at) VALUES (" + std::to_string(g.id) +
         ", 'Dewi', 9)");
  const std::vector<std::string> viewers{"sari", "Budi", "Dewi", "Nobody"};
  // Package, price and rule repeat the values saved above, so both ways of reading work from the
  // same settings. Results come back in the order of viewers, one for each name, even for a client
  // without rows.
  auto together = f.db.read(
      [&](db::Connection& c) { return proofing::sales::orders_in(c, g.id, 2, 700, BeyondPackage::Paid, viewers); });
  ASSERT_TRUE(together) << together.error().to_string();
  ASSERT_EQ(together->size(), viewers.size());
  for (std::size_t i = 0; i < viewers.size(); ++i) {
    EXPECT_EQ((*together)[i].to_json(), order(g, viewers[i]).to_json()) << viewers[i];
  }
  const Order& sari = (*together)[0];
  EXPECT_EQ(sari.loved_names, (std::vector<std::string>{"IMG_0001", "IMG_0003"}));
  EXPECT_EQ(sari.withheld, 2);
  // Only the 2 prints of ids[0] count. The print of ids[1] is left out because that photo is
  // withheld.
  EXPECT_EQ(sari.prints_total, 2 * 5000);
  // Four hearts were given, but only the two that remain count against the package of 2.
  EXPECT_EQ(sari.extras, 0);
  EXPECT_EQ((*together)[1].status, proofing::sales::OrderStatus::Paid);
  EXPECT_EQ((*together)[2].status, proofing::sales::OrderStatus::Submitted);
  EXPECT_EQ((*together)[3].to_json(), order(g, "Nobody").to_json());
}

// The garden party: a paid gallery with a package of 10, twelve hearts and two 4R lines.
TEST_F(SalesStoreTest, SummaryOfTheGardenParty) {
  // Worked through: 12 hearts less 10 in the package leave 2 × 50.000 = 100.000, and 2 + 1 prints
  // make 3 × 5.000 = 15.000, together 115.000.
  GallerySales s;
  s.beyond_package = BeyondPackage::Paid;
  s.extra_price = 50000;
  s.prints = sizes({"4R"});
  auto g = make(s, 10);
  for (int i = 0; i < 12; ++i) f.heart(g.id, ids[static_cast<std::size_t>(i)], "Sari");
  f.print(g.id, "Sari", ids[0], *g.sales.prints[0].id, 2);
  f.print(g.id, "Sari", ids[6], *g.sales.prints[0].id, 1);
  const std::string names =
      "IMG_0001, IMG_0002, IMG_0003, IMG_0004, IMG_0005, IMG_0006, IMG_0007, IMG_0008, IMG_0009, IMG_0010, "
      "IMG_0011, IMG_0012";
  // The name is trimmed but shown as the caller spelled it, "sari", although the hearts are stored
  // under "Sari".
  EXPECT_EQ(*proofing::sales::order_summary(f.db, g.id, " sari "),
            "Photo order — Garden party\nName: sari\nChosen: 12 photos (10 in the package, 2 extra)\n" + names +
                "\nExtra photos: 2 × Rp50.000 = Rp100.000\nPrints 4R: 3 × Rp5.000 = Rp15.000\n  IMG_0001 ×2, "
                "IMG_0007 ×1\nTotal: Rp115.000");
  bfx_test::LanguageScope id(i18n::Lang::Indonesian);
  EXPECT_EQ(*proofing::sales::order_summary(f.db, g.id, "Sari"),
            "Pesanan foto — Garden party\nNama: Sari\nDipilih: 12 foto (10 paket, 2 tambahan)\n" + names +
                "\nFoto tambahan: 2 × Rp50.000 = Rp100.000\nCetak 4R: 3 × Rp5.000 = Rp15.000\n  IMG_0001 ×2, "
                "IMG_0007 ×1\nTotal: Rp115.000");
}

TEST(OrderSummaryTest, ChosenLines) {
  struct Case {
    BeyondPackage beyond;
    std::optional<std::int64_t> package;
    std::int64_t loves, extras;
    const char* english;
    const char* indonesian;
  };
  // Under Limit the package is not mentioned, even when there is one. In "1 of 1 package photo"
  // the noun follows the size of the package, not the number chosen. A package is broken down into
  // included and extra only once there are extras.
  const Case cases[] = {
      {BeyondPackage::Limit, 10, 1, 0, "Chosen: 1 photo", "Dipilih: 1 foto"},
      {BeyondPackage::Limit, std::nullopt, 0, 0, "Chosen: 0 photos", "Dipilih: 0 foto"},
      {BeyondPackage::Paid, 1, 1, 0, "Chosen: 1 of 1 package photo", "Dipilih: 1 dari 1 foto paket"},
      {BeyondPackage::Paid, 5, 2, 0, "Chosen: 2 of 5 package photos", "Dipilih: 2 dari 5 foto paket"},
      {BeyondPackage::Paid, std::nullopt, 3, 3, "Chosen: 3 photos, all extra", "Dipilih: 3 foto, semua tambahan"},
      {BeyondPackage::Paid, 1, 2, 1, "Chosen: 2 photos (1 in the package, 1 extra)",
       "Dipilih: 2 foto (1 paket, 1 tambahan)"},
  };
  for (const auto& c : cases) {
    Order o;
    o.beyond_package = c.beyond;
    o.package = c.package;
    o.loves = c.loves;
    o.extras = c.extras;
    // The chosen line is the third, after the heading and the name, so the last getline leaves it
    // in l. The summary is built anew on each call, which lets the second call pick up the other
    // language.
    const auto line = [&] {
      std::stringstream text(proofing::sales::summary("G", "V", o));
      std::string l;
      for (int i = 0; i < 3; ++i) std::getline(text, l);
      return l;
    };
    EXPECT_EQ(line(), c.english);
    bfx_test::LanguageScope id(i18n::Lang::Indonesian);
    EXPECT_EQ(line(), c.indonesian);
  }
  Order many;
  // Names run from P0 to P200. The list stops after 200 of them, at P199, and gives the rest as a
  // number. With nothing sold, the total follows directly.
  for (int i = 0; i < 201; ++i) many.loved_names.push_back("P" + std::to_string(i));
  many.loves = 201;
  const std::string en = proofing::sales::summary("G", "V", many);
  EXPECT_NE(en.find("P199 and 1 more\nTotal: Rp0"), std::string::npos) << en.substr(en.size() - 60);
  EXPECT_EQ(en.find("P200"), std::string::npos);
  bfx_test::LanguageScope id(i18n::Lang::Indonesian);
  EXPECT_NE(proofing::sales::summary("G", "V", many).find("P199 dan 1 lainnya\n"), std::string::npos);
}

}  // namespace sales_test
