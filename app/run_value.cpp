// SPDX-License-Identifier: Apache-2.0
#include "app/run_value.h"

#include <cstddef>

namespace app {
namespace {

bool IsAbsoluteWindowsPath(std::string_view path) {
  const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  const bool share = path.size() > 2 && path[0] == '\\' && path[1] == '\\';
  return drive || share;
}

char Fold(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c == '/' ? '\\' : c;
}

}  // namespace

pelkora::Result<std::string> RunValueCommand(std::string_view program) {
  if (!IsAbsoluteWindowsPath(program)) {
    return pelkora::Error::Make("start at login: the program's path is not absolute: " + std::string(program));
  }
  if (program.find('"') != std::string_view::npos) {
    return pelkora::Error::Make("start at login: the program's path holds a double quote: " + std::string(program));
  }
  return "\"" + std::string(program) + "\"";
}

std::optional<std::string> RunValueProgram(std::string_view command) {
  while (!command.empty() && command.front() == ' ') command.remove_prefix(1);
  if (command.empty()) return std::nullopt;
  if (command.front() == '"') {
    const std::size_t end = command.find('"', 1);
    if (end == std::string_view::npos || end == 1) return std::nullopt;
    return std::string(command.substr(1, end - 1));
  }
  return std::string(command.substr(0, command.find(' ')));
}

bool SameWindowsPath(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

bool RunValueNeedsRewrite(const std::optional<std::string>& current, std::string_view self) {
  if (!current) return false;
  const std::optional<std::string> program = RunValueProgram(*current);
  return !program || !SameWindowsPath(*program, self);
}

bool RunValueOn(const std::optional<std::string>& current, std::string_view self) {
  if (!current) return false;
  const std::optional<std::string> program = RunValueProgram(*current);
  return program && SameWindowsPath(*program, self);
}

}  // namespace app
