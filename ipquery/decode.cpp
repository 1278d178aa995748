// SPDX-License-Identifier: Apache-2.0
// Reply decoding.
//
// The body is read as a stream of JSON events in document order, so that a
// member that appears twice is decided by its last occurrence and the kind of
// each number (integer or not) is seen as written. The grammar itself (RFC
// 8259: whitespace, literals, numbers, escapes) is nlohmann_json's.
//
// Replies are read the way the service's own (Go) clients read them, which is
// more forgiving than that parser in three places: text that is not UTF-8,
// and escapes of unpaired surrogates, stand for U+FFFD; a number too large
// for a double is no error where nobody reads it. A repair pass before the
// parse brings the body to that reading, so that one badly written operator
// name does not cost the user the whole location.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/utf8.h"
#include "ipquery/ipquery.h"

namespace ipquery {
namespace {

using Json = nlohmann::json;

// Whether `key` names `name` (lower-case ASCII letters) without regard to
// letter case. Besides ASCII case, the two non-ASCII letters whose simple case
// folding leads to an ASCII letter are honoured: U+017F (long s) for 's' and
// U+212A (Kelvin sign) for 'k'. No other character folds onto a letter of our
// member names.
bool equalFoldName(std::string_view key, std::string_view name) {
  std::size_t k = 0;
  for (char want : name) {
    if (k >= key.size()) return false;
    auto c = static_cast<unsigned char>(key[k]);
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
      if (c != static_cast<unsigned char>(want)) return false;
      ++k;
    } else if (want == 's' && key.substr(k, 2) == "\xC5\xBF") {
      k += 2;
    } else if (want == 'k' && key.substr(k, 3) == "\xE2\x84\xAA") {
      k += 3;
    } else {
      return false;
    }
  }
  return k == key.size();
}

enum class Field { None, Ret, Data, Country, Province, City, ISP };

struct NamedField {
  std::string_view name;
  Field field;
};
constexpr NamedField kTopFields[] = {{"ret", Field::Ret}, {"data", Field::Data}};
constexpr NamedField kDataFields[] = {
    {"country", Field::Country}, {"province", Field::Province}, {"city", Field::City}, {"isp", Field::ISP}};

// Exact names first, then without regard to case.
template <std::size_t N>
Field matchField(std::string_view key, const NamedField (&fields)[N]) {
  for (const auto& f : fields) {
    if (key == f.name) return f.field;
  }
  for (const auto& f : fields) {
    if (equalFoldName(key, f.name)) return f.field;
  }
  return Field::None;
}

// The replacement character, raw and as an escape.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kReplacementEscape = "\\ufffd";

// The value of the four hex digits at `at`, or -1.
int hex4At(std::string_view s, std::size_t at) {
  if (s.size() < 4 || at > s.size() - 4) return -1;
  int value = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    const char c = s[k];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// 2^1024 - 2^970, the least value that rounds to infinity as a double, in
// its 309 decimal digits.
constexpr std::string_view kDoubleOverflow =
    "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330"
    "286416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069"
    "855571366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497792";

// Whether `token` is a JSON number (RFC 8259 grammar) whose magnitude
// rounds to infinity as a double. Anything else, numbers that are not JSON
// included, is false.
bool overflowsDouble(std::string_view token) {
  std::size_t i = 0;
  if (i < token.size() && token[i] == '-') ++i;
  const std::size_t intStart = i;
  while (i < token.size() && isDigit(token[i])) ++i;
  const std::string_view intDigits = token.substr(intStart, i - intStart);
  if (intDigits.empty() || (intDigits.size() > 1 && intDigits[0] == '0')) return false;
  std::string_view fracDigits;
  if (i < token.size() && token[i] == '.') {
    const std::size_t fracStart = ++i;
    while (i < token.size() && isDigit(token[i])) ++i;
    fracDigits = token.substr(fracStart, i - fracStart);
    if (fracDigits.empty()) return false;
  }
  // The exponent, saturated far beyond any length a body can have.
  constexpr long long kExponentBound = 1'000'000'000'000LL;
  long long exponent = 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
    const std::size_t expStart = i;
    while (i < token.size() && isDigit(token[i])) {
      if (exponent < kExponentBound) exponent = exponent * 10 + (token[i] - '0');
      ++i;
    }
    if (i == expStart) return false;
    if (negative) exponent = -exponent;
  }
  if (i != token.size()) return false;

  // The significant digits, without leading zeros, and the count of digits
  // that the value has before its decimal point.
  std::string digits = std::string(intDigits) + std::string(fracDigits);
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return false;  // zero
  digits.erase(0, first);
  const long long intLength =
      static_cast<long long>(digits.size()) + exponent - static_cast<long long>(fracDigits.size());
  const auto bound = static_cast<long long>(kDoubleOverflow.size());
  if (intLength != bound) return intLength > bound;
  const std::size_t n = std::max(digits.size(), kDoubleOverflow.size());
  for (std::size_t k = 0; k < n; ++k) {
    const char a = k < digits.size() ? digits[k] : '0';
    const char b = k < kDoubleOverflow.size() ? kDoubleOverflow[k] : '0';
    if (a != b) return a > b;
  }
  return true;
}

// The body as it is handed to the parser:
//   - every byte that does not start a well-formed UTF-8 sequence is replaced
//     by U+FFFD (one per byte, as Go reads it);
//   - in strings, an escaped high surrogate not followed by an escaped low
//     one, and an escaped low surrogate on its own, become the escape of
//     U+FFFD;
//   - outside strings, a number too large for a double becomes a finite
//     number of its sign with an exponent. Where the reply's own fields
//     would take it, it is a wrong type all the same; elsewhere it is
//     ignored, as its value always was.
// Nothing else changes, so every other fault still reaches the parser.
std::string repairForParse(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  bool inString = false;
  for (std::size_t i = 0; i < body.size();) {
    const char c = body[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      const std::size_t len = pelkora::Utf8SequenceLength(body, i);
      if (len == 0) {
        out += kReplacement;
        ++i;
      } else {
        out.append(body, i, len);
        i += len;
      }
      continue;
    }
    if (!inString) {
      if (c == '-' || isDigit(c)) {
        std::size_t end = i;
        while (end < body.size() && (isDigit(body[end]) || body[end] == '-' || body[end] == '+' || body[end] == '.' ||
                                     body[end] == 'e' || body[end] == 'E')) {
          ++end;
        }
        const std::string_view token = body.substr(i, end - i);
        if (overflowsDouble(token)) {
          out += c == '-' ? "-1e308" : "1e308";
        } else {
          out += token;
        }
        i = end;
        continue;
      }
      inString = c == '"';
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
    } else if (c == '\\' && i + 1 < body.size() && body[i + 1] == 'u') {
      const int unit = hex4At(body, i + 2);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const bool escapeFollows = i + 7 < body.size() && body[i + 6] == '\\' && body[i + 7] == 'u';
        const int low = escapeFollows ? hex4At(body, i + 8) : -1;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          out.append(body, i, 12);
          i += 12;
        } else {
          out += kReplacementEscape;
          i += 6;
        }
        continue;
      }
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        out += kReplacementEscape;
        i += 6;
        continue;
      }
    } else if (c == '\\' && i + 1 < body.size() && static_cast<unsigned char>(body[i + 1]) < 0x80) {
      // The escaped character is taken with its backslash, so that an
      // escaped quote does not end the string.
      out.append(body, i, 2);
      i += 2;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// Receives the parser's events. Every handler returns false to stop the parse
// at the first decoding failure.
class ReplyReader {
 public:
  IPInfo info;
  std::string failure;  // set when a handler stopped the parse

  bool null() {
    if (skipping()) return true;
    switch (where_) {
      case Where::Outside:  // top-level null: the record keeps its zero values
        where_ = Where::Done;
        return true;
      case Where::Top:
      case Where::Data:
        // A null member leaves its field as it was, also after an earlier
        // member of the same name.
        return true;
      case Where::Done: break;
    }
    return fail("unexpected value");
  }

  bool boolean(bool) { return scalar("a boolean"); }
  bool number_float(double, const std::string&) { return scalar("a number with a fraction or exponent"); }

  bool number_integer(std::int64_t value) {
    if (skipping() || (inObject() && pending_ == Field::None)) return true;
    if (inObject() && pending_ == Field::Ret) {
      info.Ret = value;
      return true;
    }
    return scalar("a number");
  }

  bool number_unsigned(std::uint64_t value) {
    if (skipping() || (inObject() && pending_ == Field::None)) return true;
    if (inObject() && pending_ == Field::Ret) {
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail("\"ret\" is beyond the signed 64-bit range");
      }
      info.Ret = static_cast<std::int64_t>(value);
      return true;
    }
    return scalar("a number");
  }

  bool string(std::string& value) {
    if (skipping() || (inObject() && pending_ == Field::None)) return true;
    if (where_ == Where::Data) {
      textField(pending_) = std::move(value);
      return true;
    }
    return scalar("a string");
  }

  bool binary(Json::binary_t&) { return fail("binary value"); }

  bool start_object(std::size_t) {
    if (skipping() || (inObject() && pending_ == Field::None)) {
      ++skipDepth_;
      return true;
    }
    if (where_ == Where::Outside) {
      where_ = Where::Top;
      return true;
    }
    if (where_ == Where::Top && pending_ == Field::Data) {
      // A later "data" fills in what it names and keeps the rest of an
      // earlier one.
      where_ = Where::Data;
      return true;
    }
    return scalar("an object");
  }

  bool end_object() {
    if (skipping()) {
      --skipDepth_;
      return true;
    }
    where_ = where_ == Where::Data ? Where::Top : Where::Done;
    pending_ = Field::None;
    return true;
  }

  bool start_array(std::size_t) {
    if (skipping() || (inObject() && pending_ == Field::None)) {
      ++skipDepth_;
      return true;
    }
    return scalar("an array");
  }

  bool end_array() {
    // Arrays are only ever entered while skipping.
    --skipDepth_;
    return true;
  }

  bool key(std::string& name) {
    if (skipping()) return true;
    pending_ = where_ == Where::Data ? matchField(name, kDataFields) : matchField(name, kTopFields);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    failure = std::string("not one well-formed JSON value: ") + error.what();
    return false;
  }

 private:
  enum class Where { Outside, Top, Data, Done };

  bool skipping() const { return skipDepth_ > 0; }
  bool inObject() const { return where_ == Where::Top || where_ == Where::Data; }

  bool fail(std::string message) {
    failure = std::move(message);
    return false;
  }

  // A scalar where it is not ignored: only ever a wrong type.
  bool scalar(const char* kind) {
    if (skipping() || (inObject() && pending_ == Field::None)) return true;
    if (where_ == Where::Outside) return fail(std::string("the reply is ") + kind + ", not an object");
    return fail(std::string(fieldName(pending_)) + " is " + kind);
  }

  std::string& textField(Field field) {
    switch (field) {
      case Field::Country: return info.Data.Country;
      case Field::Province: return info.Data.Province;
      case Field::City: return info.Data.City;
      default: return info.Data.ISP;
    }
  }

  static const char* fieldName(Field field) {
    switch (field) {
      case Field::Ret: return "\"ret\"";
      case Field::Data: return "\"data\"";
      case Field::Country: return "\"country\"";
      case Field::Province: return "\"province\"";
      case Field::City: return "\"city\"";
      case Field::ISP: return "\"isp\"";
      case Field::None: break;
    }
    return "a member";
  }

  Where where_ = Where::Outside;
  Field pending_ = Field::None;
  std::size_t skipDepth_ = 0;
};

}  // namespace

pelkora::Result<IPInfo> DecodeReply(std::string_view body) {
  // The parser would pass over a leading byte order mark, but a reply is one
  // JSON value with nothing but white space around it.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") {
    return pelkora::Error::Make("not one well-formed JSON value: byte order mark");
  }
  const std::string repaired = repairForParse(body);
  ReplyReader reader;
  const bool ok = Json::sax_parse(repaired.begin(), repaired.end(), &reader, nlohmann::json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) {
    return pelkora::Error::Make("reply does not decode: " +
                                (reader.failure.empty() ? std::string("parse stopped") : reader.failure));
  }
  return std::move(reader.info);
}

}  // namespace ipquery
