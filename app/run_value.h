// SPDX-License-Identifier: Apache-2.0
// Start at login on Windows: one value under
// HKCU\Software\Microsoft\Windows\CurrentVersion\Run, named kRunValueName,
// whose data is the quoted path of the program. The value is the whole
// persisted state; the rules for reading and writing it live here, the
// registry calls in app/platform_windows.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace app {

inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kRunValueName = "Pelkora";

// The value's data for `program`, an absolute path: the path in double
// quotes (a path with spaces would otherwise be split). An error for a path
// that is not absolute (a drive letter or a \\server share) or holds a
// double quote, which no Windows file name has.
pelkora::Result<std::string> RunValueCommand(std::string_view program);

// The program that a Run value's data starts: the quoted first part, or,
// unquoted, everything before the first space. Nothing for empty data or an
// unclosed quote.
std::optional<std::string> RunValueProgram(std::string_view command);

// Whether two Windows paths name the same file as the file system compares
// them: without case (ASCII letters), "/" and "\" alike.
bool SameWindowsPath(std::string_view a, std::string_view b);

// What to do at launch with the value `current` (nothing when absent) for
// the program at `self`: rewrite it when it starts another program (Pelkora
// was moved since), else leave it.
bool RunValueNeedsRewrite(const std::optional<std::string>& current, std::string_view self);

// Whether start at login is on: the value is there and starts this program.
bool RunValueOn(const std::optional<std::string>& current, std::string_view self);

}  // namespace app
