// Printing through the spooler's tools, with stand-in tools first on PATH
// answering as the spooler does.
#include "core/booth/machine/print.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/i18n.hpp"
#include "core/tests/fake_tools.hpp"
#include "core/tests/test_support.hpp"

namespace print_test {

using namespace bfx_core::booth;
using namespace std::chrono_literals;
using machine::Paper;
using machine::PrinterState;
using machine::PrintJobState;

// A line starting with "printer" opens an entry and the indented lines below it belong to that
// entry. The PDF entry ends its lines with a carriage return as well, which must not reach the
// detail text.
constexpr std::string_view kStates =
    "printer Booth is idle.  enabled since Sat 19 Dec 2026 10:00:00 AM UTC\n"
    "\tReady to print.\n"
    "printer PDF disabled since Sat 19 Dec 2026 09:00:00 AM UTC -\r\n"
    "\tMedia empty\r\n"
    "\tDoor open\r\n"
    "printer Busy now printing Busy-12.  enabled since Sat 19 Dec 2026 10:00:00 AM UTC\n"
    "printer Held is paused\n"
    "printer Odd is thinking\n";

// Three answers are merged: the names decide which printers exist, the second text marks the
// default, and the third adds states. PDF is second by name but comes out first as the default,
// and the others keep their order. Office has no state line and Odd has an unfamiliar one, so both
// are Unknown. The blank line at the end of the names adds no printer.
TEST(PrinterList, ReadsTheSpoolersLines) {
  const auto printers =
      machine::printers_from("Booth\nPDF\nBusy\nHeld\nOdd\nOffice\n\n", "system default destination: PDF\n", kStates);
  // Booth's "Ready to print." gives no detail, while the two lines under the stopped PDF are
  // joined with a space.
  struct Want {
    std::string name;
    bool is_default;
    PrinterState state;
    std::optional<std::string> detail;
  } want[] = {
      {"PDF", true, PrinterState::Stopped, "Media empty Door open"},
      {"Booth", false, PrinterState::Idle, std::nullopt},
      {"Busy", false, PrinterState::Printing, std::nullopt},
      {"Held", false, PrinterState::Stopped, std::nullopt},
      {"Odd", false, PrinterState::Unknown, std::nullopt},
      {"Office", false, PrinterState::Unknown, std::nullopt},
  };
  // An ASSERT, because the loop indexes the expected array by the size of the actual list.
  ASSERT_EQ(printers.size(), std::size(want));
  for (std::size_t i = 0; i < printers.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(printers[i].name, want[i].name);
    EXPECT_EQ(printers[i].is_default, want[i].is_default);
    EXPECT_EQ(printers[i].state, want[i].state);
    EXPECT_EQ(printers[i].detail, want[i].detail);
  }
  // A missing detail is still written, as null, so both objects have the same keys.
  EXPECT_EQ(bfx_core::json::dump(machine::to_json(printers[0])),
            R"({"name":"PDF","isDefault":true,"state":"stopped","detail":"Media empty Door open"})");
  EXPECT_EQ(bfx_core::json::dump(machine::to_json(printers[1])),
            R"({"name":"Booth","isDefault":false,"state":"idle","detail":null})");
  // No default named: the "-e" order stays.
  const auto plain = machine::printers_from("B\nA\n", "no system default destination\n", "");
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].name, "B");
  EXPECT_FALSE(plain[0].is_default);
}

TEST(PrintJobs, JobIdsAndQueueAnswers) {
  // The id is the single word after "request id is"; the file count behind it is dropped, and
  // blanks in front of the sentence do no harm.
  EXPECT_EQ(machine::job_id_from("request id is Booth-17 (1 file(s))\n"), "Booth-17");
  EXPECT_EQ(machine::job_id_from("  request id is Booth-3\n"), "Booth-3");
  EXPECT_EQ(machine::job_id_from(""), "");
  // A job is Pending while a queue line begins with its id as a whole word. Booth-170 merely
  // starts with the same characters as Booth-17, so that job counts as gone from the queue, and
  // gone means Done.
  EXPECT_EQ(machine::job_state_from("Booth-17  anna  1024  Sat 19 Dec 2026\n", "Booth-17"), PrintJobState::Pending);
  EXPECT_EQ(machine::job_state_from("Booth-170 anna 1024\n", "Booth-17"), PrintJobState::Done);
  EXPECT_EQ(machine::job_state_from("", "Booth-17"), PrintJobState::Done);
}

// Three outcomes are kept apart. A listed size that fits is returned as the printer spells it,
// including upper case and a suffix such as ".Fullbleed". A size list without a fit gives no name.
// With no size list at all, as with empty text or just a color option, a standard name is assumed,
// and strips then get the whole sheet's name.
TEST(PrintMedia, ThePrintersNameForEachPaper) {
  // The asterisk marks the printer's current choice and is not part of the name.
  constexpr std::string_view kSelphy = "PageSize/Media Size: *w288h432 w288h432-div2 w360h504\n";
  struct Case {
    std::string_view options;
    Paper paper;
    std::optional<std::string> media;
  } cases[] = {
      {kSelphy, Paper::Sheet4x6, "w288h432"},
      {kSelphy, Paper::Strips2x6, "w288h432-div2"},
      {kSelphy, Paper::Sheet5x7, "w360h504"},
      {"PageSize/Media Size: A4 Letter\n", Paper::Sheet4x6, std::nullopt},
      {"PageSize/Media Size: A4 Letter\n", Paper::Strips2x6, std::nullopt},
      {"PageSize/Media Size: A4 Letter\n", Paper::Sheet5x7, std::nullopt},
      {"", Paper::Sheet4x6, "w288h432"},
      {"", Paper::Strips2x6, "w288h432"},
      {"", Paper::Sheet5x7, "w360h504"},
      {"ColorModel/Color Model: *RGB Gray\n", Paper::Sheet5x7, "w360h504"},
      {"PageSize/Media Size: A4 W288H432.Fullbleed\n", Paper::Sheet4x6, "W288H432.Fullbleed"},
      // Strips wanted but only a whole sheet listed: the sheet, cut by hand.
      {"media/Media: 4x6in\n", Paper::Strips2x6, "4x6in"},
      // A sheet wanted but only strips listed: the strips.
      {"PageSize: 4x6-div2 A4\n", Paper::Sheet4x6, "4x6-div2"},
      // "4x6inch" is not "4x6in" followed by a separator.
      {"PageSize: 4x6inch\n", Paper::Sheet4x6, std::nullopt},
      {"PageSize: pc4x6_borderless.borderless.fullbleed\n", Paper::Sheet4x6, "pc4x6_borderless.borderless.fullbleed"},
  };
  for (const Case& c : cases) {
    // The options text alone repeats across cases, so the paper's number is added to tell them
    // apart in a failure.
    SCOPED_TRACE(std::string(c.options) + " " + std::to_string(static_cast<int>(c.paper)));
    EXPECT_EQ(machine::media_from(c.options, c.paper), c.media);
  }
}

// Stand-ins for the three tools: each records its arguments (one per
// line), its locale and its input, then answers from files the test writes.
struct Spooler {
  // Its folder holds the scripts, the answer files that a test writes and the log of calls.
  bfx_test::FakeTools tools;
  Spooler() {
    // The script text below is plain shell. "$0" logs which tool ran, the brackets show where each
    // argument begins and ends, and readlink names the file behind standard input. Appending keeps
    // successive runs in order in one log.
    const std::string d = tools.dir().string();
    const std::string record =
        "{ echo \"$0\"; for a in \"$@\"; do echo \"[$a]\"; done; echo \"LC_ALL=$LC_ALL "
        "LANG=$LANG\"; readlink /proc/self/fd/0; } >> '" +
        d + "/calls'\n";
    // Succeeds with a fixed job id unless lp.err exists; then that text goes to standard error and
    // the exit status is 1.
    tools.add("lp", record + "if [ -f '" + d + "/lp.err' ]; then cat '" + d + "/lp.err' >&2; exit 1; fi\n" +
                        "echo 'request id is Booth-17 (1 file(s))'\n");
    // Without an answer file the output is empty, which stands for a printer that lists no
    // options.
    tools.add("lpoptions", record + "cat '" + d + "/lpoptions.out' 2>/dev/null\n");
    // The exec makes sleep take over the shell's own process, so killing the tool ends the sleep
    // too instead of leaving a child behind. Otherwise the first argument picks the answer file.
    tools.add("lpstat", record + "if [ -f '" + d + "/lpstat.hang' ]; then exec sleep 30; fi\n" +
                            "case \"$1\" in -e) cat '" + d + "/e';; -d) cat '" + d + "/d';; -p) cat '" + d +
                            "/p';; -W) cat '" + d + "/queue';; esac\n");
  }
  // Replaces the earlier content, so a test can change an answer between two calls.
  void write(const std::string& name, std::string_view text) const {
    std::ofstream(tools.dir() / name, std::ios::binary) << text;
  }
  std::string calls() const { return tools.read("calls"); }
};

TEST(SystemPrinters, SubmitsWithThePrintersMediaAndRecordsNothingElse) {
  Spooler spooler;
  spooler.write("lpoptions.out", "PageSize/Media Size: *w288h432 w288h432-div2 w360h504\n");
  machine::SystemPrinters printers;
  auto job = printers.submit("Booth", "/events/Wedding/prints/0001.jpg", 2, Paper::Strips2x6, "Wedding 0001");
  ASSERT_TRUE(job) << job.error().text();
  EXPECT_EQ(*job, "Booth-17");
  const std::string d = spooler.tools.dir().string();
  // Compares the entire log, so an extra run or argument would fail. The printer's options are
  // asked first because their answer supplies the media name. The C locale keeps the tools'
  // replies in the wording the parsers expect, and "--" stops a path from being read as an option.
  EXPECT_EQ(spooler.calls(), d + "/lpoptions\n[-p]\n[Booth]\n[-l]\nLC_ALL=C LANG=C\n/dev/null\n" + d +
                                 "/lp\n[-d]\n[Booth]\n[-n]\n[2]\n[-t]\n[Wedding 0001]\n[-o]\n[fit-to-page]\n[-o]\n"
                                 "[media=w288h432-div2]\n[--]\n[/events/Wedding/prints/0001.jpg]\nLC_ALL=C "
                                 "LANG=C\n/dev/null\n");
}

// Copies are held within 1 to 99: 0 becomes 1 and 200 becomes 99. In the last case the printer
// lists sizes but none fits, so the media option is left out entirely.
TEST(SystemPrinters, CopiesAndMediaOptions) {
  struct Case {
    std::uint8_t copies;
    std::string_view options;
    std::string want;  // the arguments between "-n" and "--"
  } cases[] = {
      {0, "", "[1]\n[-t]\n[T]\n[-o]\n[fit-to-page]\n[-o]\n[media=w288h432]\n"},
      {200, "", "[99]\n[-t]\n[T]\n[-o]\n[fit-to-page]\n[-o]\n[media=w288h432]\n"},
      {1, "PageSize/Media Size: A4 Letter\n", "[1]\n[-t]\n[T]\n[-o]\n[fit-to-page]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.copies));
    Spooler spooler;
    spooler.write("lpoptions.out", c.options);
    machine::SystemPrinters printers;
    ASSERT_TRUE(printers.submit("Booth", "/p.jpg", c.copies, Paper::Sheet4x6, "T"));
    const std::string calls = spooler.calls();
    const auto from = calls.find("[-n]\n");
    const auto to = calls.find("[--]\n");
    ASSERT_NE(from, std::string::npos);
    // The 5 is the length of "[-n]" plus its line break, so the compared text starts at the number
    // of copies.
    EXPECT_EQ(calls.substr(from + 5, to - from - 5), c.want);
  }
}

TEST(SystemPrinters, ARefusedJobSaysWhyInBothLanguages) {
  Spooler spooler;
  spooler.write("lp.err", "lp: Destination \"Booth\" is not accepting jobs.\n");
  machine::SystemPrinters printers;
  auto job = printers.submit("Booth", "/p.jpg", 1, Paper::Sheet4x6, "T");
  ASSERT_FALSE(job);
  // The tool's own words follow the translated opening, without their final line break.
  EXPECT_EQ(job.error().text(), "The printer did not accept the job: lp: Destination \"Booth\" is not accepting jobs.");
  // The job is submitted again under the new language; the part said by lp stays as it was.
  bfx_test::LanguageScope scope(bfx_core::i18n::Lang::Indonesian);
  job = printers.submit("Booth", "/p.jpg", 1, Paper::Sheet4x6, "T");
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error().text(),
            "Printer tidak menerima pekerjaan cetak: lp: Destination \"Booth\" is not accepting jobs.");
}

TEST(SystemPrinters, JobStatesAndThePrinterByName) {
  Spooler spooler;
  spooler.write("e", "Booth\nPDF\nOffice\n");
  spooler.write("d", "system default destination: PDF\n");
  spooler.write("p", kStates);
  spooler.write("queue", "Booth-17 anna 1024 Sat 19 Dec 2026\n");
  machine::SystemPrinters printers;
  EXPECT_EQ(printers.job_state("Booth", "Booth-17"), PrintJobState::Pending);
  // An empty id can match no queue line, yet it must not pass for a finished job.
  EXPECT_EQ(printers.job_state("Booth", ""), PrintJobState::Unknown);
  // The job leaves the queue, which is the only sign of completion used here.
  spooler.write("queue", "");
  EXPECT_EQ(printers.job_state("Booth", "Booth-17"), PrintJobState::Done);
  EXPECT_NE(spooler.calls().find("[-W]\n[not-completed]\n[-o]\n[Booth]\n"), std::string::npos);
  auto booth = printers.printer("Booth");
  ASSERT_TRUE(booth);
  EXPECT_EQ(booth->state, PrinterState::Idle);
  // Names are matched with their case.
  EXPECT_FALSE(printers.printer("booth"));
  auto office = printers.printer("Office");
  ASSERT_TRUE(office);
  EXPECT_EQ(office->state, PrinterState::Unknown);
  const auto all = machine::list_printers();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].name, "PDF");
}

TEST(SystemPrinters, AHangingSpoolerIsKilledAndAnswersNothing) {
  Spooler spooler;
  spooler.write("lpstat.hang", "");
  machine::SystemPrinters printers(200ms);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(machine::list_printers(200ms).empty());
  EXPECT_FALSE(printers.printer("Booth"));
  // An empty queue answer would mean Done, so a killed run has to be told apart from one that
  // answered with nothing.
  EXPECT_EQ(printers.job_state("Booth", "Booth-17"), PrintJobState::Unknown);
  // Seven runs, each killed at its limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(SystemPrinters, MissingToolsGiveTheStartError) {
  bfx_test::FakeTools tools;
  const char* old = std::getenv("PATH");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv. PATH is
  // put back before the assertions, since a failing ASSERT leaves the test early and would keep
  // the changed value.
  const std::string saved = old ? old : "";
  ::setenv("PATH", tools.dir().c_str(), 1);
  machine::SystemPrinters printers;
  // The question about media cannot run here either, yet the error names lp: failing to learn the
  // options does not stop the submission.
  auto job = printers.submit("Booth", "/p.jpg", 1, Paper::Sheet4x6, "T");
  const auto listed = machine::list_printers();
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(job);
  EXPECT_TRUE(job.error().text().starts_with("The printer did not accept the job: lp could not be started: "))
      << job.error().text();
  // Listing has no error to return, so a missing tool looks like having no printers.
  EXPECT_TRUE(listed.empty());
}

}  // namespace print_test
