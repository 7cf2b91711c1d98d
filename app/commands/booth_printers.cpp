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

struct PrinterList {
  std::vector<bfx_core::booth::machine::Printer> printers;

  ipc::Json to_json() const {
    ipc::Json list = ipc::Json::array();
    for (const auto& p : printers) list.push_back(machine::to_json(p));
    ipc::Json out = ipc::Json::object();
    // The spooler's tools are the only way this system prints; without them
    // the list is empty rather than unsupported.
    out["supported"] = true;
    out["printers"] = std::move(list);
    return out;
  }
};

}  // namespace

void register_booth_printers(ipc::CommandTable& table) {
  table.add("list_printers", [](App app) {
    const auto settings = app.state<ProgramSettings>();
    const std::chrono::nanoseconds limit =
        settings && settings->spooler_limit ? *settings->spooler_limit : bfx_core::util::kToolLimit;
    return PrinterList{machine::list_printers(limit)};
  });
}

}  // namespace brimcott_framesift_lib::commands::booth
