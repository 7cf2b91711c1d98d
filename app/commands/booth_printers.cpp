// The system's printers for the booth's print settings and operator panel:
// asked of the spooler's tools on each call (a blocking command, since a
// hung spooler holds it for up to three tool limits).
#include "app/commands/booth_shell.hpp"
#include "app/program_settings.hpp"
#include "core/booth/machine/print.hpp"
#include "core/util/process.hpp"

namespace brimcott_framesift_lib::commands::booth {

namespace {

namespace machine = bfx_core::booth::machine;

// The printers as the print settings list them, by the spooler's record.
struct PrinterRecords {
  using ts_of = std::vector<machine::SystemPrinter>;
  static ipc::Json write(const std::vector<machine::Printer>& printers) {
    ipc::Json list = ipc::Json::array();
    for (const auto& p : printers) list.push_back(machine::to_json(p));
    return list;
  }
};

struct PrinterList {
  // The spooler's tools are the only way this system prints; without them
  // the list is empty rather than unsupported.
  bool supported = true;
  std::vector<machine::Printer> printers;

  static constexpr auto json_table() {
    using bfx_core::json::field;
    return bfx_core::json::table<PrinterList>("PrinterList", field("supported", &PrinterList::supported),
                                              field<PrinterRecords>("printers", &PrinterList::printers));
  }
};

}  // namespace

void register_booth_printers(ipc::CommandTable& table) {
  table.add("list_printers", [](App app) {
    const auto settings = app.state<ProgramSettings>();
    const std::chrono::nanoseconds limit =
        settings && settings->spooler_limit ? *settings->spooler_limit : bfx_core::util::kToolLimit;
    return PrinterList{true, machine::list_printers(limit)};
  });
}

}  // namespace brimcott_framesift_lib::commands::booth
