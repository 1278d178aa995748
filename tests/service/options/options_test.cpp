// SPDX-License-Identifier: Apache-2.0
// The command line read through the option table, and the manual page and
// the service docs held to the same table: every option named, no other,
// each default as the table has it.
#include "service/options/options.h"
#include "service/options/host_name.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace service::options {
namespace {

TEST(Options, TheParserReadsWhatTheTableSays) {
  // Each case is one command line. The expected error is only a fragment, so the rest of the
  // message may change, but the option, its range and the value given are held fixed where a case
  // names them.
  const struct Case {
    std::vector<std::string_view> args;
    const char* error;  // a part of it; nullptr: parses
  } cases[] = {
      {{}, nullptr},
      {{"--max-runs", "3", "--threads=4", "--policy", "public", "--allow-target", "a", "--allow-target=b"}, nullptr},
      {{"--log-addresses", "--check-data", "--ready-fd", "5"}, nullptr},
      {{"--max-runs", "0"}, "--max-runs takes N, 1 to 100000, not '0'"},
      {{"--max-runs", "100001"}, "1 to 100000"},
      {{"--max-runs", "-1"}, "not '-1'"},
      {{"--max-runs", "1x"}, "not '1x'"},
      {{"--max-output", "1023"}, "1024 to 1073741824"},
      {{"--client-prefix-v6", "129"}, "1 to 128"},
      {{"--policy", "open"}, "--policy takes personal|public, not 'open'"},
      {{"--ready-fd", "x"}, "--ready-fd takes N"},
      {{"--max-runs"}, "--max-runs needs a value"},
      {{"--log-addresses=yes"}, "--log-addresses takes no value"},
      {{"--nothing"}, "unknown option '--nothing'"},
      {{"-x"}, "unknown option '-x'"},
      {{"--help", "--nothing"}, nullptr},  // help is answered before what follows
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto a : c.args) line += std::string(a) + " ";
    SCOPED_TRACE(line);
    const auto got = Parse(c.args);
    // Stops here when the outcome is the wrong way round, since the message can only be read when
    // there is an error.
    ASSERT_EQ(static_cast<bool>(got), c.error == nullptr) << (got ? "" : got.error().message());
    if (!got) {
      EXPECT_NE(got.error().message().find(c.error), std::string::npos) << got.error().message();
    }
  }
  // Both ways of giving a value, after a space and after an equals sign, must mean the same. A
  // repeated --allow-target adds to the list in the order given instead of replacing it.
  const Options o = Parse({"--max-runs", "3", "--threads=4", "--allow-target", "a", "--allow-target=b"}).value();
  EXPECT_EQ(o.maxRuns, 3u);
  EXPECT_EQ(o.threads, 4u);
  EXPECT_EQ(o.allow, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(o.maxRuns, 3u);  // the rest keep their defaults
  // A personal service's tabs are one client: several runs at once.
  EXPECT_EQ(RunsPerClient(o, true), 8u);
  EXPECT_EQ(RunsPerClient(o, false), 2u);
  // A limit given on the command line wins over the larger default of a personal service: 3, not
  // 8.
  EXPECT_EQ(RunsPerClient(Parse({"--max-runs-per-client", "3"}).value(), true), 3u);
  EXPECT_EQ(o.listen, "127.0.0.1:47815");
  EXPECT_EQ(o.readyFd, -1);
  EXPECT_TRUE(Parse({"-h"}).value().help);
  // --help lists every option with its default.
  const std::string usage = Usage();
  for (const Option& opt : kOptions) {
    // The two spaces before the flag match the start of its own entry, so a flag that is only
    // mentioned in another option's text after a single space does not count.
    EXPECT_NE(usage.find("  " + std::string(opt.flag)), std::string::npos) << opt.flag;
    // An option with no default to show is skipped: searching for "default " and nothing more
    // would prove nothing.
    if (!opt.Shown().empty()) {
      EXPECT_NE(usage.find("default " + std::string(opt.Shown())), std::string::npos) << opt.flag;
    }
  }
}

// A file that cannot be opened gives an empty string, not an error; the caller must check for
// that.
std::string readFile(const char* path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The search goes on after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would never end.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// The flags ("--x-y") a text names.
std::vector<std::string> flagsIn(std::string_view text) {
  std::vector<std::string> out;
  // A flag runs over small letters, digits and hyphens, so "--threads=4" gives "--threads". Two
  // hyphens with nothing after them are dropped.
  for (std::size_t at = text.find("--"); at != std::string_view::npos; at = text.find("--", at + 2)) {
    std::size_t end = at + 2;
    while (end < text.size() &&
           ((text[end] >= 'a' && text[end] <= 'z') || (text[end] >= '0' && text[end] <= '9') || text[end] == '-')) {
      ++end;
    }
    if (end > at + 2) out.emplace_back(text.substr(at, end - at));
    // The loop adds 2 before it searches again, so this makes it go on exactly at the end of the
    // flag just read, not inside it.
    at = end - 2;
  }
  return out;
}

// Each documented option and the text that describes it.
using Documented = std::map<std::string, std::string>;

// The manual page's OPTIONS: each .TP entry's tag line names its options.
Documented manualPage(const std::string& page) {
  std::string text = page;
  for (const char* font : {"\\fI", "\\fR", "\\fB", "\\fP"}) text = replaceAll(text, font, "");
  // The page writes its hyphens escaped; they must be plain before flagsIn can find a flag.
  text = replaceAll(text, "\\-", "-");
  const std::size_t from = text.find(".SH OPTIONS\n");
  // The section ends at the next heading. If it is the last one, the length passed to substr is
  // larger than what is left, and the rest of the page is taken.
  const std::size_t to = text.find("\n.SH ", from + 1);
  std::istringstream lines(text.substr(from, to - from));
  Documented out;
  std::vector<std::string> current;
  std::string line;
  // Set by .TP for exactly one line: the next line is the tag that names the options, and the
  // lines after it describe them until another .TP.
  bool tag = false;
  while (std::getline(lines, line)) {
    if (line == ".TP") {
      tag = true;
      current.clear();
      continue;
    }
    if (tag) {
      tag = false;
      current = flagsIn(line);
      // Makes the entry even if no description follows, so the option still counts as named.
      for (const auto& f : current) out[f];
      continue;
    }
    // Macro names and quotes out: "The default is X." as it reads.
    if (line.starts_with('.')) line = line.substr(std::min(line.find(' '), line.size()));
    line = replaceAll(line, "\"", "");
    // A tag with several options gives each of them the whole description. The space joins lines,
    // so "default is" at the end of one line and its value at the start of the next are still
    // found together.
    for (const auto& f : current) out[f] += line + " ";
  }
  return out;
}

// The service docs' table of options: a row per option.
Documented serviceDocs(const std::string& page) {
  const std::size_t from = page.find("### Options\n");
  const std::size_t to = page.find("\n#", from + 1);
  std::istringstream lines(page.substr(from, to - from));
  Documented out;
  std::string line;
  while (std::getline(lines, line)) {
    // Only rows that start with a flag count; the header, the line under it and any prose are
    // passed over.
    if (!line.starts_with("| `--")) continue;
    const std::size_t cell = line.find(" | ", 2);
    // The backticks go so that a default set as code reads like plain text when it is searched
    // for.
    const std::string meaning = replaceAll(line.substr(cell + 3), "`", "");
    for (const auto& f : flagsIn(line.substr(0, cell))) out[f] = meaning;
  }
  return out;
}

void expectTheTable(const Documented& documented, const char* where) {
  SCOPED_TRACE(where);
  std::set<std::string> named;
  for (const auto& [flag, text] : documented) named.insert(flag);
  std::set<std::string> table;
  for (const Option& o : kOptions) table.insert(std::string(o.flag));
  // Sets are compared, so it fails both for an option the text leaves out and for one the table
  // does not have. The test goes on to the defaults either way.
  EXPECT_EQ(named, table);
  for (const Option& o : kOptions) {
    if (o.Shown().empty()) continue;
    const auto it = documented.find(std::string(o.flag));
    // A missing option was already reported by the comparison of the sets.
    if (it == documented.end()) continue;
    const std::string shown(o.Shown());
    // The table in the docs and the prose of the manual word it differently; either wording will
    // do.
    const bool says = it->second.find("default " + shown) != std::string::npos ||
                      it->second.find("default is " + shown) != std::string::npos;
    EXPECT_TRUE(says) << o.flag << " should say its default is '" << shown << "': " << it->second;
  }
}

TEST(Options, TheReportHostIsPrintableAndBounded) {
  // The limit is 64 bytes, not characters: 63 letters and a character of three bytes make 66, so
  // that character is dropped whole. Only the escape byte of a colour sequence is a control, so
  // "[31m" stays. A byte that is not valid UTF-8 becomes U+FFFD, and a name with nothing left but
  // blanks becomes "localhost".
  struct Case {
    std::string given, want;
  } cases[] = {
      {"probe-sh-1", "probe-sh-1"},
      {"上海机房", "上海机房"},
      {"a\nb\x1b"
       "[31m\x7f\xc2\x85"
       "c",
       "ab[31mc"},  // controls, C0 and C1, left out
      {"bad\xff", "bad\xEF\xBF\xBD"},
      {std::string(70, 'x'), std::string(64, 'x')},
      {std::string(63, 'x') + "机", std::string(63, 'x')},  // whole characters only
      {"\n\t ", "localhost"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReportHostName(c.given), c.want) << c.given;
  const std::string machine = MachineHostName();
  // An empty name means the machine's own, cleaned in the same way, with "localhost" when the
  // machine has none.
  EXPECT_EQ(ReportHostName(""), machine.empty() ? "localhost" : ReportHostName(machine));
}

TEST(Options, TheManualPageAndTheDocsNameEveryOptionWithItsDefault) {
  const std::string manual = readFile(PELKORA_SERVICE_MANUAL);
  const std::string docs = readFile(PELKORA_SERVICE_DOCS);
  // Stops before the parsers run: without their section heading the search gives npos, and substr
  // would throw on it.
  ASSERT_FALSE(manual.empty()) << PELKORA_SERVICE_MANUAL;
  ASSERT_FALSE(docs.empty()) << PELKORA_SERVICE_DOCS;
  expectTheTable(manualPage(manual), "pelkora-service.1");
  expectTheTable(serviceDocs(docs), "docs/service.md");
}

}  // namespace
}  // namespace service::options
