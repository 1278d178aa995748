// SPDX-License-Identifier: Apache-2.0
// Start at login. One file is the whole persisted state: present means
// Pelkora starts at login. On macOS it is a per-user launchd agent
// (~/Library/LaunchAgents/com.marlowfen.pelkora.plist), on Linux an XDG
// autostart entry (~/.config/autostart/com.marlowfen.pelkora.desktop). The
// contents, the paths and the file handling live here; the platform supplies
// only the executable's path and, on macOS, the launchctl call.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace app {

inline constexpr std::string_view kAgentLabel = "com.marlowfen.pelkora";

// The path cleaned lexically: no doubled or trailing separators, no "."
// elements, ".." resolved against what precedes it where it can be. An empty
// path becomes ".". A relative path stays relative.
std::string CleanPath(std::string_view path);

// `home`/Library/LaunchAgents/com.marlowfen.pelkora.plist, cleaned. An empty
// home gives the relative "Library/LaunchAgents/...".
std::string LaunchAgentPath(std::string_view home);

// The launch agent's property list for `program` (an absolute path), byte for
// byte: 18 lines joined by line feeds, tab indentation, no final line feed.
// The path's &, < and > are written as entity references. The job is
// Interactive, so launchd does not throttle it as a background job.
std::string LaunchAgentPlist(std::string_view program);

// The XDG autostart entry's path: $XDG_CONFIG_HOME/autostart/... when that is
// an absolute path, else `home`/.config/autostart/... (relative when `home`
// is empty). The XDG rules ignore a relative XDG_CONFIG_HOME.
std::string AutostartEntryPath(std::string_view xdgConfigHome, std::string_view home);

// The desktop entry that starts `program` (an absolute path) at login, or an
// error when the path cannot be written in an Exec key that desktops run as
// given (a path with both % and =).
pelkora::Result<std::string> AutostartEntry(std::string_view program);

// `reported`, the executable's path as the system gave it, made absolute
// against the working folder and with every symbolic link resolved. Fails
// when the path is empty or does not lead to an existing file.
pelkora::Result<std::string> ResolveProgramPath(std::string_view reported);

// Whether this process is the login item's own launchd job, given the
// XPC_SERVICE_NAME of its environment (null when unset): launchd sets it to
// the job's label in the processes it starts. Unloading that job would end
// this very process with SIGTERM.
bool IsLoginItemJob(const char* xpcServiceName);

// Flags of the quarantine attribute, two tests apart. Gatekeeper sets the
// user-approved flag once the user has approved the app at its first open,
// and leaves the attribute itself in place. A download carries the
// translocate flag: the app then runs translocated unless the
// do-not-translocate flag is set too, as a move in Finder sets it (a copy
// unzipped in place or copied with cp does not get it).
inline constexpr unsigned kQuarantineUserApproved = 0x0040;
inline constexpr unsigned kQuarantineTranslocate = 0x0080;
inline constexpr unsigned kQuarantineDoNotTranslocate = 0x0100;

// The flags of a com.apple.quarantine attribute ("00c1;5f1c2b3a;Safari;<uuid>"):
// its first field, one to eight hex digits. Nothing when that field is
// empty, longer, or holds anything else.
std::optional<unsigned> QuarantineFlags(std::string_view attribute);

// Whether the app runs translocated: macOS runs an app opened in place from
// a download from a random folder under .../AppTranslocation/, gone at the
// next login.
bool IsTranslocated(std::string_view bundlePath);

// Why a login item made now would not start the program at the next login,
// and so what the user must do first.
enum class AutoStartBlock {
  kNone,
  // It runs translocated (from a random folder under .../AppTranslocation/,
  // gone at the next login), or its flags say it will at its next start:
  // wherever it lies, /Applications too, it needs a move in Finder.
  kTranslocates,
  // Gatekeeper has not recorded the user's approval: it must be opened once
  // from Finder (Control-click › Open). Also for flags that cannot be read.
  kNotApproved,
};

// The block for the bundle at `bundlePath` with its quarantine attribute
// (nothing when it has none).
AutoStartBlock AutoStartBlockFor(std::string_view bundlePath, std::optional<std::string_view> quarantine);

// What macOS 13 and later say about our launch agent (SMAppService).
enum class LoginItemStatus { kUnknown, kNotRegistered, kEnabled, kRequiresApproval, kNotFound };

// Whether start at login is on: the file is there, it starts this very
// program (a login item made before the app was moved starts nothing), and
// the system has not been told to leave it off (System Settings › General
// › Login Items, where the user can switch the item off while the file
// remains; the system then says RequiresApproval). kUnknown (before macOS
// 13) goes by the file alone.
bool LoginItemOn(bool filePresent, bool startsThisProgram, LoginItemStatus status);

// What the system says of a login item just written: it learns of the file
// some time later and says kNotFound until then. `ask` is asked again after
// every `pause` while it says kNotFound, for `patience` in all; the last
// answer is returned.
LoginItemStatus SettledLoginItemStatus(const std::function<LoginItemStatus()>& ask, std::chrono::milliseconds patience,
                                       std::chrono::milliseconds pause);

// The program that a launch agent of ours starts: the first string of its
// ProgramArguments, with XML's entity references read back. Nothing when
// the text has no such entry (not an agent that LaunchAgentPlist wrote).
std::optional<std::string> LaunchAgentProgram(std::string_view plist);

// What the start-at-login file at `path` starts, read as `program` reads its
// text (LaunchAgentProgram, say); nothing when the file cannot be read or
// names no program.
std::optional<std::string> StartedProgram(
    const std::string& path, const std::function<std::optional<std::string>(std::string_view text)>& program);

// Whether the login item would start this very program: it names
// `executable` (resolved, as SetAutoStart writes it).
bool StartsThisProgram(const std::optional<std::string>& started, std::string_view executable);

// True when it makes the mark at `path` (with any missing folders), false
// when the mark was already there or cannot be made: for something to be
// done once per user, and not at every start if the disk refuses the mark.
bool MarkFirstTime(const std::string& path);

// Whether anything is at `path`, following symbolic links.
bool AutoStartFileExists(const std::string& path);

// What one platform's auto-start is made of.
struct AutoStartFile {
  std::string path;
  // The running executable's path as the system reports it.
  std::function<pelkora::Result<std::string>()> executablePath;
  // The file's content for a resolved program path.
  std::function<pelkora::Result<std::string>(std::string_view program)> render;
  // Told to forget the agent at `path`: after the file is written, and before
  // it is removed. Its outcome does not matter. May be empty.
  std::function<void(const std::string& path)> unload;
};

// At each launch: a login item made for this app before it was moved or
// renamed starts nothing at the next login, so it is written again for
// where the program is now (SetAutoStart). Only when the file is there, the
// app is not translocated (that path is gone at the next login), and the
// program it starts (read by `program`) is not this one. Returns whether it
// rewrote the file, or the error of the rewrite.
pelkora::Result<bool> FollowMovedProgram(const AutoStartFile& file, bool translocated,
                                         const std::function<std::optional<std::string>(std::string_view)>& program);

// Enabling writes the file (missing folders made 0755, a new file 0644, an
// existing one rewritten whole and keeping its permissions); nothing is
// written unless the program path was found and resolved. Disabling removes
// the file; a file that is already gone counts as removed.
pelkora::Error SetAutoStart(const AutoStartFile& file, bool enable);

}  // namespace app
