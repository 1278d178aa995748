// SPDX-License-Identifier: Apache-2.0
#include "common/command_line.h"

namespace pelkora {

std::string QuoteWindowsArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // 2n+1 backslashes: n of them, then the quote itself.
      out.append(2 * backslashes + 1, '\\');
    } else {
      // Backslashes not before a quote are taken literally.
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Before the closing quote they would escape it: doubled.
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

Result<std::string> WindowsCommandLine(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return Error::Make("no program to start");
  for (const std::string& a : argv) {
    if (a.find('\0') != std::string::npos) return Error::Make("an argument holds a NUL character");
  }
  if (argv[0].find('"') != std::string::npos) return Error::Make("the program's name holds a quote");
  std::string line = "\"" + argv[0] + "\"";
  for (std::size_t i = 1; i < argv.size(); ++i) {
    line += ' ';
    line += QuoteWindowsArgument(argv[i]);
  }
  return line;
}

}  // namespace pelkora
