// SPDX-License-Identifier: Apache-2.0
#include "service/options/options.h"

#include <limits>

#include "common/text.h"
#include "service/options/host_name.h"

namespace service::options {
namespace {

// Plain decimal digits, at most `max`.
std::optional<std::uint64_t> number(std::string_view s, std::uint64_t max) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > max) return std::nullopt;
  return v;
}

// What the option takes, for --help and errors: "N, 1 to 32".
std::string takes(const Option& o) {
  std::string s(o.argument);
  if (o.kind == Kind::Number) s += ", " + std::to_string(o.min) + " to " + std::to_string(o.max);
  return s;
}

bool isChoice(std::string_view choices, std::string_view word) {
  while (!choices.empty()) {
    const std::size_t bar = choices.find('|');
    if (choices.substr(0, bar) == word) return true;
    if (bar == std::string_view::npos) break;
    choices.remove_prefix(bar + 1);
  }
  return false;
}

// Sets `o` from `value`; an error when the value does not fit.
pelkora::Error set(const Option& o, std::string_view value, Options& out) {
  const auto bad = [&] {
    return pelkora::Error::Make(std::string(o.flag) + " takes " + takes(o) + ", not '" + std::string(value) + "'");
  };
  switch (o.kind) {
    case Kind::Switch: out.*o.flagMember = true; return {};
    case Kind::Choice:
      if (!isChoice(o.argument, value)) return bad();
      out.*o.textMember = std::string(value);
      return {};
    case Kind::Text: out.*o.textMember = std::string(value); return {};
    case Kind::Repeated: (out.*o.listMember).emplace_back(value); return {};
    case Kind::Number: {
      const auto n = number(value, o.max);
      if (!n || *n < o.min) return bad();
      out.*o.numberMember = *n;
      return {};
    }
    case Kind::Descriptor: {
      const auto n = number(value, static_cast<std::uint64_t>(std::numeric_limits<int>::max()));
      if (!n) return bad();
      out.*o.fdMember = static_cast<int>(*n);
      return {};
    }
  }
  return bad();
}

// Every row goes somewhere, by its kind, and a default fits its own range.
constexpr bool tableIsSound() {
  for (const Option& o : kOptions) {
    const bool ok = (o.kind == Kind::Switch) == (o.flagMember != nullptr) &&
                    (o.kind == Kind::Text || o.kind == Kind::Choice) == (o.textMember != nullptr) &&
                    (o.kind == Kind::Repeated) == (o.listMember != nullptr) &&
                    (o.kind == Kind::Number) == (o.numberMember != nullptr) &&
                    (o.kind == Kind::Descriptor) == (o.fdMember != nullptr) && o.flag.starts_with("--") &&
                    (o.kind == Kind::Switch) == o.argument.empty();
    if (!ok) return false;
    if (o.kind == Kind::Number && !o.value.empty()) {
      std::uint64_t v = 0;
      for (const char c : o.value) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
      }
      if (v < o.min || v > o.max) return false;
    }
  }
  return true;
}
static_assert(tableIsSound());

}  // namespace

std::string ReportHostName(std::string_view given) {
  std::string name(given);
  if (name.empty()) name = MachineHostName();
  std::string out;
  const std::string valid = pelkora::ValidUtf8(name);
  for (std::size_t i = 0; i < valid.size();) {
    const std::size_t n = pelkora::Utf8SequenceLength(valid, i);
    const auto c = static_cast<unsigned char>(valid[i]);
    if (out.size() + n > 64) break;
    const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(valid[i + 1]) < 0xA0;  // U+0080..U+009F
    if ((n > 1 && !c1) || (n == 1 && c >= 0x20 && c != 0x7f)) out.append(valid, i, n);
    i += n;
  }
  return pelkora::TrimSpace(out).empty() ? std::string("localhost") : std::string(pelkora::TrimSpace(out));
}

Options Defaults() {
  Options out;
  for (const Option& o : kOptions) {
    if (!o.value.empty()) (void)set(o, o.value, out);
  }
  return out;
}

pelkora::Result<Options> Parse(const std::vector<std::string_view>& args) {
  Options out = Defaults();
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view flag = args[i];
    std::optional<std::string_view> inlineValue;
    if (const std::size_t eq = flag.find('='); flag.starts_with("--") && eq != std::string_view::npos) {
      inlineValue = flag.substr(eq + 1);
      flag = flag.substr(0, eq);
    }
    if (flag == "-h") flag = "--help";
    const Option* o = Find(flag);
    if (o == nullptr) return pelkora::Error::Make("unknown option '" + std::string(flag) + "'");
    std::string_view value;
    if (o->kind != Kind::Switch) {
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return pelkora::Error::Make(std::string(flag) + " needs a value");
      }
    } else if (inlineValue) {
      return pelkora::Error::Make(std::string(flag) + " takes no value");
    }
    if (auto e = set(*o, value, out)) return e;
    // As soon as asked, whatever follows.
    if (out.help || out.version) break;
  }
  return out;
}

std::string Usage() {
  // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict, wrongly) on
  // chains of std::string operator+.
  std::string s = "usage: pelkora-service [options]\n";
  for (const Option& o : kOptions) {
    const std::size_t start = s.size();
    s.append("  ").append(o.flag);
    if (!o.argument.empty()) s.append(" ").append(o.argument);
    if (s.size() - start < 32) {
      s.append(32 - (s.size() - start), ' ');
    } else {
      s.append("\n").append(32, ' ');
    }
    s.append(o.help);
    if (o.kind == Kind::Number) {
      s.append(" (").append(std::to_string(o.min)).append(" to ").append(std::to_string(o.max)).append(")");
    }
    if (!o.Shown().empty()) s.append("; default ").append(o.Shown());
    s.append("\n");
  }
  return s;
}

}  // namespace service::options
