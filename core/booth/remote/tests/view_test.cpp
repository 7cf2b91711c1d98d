// The remote-control view built from the booth's published state.
#include "core/booth/remote/view.hpp"

#include <gtest/gtest.h>

#include "core/i18n.hpp"

namespace bfx_core::booth::remote {
namespace view_test {

namespace m = bfx_core::booth::machine;

// Sets only the id and the name; the template's other fields keep their defaults.
tpl::Template templ(std::string id, std::string name) {
  tpl::Template t;
  t.id = std::move(id);
  t.name = std::move(name);
  return t;
}

// The starting point for tests of a running event: the guest screen is open, and there are no
// choices, recent sessions or message. A detail, caption or note in a view therefore comes from
// the phase or from what the test adds.
m::BoothState running(m::Phase phase) {
  m::BoothState state;
  state.running = true;
  BoothEvent event;
  event.name = "Garden Party";
  state.event = event;
  state.template_ = templ("strip-3", "Strip 3");
  state.phase = std::move(phase);
  state.guest_open = true;
  return state;
}

// "label|action|primary|shot" per button, for compact comparisons.
std::vector<std::string> buttons(const View& view) {
  std::vector<std::string> out;
  for (const auto& a : view.actions) {
    out.push_back(a.label + "|" + a.action + "|" + (a.primary ? "1" : "0") + "|" +
                  (a.shot ? std::to_string(*a.shot) : "-"));
  }
  return out;
}

// The state has a template and a recent session, yet both come out as null: an event that is not
// running hides them. With no event set, its name is an empty string and not null.
TEST(BoothRemoteView, NotRunningOffersNothingAndWritesEveryKey) {
  m::BoothState state;
  state.template_ = templ("strip-3", "Strip 3");
  state.recent.push_back({1, 7, "t", std::nullopt, "c7.jpg", {}, std::nullopt, 0, "saved"});
  // The second argument is the text of a command that was just refused, if there was one.
  const View view = build_view(state, std::nullopt);
  EXPECT_EQ(json::dump(view.to_json()),
            "{\"event\":\"\",\"headline\":\"The event is not running\",\"detail\":\"Start it on the operator "
            "panel.\",\"tone\":\"alert\",\"picture\":null,\"caption\":null,\"template\":null,\"choices\":[],"
            "\"actions\":[],\"note\":null}");
  i18n::ThreadLanguage id(i18n::Lang::Indonesian);
  EXPECT_EQ(build_view(state, std::nullopt).headline, "Acara tidak berjalan");
}

TEST(BoothRemoteView, IdleChoicesDetailAndLastSession) {
  auto state = running(m::Phase{m::Phase::Idle{}});
  // A single template leaves nothing to choose, so the view lists no choices, though the state
  // holds one.
  state.choices = {templ("strip-3", "Strip 3")};
  // The first entry supplies the last session: the view shows number 7 and its picture, not number
  // 6 from the entry after it.
  state.recent.push_back({4, 7, "tok", std::nullopt, "c-7.jpg", {}, std::nullopt, 0, "saved"});
  state.recent.push_back({3, 6, "tok6", std::nullopt, "c-6.jpg", {}, std::nullopt, 0, "saved"});
  View one = build_view(state, std::nullopt);
  EXPECT_TRUE(one.choices.empty());
  EXPECT_EQ(one.detail, std::nullopt);
  EXPECT_EQ(one.tone, "idle");
  // The picture is given relative to the remote's address, under the m/ path where the site serves
  // the folder.
  EXPECT_EQ(one.picture, "m/c-7.jpg");
  // Session numbers are padded to four digits, so 7 becomes 0007.
  EXPECT_EQ(one.caption, "Last session · 0007");
  EXPECT_EQ(one.template_, "Strip 3");
  EXPECT_EQ(buttons(one), (std::vector<std::string>{"Start session|start|1|-"}));

  state.choices = {templ("strip-3", "Strip 3"), templ("4r-grid", "My Grid"), templ("mine", "Mine")};
  state.guest_open = false;
  View three = build_view(state, std::nullopt);
  ASSERT_EQ(three.choices.size(), 3u);
  // Chosen is true for the template whose id matches the state's current one, strip-3 here.
  EXPECT_EQ(three.choices[0], (Choice{"strip-3", "Strip 3", true}));
  EXPECT_EQ(three.choices[1], (Choice{"4r-grid", "My Grid", false}));
  EXPECT_EQ(three.choices[2], (Choice{"mine", "Mine", false}));
  EXPECT_EQ(three.detail, "The guest screen is closed.");
  EXPECT_EQ(buttons(three), (std::vector<std::string>{"Start session|start|1|-"}));
  EXPECT_EQ(json::dump(three.choices[0].to_json()), "{\"id\":\"strip-3\",\"name\":\"Strip 3\",\"chosen\":true}");

  i18n::ThreadLanguage id(i18n::Lang::Indonesian);
  View indonesian = build_view(state, std::nullopt);
  // Built-in templates are worded by their id in Indonesian, so "My Grid" under 4r-grid loses its
  // given name, while "mine" is not a built-in id and keeps its own.
  EXPECT_EQ(indonesian.choices[0].name, "Strip 2 × 6 · 3 foto");
  EXPECT_EQ(indonesian.choices[1].name, "4R · 2 × 2");
  EXPECT_EQ(indonesian.choices[2].name, "Mine");
  EXPECT_EQ(indonesian.caption, "Sesi terakhir · 0007");
  EXPECT_EQ(indonesian.detail, "Layar tamu tertutup.");
  EXPECT_EQ(buttons(indonesian), (std::vector<std::string>{"Mulai sesi|start|1|-"}));
}

// The accept button takes its word from the output mode. Retake buttons need retakes left: one for
// each photo with a possible blink, then one for all. With none left they disappear, but the
// remark about blinking stays.
TEST(BoothRemoteView, ReviewButtonsFollowRetakesAndOutput) {
  struct Case {
    std::vector<std::uint8_t> blinked;
    std::uint8_t retakes_left;
    OutputMode mode;
    std::optional<std::string> detail;
    std::vector<std::string> buttons;
  };
  const Case cases[] = {
      {{1, 3},
       1,
       OutputMode::Print,
       "Someone may have blinked in photo 1, 3.",
       {"Print|accept|1|-", "Retake photo 1|retake|0|1", "Retake photo 3|retake|0|3", "Retake all|retake|0|-",
        "Cancel session|cancel|0|-"}},
      {{1, 3},
       0,
       OutputMode::Print,
       "Someone may have blinked in photo 1, 3.",
       {"Print|accept|1|-", "Cancel session|cancel|0|-"}},
      {{},
       2,
       OutputMode::Save,
       std::nullopt,
       {"Save|accept|1|-", "Retake all|retake|0|-", "Cancel session|cancel|0|-"}},
  };
  for (const auto& c : cases) {
    auto state = running(m::Phase{m::Phase::Review{"review-1.jpg", c.blinked, c.retakes_left, 0}});
    // The event is optional; reading through it is fine here because running() has set it.
    state.event->settings.output.mode = c.mode;
    const View view = build_view(state, std::nullopt);
    EXPECT_EQ(view.headline, "Guests are reviewing");
    EXPECT_EQ(view.detail, c.detail);
    EXPECT_EQ(view.picture, "m/review-1.jpg");
    EXPECT_EQ(view.caption, std::nullopt);
    EXPECT_EQ(buttons(view), c.buttons);
  }
  i18n::ThreadLanguage id(i18n::Lang::Indonesian);
  // The output mode is not set here, so the accept button shows the default, which is to save.
  auto state = running(m::Phase{m::Phase::Review{"r.jpg", {2}, 1, 0}});
  EXPECT_EQ(buttons(build_view(state, std::nullopt)),
            (std::vector<std::string>{"Simpan|accept|1|-", "Ulangi foto 2|retake|0|2", "Ulangi semua|retake|0|-",
                                      "Batalkan sesi|cancel|0|-"}));
  EXPECT_EQ(build_view(state, std::nullopt).detail, "Mungkin ada yang berkedip di foto 2.");
}

TEST(BoothRemoteView, PhasesWordTheirHeadlines) {
  struct Case {
    m::Phase phase;
    std::string headline;
    std::optional<std::string> detail;
    std::string tone;
    std::optional<std::string> picture;
    std::vector<std::string> buttons;
  };
  const std::vector<std::string> cancel = {"Cancel session|cancel|0|-"};
  // The countdown's numbers are the photo, the total and the seconds left: 2, 3, 4 reads "Photo 2
  // of 3" and "In 4…". Cancel is offered until the last photo is taken, not while the composite is
  // made or sent out. In Problem the first flag allows a retry; without it Dismiss becomes the
  // primary button.
  const Case cases[] = {
      {m::Phase{m::Phase::Countdown{2, 3, 4}}, "Photo 2 of 3", "In 4…", "busy", std::nullopt, cancel},
      {m::Phase{m::Phase::Capture{1, 3, 9}}, "Taking photo 1 of 3", std::nullopt, "busy", std::nullopt, cancel},
      {m::Phase{m::Phase::Shot{1, 3, "shot-1.jpg"}}, "Photo 1 of 3 taken", std::nullopt, "busy", "m/shot-1.jpg",
       cancel},
      {m::Phase{m::Phase::Processing{}}, "Making the composite…", std::nullopt, "busy", std::nullopt, {}},
      {m::Phase{m::Phase::Output{true}}, "Printing…", std::nullopt, "busy", std::nullopt, {}},
      {m::Phase{m::Phase::Output{false}}, "Saving…", std::nullopt, "busy", std::nullopt, {}},
      {m::Phase{m::Phase::Problem{"The camera is gone.", true, false, std::nullopt}},
       "Needs attention",
       "The camera is gone.",
       "alert",
       std::nullopt,
       {"Try again|retry|1|-", "Dismiss|dismiss|0|-"}},
      {m::Phase{m::Phase::Problem{"Paper is out.", false, false, std::nullopt}},
       "Needs attention",
       "Paper is out.",
       "alert",
       std::nullopt,
       {"Dismiss|dismiss|1|-"}},
  };
  for (const auto& c : cases) {
    auto state = running(c.phase);
    // A recent session with a picture is present on purpose: these phases must show their own
    // picture or none, never the last session's.
    state.recent.push_back({1, 7, "t", std::nullopt, "c7.jpg", {}, std::nullopt, 0, "saved"});
    const View view = build_view(state, std::nullopt);
    EXPECT_EQ(view.headline, c.headline);
    EXPECT_EQ(view.detail, c.detail);
    EXPECT_EQ(view.tone, c.tone);
    EXPECT_EQ(view.picture, c.picture) << c.headline;
    EXPECT_EQ(view.caption, std::nullopt);
    EXPECT_EQ(buttons(view), c.buttons) << c.headline;
    EXPECT_TRUE(view.choices.empty());
  }
}

TEST(BoothRemoteView, ThanksDetailAndButtons) {
  using D = m::GuestDrive;
  struct Case {
    m::Phase::Thanks thanks;
    std::string en;
    std::string id;
  };
  // The rows show the order of precedence. An upload's state is worded first, so a failed one
  // hides "Printed."; without one, a token alone is enough for the QR text; only with neither does
  // the detail say whether the photos were printed or saved.
  const Case cases[] = {
      {{false, "tok", D{D::Uploading{40}}},
       "The photos are going up for the guests' QR code (40%).",
       "Foto sedang diunggah untuk kode QR tamu (40%)."},
      {{false, std::nullopt, D{D::Ready{"https://x"}}},
       "The guests can scan the QR code for their photos.",
       "Tamu bisa memindai kode QR untuk fotonya."},
      {{true, "tok", D{D::Failed{"quota"}}},
       "The photos could not go up to Google Drive: try again from Recent.",
       "Foto tidak dapat diunggah ke Google Drive: coba lagi dari Terbaru."},
      {{true, "tok", std::nullopt},
       "The guests can scan the QR code for their photos.",
       "Tamu bisa memindai kode QR untuk fotonya."},
      {{true, std::nullopt, std::nullopt}, "Printed.", "Dicetak."},
      {{false, std::nullopt, std::nullopt}, "Saved.", "Disimpan."},
  };
  for (const auto& c : cases) {
    auto state = running(m::Phase{c.thanks});
    const View view = build_view(state, std::nullopt);
    EXPECT_EQ(view.detail, c.en);
    EXPECT_EQ(view.tone, "done");
    // running() adds no recent session, so there is no picture or caption to show.
    EXPECT_EQ(view.picture, std::nullopt);
    EXPECT_EQ(view.caption, std::nullopt);
    EXPECT_EQ(buttons(view), (std::vector<std::string>{"Next session|start|1|-"}));
    // Ends with this turn of the loop, so the next row starts in English again.
    i18n::ThreadLanguage id(i18n::Lang::Indonesian);
    EXPECT_EQ(build_view(state, std::nullopt).detail, c.id);
  }
  auto state = running(m::Phase{m::Phase::Thanks{}});
  // With more than one template a second button appears. It sends dismiss, not choose, and the
  // choices themselves stay out of this phase's view.
  state.choices = {templ("a", "A"), templ("b", "B")};
  state.recent.push_back({1, 12345, "t", std::nullopt, "c.jpg", {}, std::nullopt, 0, "saved"});
  const View view = build_view(state, std::nullopt);
  EXPECT_EQ(buttons(view), (std::vector<std::string>{"Next session|start|1|-", "Choose a template first|dismiss|0|-"}));
  // Padding is a minimum width: a number of five digits is shown whole.
  EXPECT_EQ(view.caption, "Last session · 12345");
  EXPECT_TRUE(view.choices.empty());
}

// The note takes the refused command's text first, then the booth's own message, and is null
// without either.
TEST(BoothRemoteView, FailedCommandMessageWinsTheNote) {
  auto state = running(m::Phase{m::Phase::Idle{}});
  EXPECT_EQ(build_view(state, std::nullopt).note, std::nullopt);
  state.message = m::Note::warning("The printer is offline.");
  EXPECT_EQ(build_view(state, std::nullopt).note, "The printer is offline.");
  EXPECT_EQ(build_view(state, std::string("No event is running.")).note, "No event is running.");
  // The refusal still shows once the event has stopped, because a phone may send a command just
  // then. The event's name stays too, as the state still has the event.
  state.running = false;
  EXPECT_EQ(build_view(state, std::string("No event is running.")).note, "No event is running.");
  EXPECT_EQ(build_view(state, std::nullopt).event, "Garden Party");
}

TEST(BoothRemoteView, LabelsOfTemplates) {
  // The id must match exactly: "4R-grid" differs from a built-in id only in case and keeps its
  // given name.
  const std::pair<std::string, std::string> builtin[] = {{"strip-3", "Strip 2 × 6 · 3 foto"},
                                                         {"strip-4", "Strip 2 × 6 · 4 foto"},
                                                         {"4r-single", "4R · 1 foto"},
                                                         {"4r-3up", "4R · 3 foto"},
                                                         {"4r-grid", "4R · 2 × 2"},
                                                         {"4R-grid", "My Grid"},
                                                         {"mine", "My Grid"}};
  for (const auto& [id, indonesian] : builtin) {
    // In English the given name is used even for a built-in id. This check has to come before the
    // language is switched for the rest of the loop's turn.
    EXPECT_EQ(label(id, "My Grid"), "My Grid");
    i18n::ThreadLanguage lang(i18n::Lang::Indonesian);
    EXPECT_EQ(label(id, "My Grid"), indonesian) << id;
  }
}

}  // namespace view_test
}  // namespace bfx_core::booth::remote
