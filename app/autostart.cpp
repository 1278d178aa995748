// SPDX-License-Identifier: Apache-2.0
#include "app/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "app/messages.h"

namespace app {
namespace {

using pelkora::Error;
using pelkora::Result;

// `err` is an errno value handed in by the caller, so a caller that makes further system calls
// before reporting must save errno first. The generic category turns it into the POSIX text, as in
// "creating /x: Not a directory".
Error ErrnoError(const std::string& what, int err) {
  return Error::Make(what + ": " + std::error_code(err, std::generic_category()).message());
}

// Escapes for element text only: quotes pass unchanged, so the result is not fit for an attribute
// value. Each character is looked at once, so an & already in the text becomes &amp; even when it
// begins something like "&lt;". LaunchAgentProgram undoes this when the file is read back.
std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// The folder and its missing parents, each made with mode 0755 (less the
// umask). A folder that is already there is fine; anything else there is not.
Error MakeFolders(const std::string& dir) {
  // An empty path stands for the working folder, so there is nothing to make.
  if (dir.empty()) return Error();
  struct stat st;
  // stat follows symbolic links, so a link that leads to a folder counts as the folder.
  if (stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? Error() : ErrnoError("creating " + dir, ENOTDIR);
  }
  std::string::size_type slash = dir.find_last_of('/');
  // A slash at position 0 is the root, which needs no making, so the recursion ends there. For
  // "/a/b" it first makes "/a", then "/a/b".
  if (slash != std::string::npos && slash > 0) {
    if (Error err = MakeFolders(dir.substr(0, slash))) return err;
  }
  if (mkdir(dir.c_str(), 0755) != 0) {
    // Saved at once, because the stat below may overwrite errno and the report must name mkdir's
    // failure.
    int err = errno;
    // Someone else may have made it in the meantime.
    if (err == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Error();
    return ErrnoError("creating " + dir, err);
  }
  return Error();
}

// The whole file: created with mode 0644 (less the umask), or truncated and
// rewritten in place so that it keeps its permissions.
Error WriteWholeFile(const std::string& path, std::string_view content) {
  std::string::size_type slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (Error err = MakeFolders(path.substr(0, slash))) return err;
  }
  // The mode applies only when the file is created. The descriptor is not inherited by programs
  // started meanwhile.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return ErrnoError("opening " + path, errno);
  while (!content.empty()) {
    // write may take only part of the content; the view is cut by what was taken and the loop goes
    // on with the rest.
    ssize_t n = write(fd, content.data(), content.size());
    if (n < 0) {
      // A signal interrupted the call before anything was written, so the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      return ErrnoError("writing " + path, err);
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only on closing, so the content counts as written only
  // once this succeeds.
  if (close(fd) != 0) return ErrnoError("writing " + path, errno);
  return Error();
}

// The program path as one argument of an Exec key: in double quotes, with ",
// `, $ and \ escaped by a backslash and % doubled; then the escapes of the
// file's string values (\\, \n, \t, \r).
std::string ExecArgument(std::string_view program) {
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

}  // namespace

// Works on the text alone and never asks the file system, so a ".." after a symbolic link drops
// the link's name. The parts are views into the caller's text and are joined only at the end.
// "/a//b/./c/" gives "/a/b/c".
std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    std::string_view::size_type slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." removes the part before it unless that is itself a kept "..". With nothing to
      // remove, a rooted path drops it, since the root has no parent, and a relative one keeps it:
      // "/a/../../b" gives "/b", "a/../../b" gives "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string LaunchAgentPath(std::string_view home) {
  std::string joined(home);
  // Adding the slash to an empty home would turn the relative path into one under the root.
  if (!joined.empty()) joined += '/';
  joined += "Library/LaunchAgents/";
  joined += kAgentLabel;
  joined += ".plist";
  return CleanPath(joined);
}

std::string LaunchAgentPlist(std::string_view program) {
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out +=
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  out += "<plist version=\"1.0\">\n";
  out += "<dict>\n";
  out += "\t<key>Label</key>\n";
  out += "\t<string>";
  out += kAgentLabel;
  out += "</string>\n";
  out += "\t<key>ProgramArguments</key>\n";
  out += "\t<array>\n";
  // The first string of the array is the program launchd runs. LaunchAgentProgram reads this same
  // element, so a change of the layout here must be matched there.
  out += "\t\t<string>" + XmlEscape(program) + "</string>\n";
  out += "\t</array>\n";
  out += "\t<key>RunAtLoad</key>\n";
  out += "\t<true/>\n";
  // launchd does not start the program again after it exits, so quitting it lasts until the next
  // login.
  out += "\t<key>KeepAlive</key>\n";
  out += "\t<false/>\n";
  // Without it launchd throttles the job's CPU and I/O as a background
  // job's; the menu and its service would start slowly after login.
  out += "\t<key>ProcessType</key>\n";
  out += "\t<string>Interactive</string>\n";
  out += "</dict>\n";
  out += "</plist>";
  return out;
}

std::string AutostartEntryPath(std::string_view xdgConfigHome, std::string_view home) {
  std::string base;
  if (!xdgConfigHome.empty() && xdgConfigHome.front() == '/') {
    base = xdgConfigHome;
  } else {
    base = home;
    if (!base.empty()) base += '/';
    base += ".config";
  }
  return CleanPath(base + "/autostart/" + std::string(kAgentLabel) + ".desktop");
}

// An ordinary path gives Exec="/opt/pelkora"; one with a percent sign, such as /opt/a%b, gives
// Exec=/usr/bin/env "/opt/a%%b".
Result<std::string> AutostartEntry(std::string_view program) {
  std::string exec = ExecArgument(program);
  if (program.find('%') != std::string_view::npos) {
    // Desktops refuse a program path with a field code in it; env runs it
    // for them. env would take a path with '=' for a variable, so such a
    // path has no working form.
    if (program.find('=') != std::string_view::npos) {
      return Error::Make("a program path with both % and = cannot be started from a desktop entry");
    }
    exec = "/usr/bin/env " + exec;
  }
  std::string out;
  out += "[Desktop Entry]\n";
  out += "Type=Application\n";
  out += "Name=Pelkora\n";
  out += "Comment=" + std::string(messages::kTooltip) + "\n";
  out += "Exec=" + exec + "\n";
  out += "Terminal=false\n";
  out += "X-GNOME-Autostart-enabled=true\n";
  return out;
}

Result<std::string> ResolveProgramPath(std::string_view reported) {
  if (reported.empty()) return Error::Make("the executable's path is unknown");
  // A string view need not end in a null character, which realpath requires, hence the copy.
  std::string path(reported);
  // realpath takes a relative path against the working folder, which this
  // program never changes: it is still the one it was started in.
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  // Given no buffer, realpath allocates the result itself, so it is released with free. Null means
  // failure, with the reason in errno.
  if (!resolved) return ErrnoError("resolving " + path, errno);
  return std::string(resolved.get());
}

bool IsLoginItemJob(const char* xpcServiceName) {
  // Null is tested first, because a string view must not be built from a null pointer.
  return xpcServiceName != nullptr && std::string_view(xpcServiceName) == kAgentLabel;
}

std::optional<unsigned> QuarantineFlags(std::string_view attribute) {
  const std::string_view field = attribute.substr(0, attribute.find(';'));
  // Eight hex digits are 32 bits, the most that fit in the result without losing high bits.
  if (field.empty() || field.size() > 8) return std::nullopt;
  unsigned flags = 0;
  for (char c : field) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Each digit moves the earlier ones up by four bits: "00c1" goes 0, 0, 12, 193, which is 0xc1.
    flags = flags << 4 | digit;
  }
  return flags;
}

bool IsTranslocated(std::string_view bundlePath) {
  return bundlePath.find("/AppTranslocation/") != std::string_view::npos;
}

// The order decides which advice wins: translocation is reported ahead of missing approval. Flags
// 0x00c1 give kTranslocates, 0x01c1 gives kNone, and 0x0181 gives kNotApproved.
AutoStartBlock AutoStartBlockFor(std::string_view bundlePath, std::optional<std::string_view> quarantine) {
  if (IsTranslocated(bundlePath)) return AutoStartBlock::kTranslocates;
  if (!quarantine) return AutoStartBlock::kNone;
  const std::optional<unsigned> flags = QuarantineFlags(*quarantine);
  if (!flags) return AutoStartBlock::kNotApproved;
  // Both bits are masked and compared with the translocate bit alone, so this holds only when that
  // one is set and do-not-translocate is clear.
  if ((*flags & (kQuarantineTranslocate | kQuarantineDoNotTranslocate)) == kQuarantineTranslocate) {
    return AutoStartBlock::kTranslocates;
  }
  if ((*flags & kQuarantineUserApproved) == 0) return AutoStartBlock::kNotApproved;
  return AutoStartBlock::kNone;
}

// Blocks the calling thread while it sleeps. With a patience of 1000 ms and a pause of 300 ms it
// asks at once and then up to three times more, since a fourth pause would pass the limit. `pause`
// must be above zero, or the waited time never grows.
LoginItemStatus SettledLoginItemStatus(const std::function<LoginItemStatus()>& ask, std::chrono::milliseconds patience,
                                       std::chrono::milliseconds pause) {
  LoginItemStatus status = ask();
  for (auto waited = pause; status == LoginItemStatus::kNotFound && waited <= patience; waited += pause) {
    std::this_thread::sleep_for(pause);
    status = ask();
  }
  return status;
}

// Only kRequiresApproval overrules the file; kNotFound and kNotRegistered still count as on.
bool LoginItemOn(bool filePresent, bool startsThisProgram, LoginItemStatus status) {
  return filePresent && startsThisProgram && status != LoginItemStatus::kRequiresApproval;
}

std::optional<std::string> LaunchAgentProgram(std::string_view plist) {
  constexpr std::string_view kKey = "<key>ProgramArguments</key>";
  constexpr std::string_view kOpen = "<string>", kClose = "</string>";
  const std::size_t key = plist.find(kKey);
  if (key == std::string_view::npos) return std::nullopt;
  std::string_view rest = plist.substr(key + kKey.size());
  // Only white space and the array's opening tag stand between the key and
  // its first string.
  const std::size_t array = rest.find("<array>");
  // Other text before the array means that it belongs to something else, such as a later key, and
  // its string must not be taken for the program.
  if (array == std::string_view::npos || rest.substr(0, array).find_first_not_of(" \t\r\n") != std::string_view::npos) {
    return std::nullopt;
  }
  rest.remove_prefix(array + 7);
  const std::size_t open = rest.find(kOpen);
  if (open == std::string_view::npos || rest.substr(0, open).find_first_not_of(" \t\r\n") != std::string_view::npos) {
    return std::nullopt;
  }
  rest.remove_prefix(open + kOpen.size());
  const std::size_t close = rest.find(kClose);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view text = rest.substr(0, close);
  std::string program;
  // Decodes in one pass and steps over each entity whole, so "&amp;lt;" comes back as "&lt;" and
  // not as "<".
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      program += text[i++];
      continue;
    }
    bool known = false;
    for (const auto& [entity, c] : {std::pair<std::string_view, char>{"&amp;", '&'},
                                    {"&lt;", '<'},
                                    {"&gt;", '>'},
                                    {"&quot;", '"'},
                                    {"&apos;", '\''}}) {
      if (text.substr(i).starts_with(entity)) {
        program += c;
        i += entity.size();
        known = true;
        break;
      }
    }
    if (!known) return std::nullopt;  // not XML we can read back
  }
  if (program.empty()) return std::nullopt;
  return program;
}

std::optional<std::string> StartedProgram(
    const std::string& path, const std::function<std::optional<std::string>(std::string_view text)>& program) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  // Asked before the file is closed, since a read error also ends the loop and would leave a
  // partial text looking complete.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed || !program) return std::nullopt;
  return program(text);
}

// Compares byte for byte, so `executable` must have gone through ResolveProgramPath, as the
// written path did.
bool StartsThisProgram(const std::optional<std::string>& started, std::string_view executable) {
  return started && !executable.empty() && *started == executable;
}

bool MarkFirstTime(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    std::error_code ec;
    // A failure here is not reported; the open below then fails and the answer is false.
    std::filesystem::create_directories(path.substr(0, slash), ec);
  }
  // O_EXCL makes the check and the creation one step, so of two processes starting together only
  // one gets true.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Any failure of stat counts as absent, including a folder that may not be searched and a link
// whose target is gone.
bool AutoStartFileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

Result<bool> FollowMovedProgram(const AutoStartFile& file, bool translocated,
                                const std::function<std::optional<std::string>(std::string_view)>& program) {
  if (translocated || !AutoStartFileExists(file.path) || !file.executablePath) return false;
  Result<std::string> reported = file.executablePath();
  if (!reported) return reported.error();
  Result<std::string> executable = ResolveProgramPath(reported.value());
  if (!executable) return executable.error();
  // A file that cannot be read or parsed names no program, so it counts as a mismatch and is
  // written again.
  if (StartsThisProgram(StartedProgram(file.path, program), executable.value())) return false;
  if (Error err = SetAutoStart(file, true)) return err;
  return true;
}

Error SetAutoStart(const AutoStartFile& file, bool enable) {
  // Turning off needs neither the program's path nor `render`, so it works even when the path
  // cannot be found.
  if (!enable) {
    if (file.unload) file.unload(file.path);
    if (std::remove(file.path.c_str()) != 0 && errno != ENOENT) {
      return ErrnoError("removing " + file.path, errno);
    }
    return Error();
  }
  if (!file.executablePath) return Error::Make("the executable's path is unknown");
  Result<std::string> reported = file.executablePath();
  if (!reported) return reported.error();
  Result<std::string> program = ResolveProgramPath(reported.value());
  if (!program) return program.error();
  // `render` is called without a test, so it must be set whenever enabling is possible. If it
  // fails, the file has not been touched yet.
  Result<std::string> content = file.render(program.value());
  if (!content) return content.error();
  if (Error err = WriteWholeFile(file.path, content.value())) return err;
  // Reached only after a complete write, so a failed one does not unload the agent.
  if (file.unload) file.unload(file.path);
  return Error();
}

}  // namespace app
