#include "app/dialogs.hpp"

#include <algorithm>

#include "core/util/unicode.hpp"

namespace brimcott_framesift_lib {

std::string_view dialog_kind_name(DialogKind kind) {
  switch (kind) {
    case DialogKind::OpenFile:
      return "openFile";
    case DialogKind::OpenFiles:
      return "openFiles";
    case DialogKind::ChooseFolder:
      return "chooseFolder";
    case DialogKind::ChooseFolders:
      return "chooseFolders";
    case DialogKind::SaveFile:
      return "saveFile";
  }
  return "openFile";
}

Result<DialogAnswer> Host::file_dialog(const DialogRequest&) {
  return bfx_core::fail(CoreError::other("this window shell has no file dialogs"));
}

Status Host::open_url(const std::string&) {
  return bfx_core::fail(CoreError::other("this window shell has no browser"));
}

}  // namespace brimcott_framesift_lib

namespace brimcott_framesift_lib::dialogs {

namespace fs = std::filesystem;

namespace {

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

Result<DialogAnswer> ask(Host& host, DialogKind kind, std::string title, std::vector<FileFilter> filters,
                         std::string suggested = {}, fs::path folder = {}) {
  DialogRequest request;
  request.kind = kind;
  request.title = std::move(title);
  request.filters = std::move(filters);
  request.suggested_name = std::move(suggested);
  request.folder = std::move(folder);
  return host.file_dialog(request);
}

Result<std::optional<fs::path>> single(Result<DialogAnswer> answer) {
  if (!answer) return bfx_core::fail(answer.error());
  if (!*answer || (*answer)->empty()) return std::optional<fs::path>{};
  return std::optional<fs::path>((*answer)->front());
}

Result<std::optional<std::vector<fs::path>>> several(Result<DialogAnswer> answer) {
  if (!answer) return bfx_core::fail(answer.error());
  return std::move(*answer);
}

}  // namespace

Result<std::optional<fs::path>> open_file(Host& host, std::string title, std::vector<FileFilter> filters) {
  return single(ask(host, DialogKind::OpenFile, std::move(title), std::move(filters)));
}

Result<std::optional<std::vector<fs::path>>> open_files(Host& host, std::string title,
                                                        std::vector<FileFilter> filters) {
  return several(ask(host, DialogKind::OpenFiles, std::move(title), std::move(filters)));
}

Result<std::optional<fs::path>> choose_folder(Host& host, std::string title) {
  return single(ask(host, DialogKind::ChooseFolder, std::move(title), {}));
}

Result<std::optional<std::vector<fs::path>>> choose_folders(Host& host, std::string title) {
  return several(ask(host, DialogKind::ChooseFolders, std::move(title), {}));
}

Result<std::optional<fs::path>> save_file(Host& host, std::string title, std::string suggested_name,
                                          std::vector<FileFilter> filters, fs::path folder) {
  return single(ask(host, DialogKind::SaveFile, std::move(title), std::move(filters), std::move(suggested_name),
                    std::move(folder)));
}

std::vector<std::string> patterns(const FileFilter& filter) {
  std::vector<std::string> out;
  auto add = [&](std::string pattern) {
    if (std::find(out.begin(), out.end(), pattern) == out.end()) out.push_back(std::move(pattern));
  };
  for (const auto& extension : filter.extensions) {
    add("*." + bfx_core::util::ascii_lower(extension));
    add("*." + ascii_upper(extension));
  }
  return out;
}

}  // namespace brimcott_framesift_lib::dialogs
