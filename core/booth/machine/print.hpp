// Printing through the system's print spooler, by its command-line tools
// (`lpstat`, `lp`, `lpoptions`) rather than its library: a tool that hangs
// is killed after 8 s, while a library call could block the booth without
// end. Every question runs the tools again; nothing is kept between calls.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/booth/machine/machine.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace bfx_core::booth::machine {

inline constexpr std::array<std::string_view, 4> kPrinterStates = {"idle", "printing", "stopped", "unknown"};
// "idle", "printing", "stopped", "unknown".
std::string_view state_name(PrinterState state);
// The printer list's record: name, isDefault, state, detail (null when none).
constexpr auto printer_table() {
  using json::field;
  return json::table<Printer>("SystemPrinter", field("name", &Printer::name), field("isDefault", &Printer::is_default),
                              field<json::Words<PrinterState, kPrinterStates>>("state", &Printer::state),
                              field("detail", &Printer::detail));
}
// That record as the window is told of it.
struct SystemPrinter {
  static constexpr auto json_shape() { return printer_table(); }
};
json::Json to_json(const Printer& printer);

// The parsers of the tools' answers, apart so they can be checked on the
// spooler's own lines.
std::vector<Printer> printers_from(std::string_view destinations, std::string_view default_answer,
                                   std::string_view states);
std::string job_id_from(std::string_view lp_answer);
machine::PrintJobState job_state_from(std::string_view queue, const std::string& job);
std::optional<std::string> media_from(std::string_view options, Paper paper);

// The system's printers, the default first; a tool that fails counts as an
// empty answer, so the list may be empty.
std::vector<Printer> list_printers(std::chrono::nanoseconds limit = std::chrono::seconds(8));
// Sends one job; its id (empty when the spooler named none).
Result<std::string> submit(const std::string& printer, const std::filesystem::path& file, std::uint8_t copies,
                           const std::optional<std::string>& media, const std::string& title,
                           std::chrono::nanoseconds limit = std::chrono::seconds(8));
// Whether the job is still in the printer's queue.
machine::PrintJobState job_state(const std::string& printer, const std::string& job,
                                 std::chrono::nanoseconds limit = std::chrono::seconds(8));
// The printer's name for the paper, or the paper's usual name when the
// printer lists no paper at all.
std::optional<std::string> media_for(const std::string& printer, Paper paper,
                                     std::chrono::nanoseconds limit = std::chrono::seconds(8));

// The machine's print sink over the spooler's tools.
class SystemPrinters final : public machine::PrintSink {
 public:
  explicit SystemPrinters(std::chrono::nanoseconds limit = std::chrono::seconds(8)) : limit_(limit) {}
  Result<std::string> submit(const std::string& printer, const std::filesystem::path& file, std::uint8_t copies,
                             Paper paper, const std::string& title) override;
  machine::PrintJobState job_state(const std::string& printer, const std::string& job) override;
  std::optional<Printer> printer(const std::string& name) override;

 private:
  std::chrono::nanoseconds limit_;
};

}  // namespace bfx_core::booth::machine
