/*
 * Turns the booth's state into the View a phone shows and writes that View as JSON. build_view()
 * first fills what does not depend on the phase, then visits the current phase, which sets the
 * headline, tone, picture and buttons. thanks_detail(), joined() and button() supply its pieces.
 * Texts pass through tr(), which picks one of two wordings, so the language must be settled before
 * the call. No state is kept between calls.
 */
#include "core/booth/remote/view.hpp"

#include <fmt/format.h>

#include "core/i18n.hpp"

namespace bfx_core::booth::remote {

namespace m = bfx_core::booth::machine;
using i18n::tr;

namespace {

// std::to_string widens the 8-bit number to int, so 2 is written as the digit "2" and not as a
// control character. {1, 3} gives "1, 3" and an empty list gives "".
std::string joined(const std::vector<std::uint8_t>& numbers) {
  std::string out;
  for (std::uint8_t n : numbers) {
    if (!out.empty()) out += ", ";
    out += std::to_string(n);
  }
  return out;
}

// The Drive upload is asked about first and decides alone when present; the token counts only
// without one. A drive value that is neither Uploading nor Ready is worded as a failed upload, so
// a new variant there would need its own test before that line.
std::string thanks_detail(const m::Phase::Thanks& thanks) {
  const auto scan = [] {
    return tr("The guests can scan the QR code for their photos.", "Tamu bisa memindai kode QR untuk fotonya.");
  };
  if (thanks.drive) {
    if (const auto* up = std::get_if<m::GuestDrive::Uploading>(&thanks.drive->value)) {
      return tr(fmt::format("The photos are going up for the guests' QR code ({}%).", up->percent),
                fmt::format("Foto sedang diunggah untuk kode QR tamu ({}%).", up->percent));
    }
    if (std::holds_alternative<m::GuestDrive::Ready>(thanks.drive->value)) return scan();
    return tr("The photos could not go up to Google Drive: try again from Recent.",
              "Foto tidak dapat diunggah ke Google Drive: coba lagi dari Terbaru.");
  }
  if (thanks.token) return scan();
  return thanks.printed ? tr("Printed.", "Dicetak.") : tr("Saved.", "Disimpan.");
}

// The shot stays empty except on a button that retakes one photo; to_json() then has no number to
// write for it.
Action button(std::string action, std::string label, bool primary = false,
              std::optional<std::uint8_t> shot = std::nullopt) {
  return Action{std::move(action), std::move(label), primary, shot};
}

Action cancel_button() { return button("cancel", tr("Cancel session", "Batalkan sesi")); }

}  // namespace

// The records' keys in the order written; absent values as null.
json::Json Action::to_json() const {
  using json::field;
  // The table ties each JSON key to a member pointer at compile time, so renaming a member leaves
  // the key the phone's script reads unchanged.
  static constexpr auto table =
      json::table<Action>("RemoteAction", field("action", &Action::action), field("label", &Action::label),
                          field("primary", &Action::primary), field("shot", &Action::shot));
  return table.write(*this);
}

json::Json Choice::to_json() const {
  using json::field;
  static constexpr auto table = json::table<Choice>("RemoteChoice", field("id", &Choice::id),
                                                    field("name", &Choice::name), field("chosen", &Choice::chosen));
  return table.write(*this);
}

json::Json View::to_json() const {
  using json::field;
  // template_ has its underscore because the plain word is a C++ keyword; the key is still
  // "template".
  static constexpr auto table =
      json::table<View>("RemoteScreen", field("event", &View::event), field("headline", &View::headline),
                        field("detail", &View::detail), field("tone", &View::tone), field("picture", &View::picture),
                        field("caption", &View::caption), field("template", &View::template_),
                        field("choices", &View::choices), field("actions", &View::actions), field("note", &View::note));
  return table.write(*this);
}

// The id decides, not the name: in Indonesian "4r-grid" gives "4R · 2 × 2" whatever name is
// passed. An id outside this list falls through to the name.
std::string label(std::string_view id, std::string_view name) {
  if (i18n::effective() == i18n::Lang::Indonesian) {
    if (id == "strip-3") return "Strip 2 × 6 · 3 foto";
    if (id == "strip-4") return "Strip 2 × 6 · 4 foto";
    if (id == "4r-single") return "4R · 1 foto";
    if (id == "4r-3up") return "4R · 3 foto";
    if (id == "4r-grid") return "4R · 2 × 2";
  }
  return std::string(name);
}

// The event name and the note are filled before the early return, so a stopped booth still shows
// them.
View build_view(const m::BoothState& state, const std::optional<std::string>& message) {
  View view;
  if (state.event) view.event = state.event->name;
  // The test is on presence, not on text: an empty message that is present still hides the state's
  // own.
  if (message) {
    view.note = *message;
  } else if (state.message) {
    view.note = state.message->text;
  }
  // Returning here leaves the actions and choices empty, so the phone gets no button while the
  // event is stopped, whatever phase the state still holds.
  if (!state.running) {
    view.headline = tr("The event is not running", "Acara tidak berjalan");
    view.detail = tr("Start it on the operator panel.", "Mulai acara di panel operator.");
    view.tone = "alert";
    return view;
  }
  if (state.template_) view.template_ = label(state.template_->id, state.template_->name);

  // Shared by the Idle and Thanks branches; both stay empty before the first session. The number
  // is padded to four digits, 7 as 0007, and a longer one is kept whole.
  std::optional<std::string> last_picture;
  std::optional<std::string> last_caption;
  if (!state.recent.empty()) {
    const auto& last = state.recent.front();
    last_picture = "m/" + last.media;
    last_caption =
        tr(fmt::format("Last session · {:04}", last.number), fmt::format("Sesi terakhir · {:04}", last.number));
  }
  // A single template leaves nothing to choose, so Idle then lists none and Thanks omits its
  // "dismiss" button.
  const bool offers_choice = state.choices.size() >= 2;

  // Each phase type has its own fields, so if constexpr is needed to compile only the matching
  // branch for it. A type that matches no branch still compiles and leaves the headline empty and
  // the tone "busy", so a new phase needs a branch here.
  std::visit(
      [&](const auto& phase) {
        using P = std::decay_t<decltype(phase)>;
        if constexpr (std::is_same_v<P, m::Phase::Idle>) {
          view.headline = tr("Waiting for guests", "Menunggu tamu");
          if (!state.guest_open) view.detail = tr("The guest screen is closed.", "Layar tamu tertutup.");
          view.tone = "idle";
          view.picture = last_picture;
          view.caption = last_caption;
          view.actions.push_back(button("start", tr("Start session", "Mulai sesi"), true));
          if (offers_choice) {
            for (const auto& choice : state.choices) {
              // With no template selected, no choice is marked as chosen.
              const bool chosen = state.template_ && state.template_->id == choice.id;
              view.choices.push_back(Choice{choice.id, label(choice.id, choice.name), chosen});
            }
          }
        } else if constexpr (std::is_same_v<P, m::Phase::Countdown>) {
          view.headline = tr(fmt::format("Photo {} of {}", phase.shot, phase.of),
                             fmt::format("Foto {} dari {}", phase.shot, phase.of));
          view.detail = tr(fmt::format("In {}…", phase.seconds), fmt::format("Dalam {}…", phase.seconds));
          view.actions.push_back(cancel_button());
        } else if constexpr (std::is_same_v<P, m::Phase::Capture>) {
          view.headline = tr(fmt::format("Taking photo {} of {}", phase.shot, phase.of),
                             fmt::format("Mengambil foto {} dari {}", phase.shot, phase.of));
          view.actions.push_back(cancel_button());
        } else if constexpr (std::is_same_v<P, m::Phase::Shot>) {
          view.headline = tr(fmt::format("Photo {} of {} taken", phase.shot, phase.of),
                             fmt::format("Foto {} dari {} diambil", phase.shot, phase.of));
          view.picture = "m/" + phase.media;
          view.actions.push_back(cancel_button());
        } else if constexpr (std::is_same_v<P, m::Phase::Processing>) {
          // No button is added here or in Output, so the phone offers no cancel during these two
          // phases.
          view.headline = tr("Making the composite…", "Membuat komposit…");
        } else if constexpr (std::is_same_v<P, m::Phase::Review>) {
          view.headline = tr("Guests are reviewing", "Tamu sedang melihat hasil");
          if (!phase.blinked.empty()) {
            const std::string list = joined(phase.blinked);
            view.detail = tr(fmt::format("Someone may have blinked in photo {}.", list),
                             fmt::format("Mungkin ada yang berkedip di foto {}.", list));
          }
          view.picture = "m/" + phase.media;
          // Without an event, or with another output mode, the button says Save; the command is
          // "accept" either way.
          const bool prints = state.event && state.event->settings.output.mode == OutputMode::Print;
          view.actions.push_back(button("accept", prints ? tr("Print", "Cetak") : tr("Save", "Simpan"), true));
          // With photos 2 and 4 blinked and a retake left, the buttons are accept, retake 2,
          // retake 4, retake all and cancel. With none left only accept and cancel remain, though
          // the blink warning stays.
          if (phase.retakes_left > 0) {
            for (std::uint8_t n : phase.blinked) {
              view.actions.push_back(
                  button("retake", tr(fmt::format("Retake photo {}", n), fmt::format("Ulangi foto {}", n)), false, n));
            }
            // Same command as above but without a shot, which is what tells a full retake from a
            // single one.
            view.actions.push_back(button("retake", tr("Retake all", "Ulangi semua")));
          }
          view.actions.push_back(cancel_button());
        } else if constexpr (std::is_same_v<P, m::Phase::Output>) {
          view.headline = phase.print ? tr("Printing…", "Mencetak…") : tr("Saving…", "Menyimpan…");
        } else if constexpr (std::is_same_v<P, m::Phase::Thanks>) {
          view.headline = tr("Done", "Selesai");
          view.detail = thanks_detail(phase);
          view.tone = "done";
          view.picture = last_picture;
          view.caption = last_caption;
          view.actions.push_back(button("start", tr("Next session", "Lanjut foto"), true));
          if (offers_choice)
            view.actions.push_back(button("dismiss", tr("Choose a template first", "Pilih template dulu")));
        } else if constexpr (std::is_same_v<P, m::Phase::Problem>) {
          view.headline = tr("Needs attention", "Perlu perhatian");
          // Shown as it comes from the phase, without a second wording through tr().
          view.detail = phase.message;
          view.tone = "alert";
          // Exactly one button is primary: "retry" when it is offered, else "dismiss".
          if (phase.retry) view.actions.push_back(button("retry", tr("Try again", "Coba lagi"), true));
          view.actions.push_back(button("dismiss", tr("Dismiss", "Tutup"), !phase.retry));
        }
      },
      state.phase.value);
  return view;
}

}  // namespace bfx_core::booth::remote
