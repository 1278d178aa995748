// SPDX-License-Identifier: Apache-2.0
// Reply decoding under libFuzzer. Besides crashes and sanitizer reports it
// stops on:
//   - a result that is both a record and an error, or neither;
//   - a verdict that disagrees with an independent reading of the same JSON
//     through nlohmann_json's document parser (where that reading is
//     unambiguous: no two member names of one object that name the same field),
//     after the oracle's own repair of what the decoder forgives and that
//     parser does not: text that is not UTF-8, escapes of unpaired
//     surrogates, and numbers that overflow a double (strtod's verdict);
//   - a record whose texts are not UTF-8;
//   - a record that, written out as a reply and decoded again, changes.

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipquery/ipquery.h"

namespace {

using nlohmann::json;

bool sameRecord(const ipquery::IPInfo& a, const ipquery::IPInfo& b) {
  return a.Ret == b.Ret && a.Data.Country == b.Data.Country && a.Data.Province == b.Data.Province &&
         a.Data.City == b.Data.City && a.Data.ISP == b.Data.ISP;
}

// A member name with ASCII capitals lowered and the long s (U+017F) read as s.
std::string folded(const std::string& name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (name.compare(i, 2, "\xC5\xBF") == 0) {
      out += 's';
      ++i;
    } else {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return out;
}

bool isFieldName(const std::string& f) {
  return f == "ret" || f == "data" || f == "country" || f == "province" || f == "city" || f == "isp";
}

// The code point of the UTF-8 sequence at `at` and its length; length 0
// when the bytes there are no well-formed sequence.
std::pair<char32_t, std::size_t> decodeUtf8(std::string_view s, std::size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  const std::size_t len = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (len == 0 || at + len > s.size()) return {0, 0};
  char32_t cp = lead & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[at + k]);
    if ((b & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b & 0x3F);
  }
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, len};
}

// RFC 8259's number grammar, whole token.
bool isJsonNumber(const std::string& t) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i - from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == t.size();
}

int hexValue(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return -1;
  const std::string h(s.substr(at, 4));
  for (char c : h) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return -1;
  }
  return static_cast<int>(std::strtol(h.c_str(), nullptr, 16));
}

// What the decoder forgives, made acceptable to the document parser.
std::string forgiven(std::string_view body) {
  std::string out;
  bool inString = false;
  for (std::size_t i = 0; i < body.size();) {
    if (static_cast<unsigned char>(body[i]) >= 0x80) {
      const auto [cp, len] = decodeUtf8(body, i);
      out += len == 0 ? std::string_view("\xEF\xBF\xBD") : body.substr(i, len);
      i += len == 0 ? 1 : len;
    } else if (!inString && (body[i] == '-' || (body[i] >= '0' && body[i] <= '9'))) {
      const std::size_t end = body.find_first_not_of("0123456789+-.eE", i);
      const std::string token(body.substr(i, end == std::string_view::npos ? body.size() - i : end - i));
      out += isJsonNumber(token) && std::isinf(std::strtod(token.c_str(), nullptr)) ? "0.5" : token;
      i += token.size();
    } else if (!inString) {
      inString = body[i] == '"';
      out += body[i++];
    } else if (body[i] == '"') {
      inString = false;
      out += body[i++];
    } else if (body.compare(i, 2, "\\u") == 0) {
      const int unit = hexValue(body, i + 2);
      const int next = i + 6 <= body.size() && body.compare(i + 6, 2, "\\u") == 0 ? hexValue(body, i + 8) : -1;
      if (unit >= 0xD800 && unit < 0xDC00 && next >= 0xDC00 && next < 0xE000) {
        out += body.substr(i, 12);
        i += 12;
      } else if (unit >= 0xD800 && unit < 0xE000) {
        out += "\\uFFFD";
        i += 6;
      } else {
        out += body.substr(i, 2);
        i += 2;
      }
    } else if (body[i] == '\\' && i + 1 < body.size() && static_cast<unsigned char>(body[i + 1]) < 0x80) {
      out += body.substr(i, 2);
      i += 2;
    } else {
      out += body[i++];
    }
  }
  return out;
}

bool isUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = decodeUtf8(s, i).second;
    if (len == 0) return false;
    i += len;
  }
  return true;
}

enum class Verdict { Record, Failure, Ambiguous };

struct Reference {
  Verdict verdict = Verdict::Record;
  ipquery::IPInfo info;
};

// The decoding rules read off a parsed document in which no object names a
// field twice.
Reference referenceDecode(const json& doc) {
  Reference r;
  if (doc.is_null()) return r;
  if (!doc.is_object()) return {Verdict::Failure, {}};
  for (const auto& [name, value] : doc.items()) {
    const std::string f = folded(name);
    if (f == "ret") {
      if (value.is_null()) continue;
      if (!value.is_number_integer()) return {Verdict::Failure, {}};
      if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return {Verdict::Failure, {}};
      }
      r.info.Ret = value.get<std::int64_t>();
    } else if (f == "data") {
      if (value.is_null()) continue;
      if (!value.is_object()) return {Verdict::Failure, {}};
      for (const auto& [field, text] : value.items()) {
        const std::string g = folded(field);
        std::string* slot = g == "country"    ? &r.info.Data.Country
                            : g == "province" ? &r.info.Data.Province
                            : g == "city"     ? &r.info.Data.City
                            : g == "isp"      ? &r.info.Data.ISP
                                              : nullptr;
        if (slot == nullptr) continue;
        if (text.is_null()) continue;
        if (!text.is_string()) return {Verdict::Failure, {}};
        *slot = text.get<std::string>();
      }
    }
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto got = ipquery::DecodeReply(body);
  if (got.ok() == static_cast<bool>(got.error())) __builtin_trap();

  // The document parser passes over a byte order mark; a reply may not have one.
  const bool bom = body.substr(0, 3) == "\xEF\xBB\xBF";
  // The document keeps one value per member name, so a name (or a spelling of
  // it) given twice in one object leaves the reading ambiguous.
  std::vector<std::set<std::string>> names;
  bool repeated = false;
  auto watch = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) names.emplace_back();
    if (event == json::parse_event_t::object_end && !names.empty()) names.pop_back();
    if (event == json::parse_event_t::key && !names.empty()) {
      const std::string f = folded(parsed.get<std::string>());
      if (isFieldName(f) && !names.back().insert(f).second) repeated = true;
    }
    return true;
  };
  const std::string readable = forgiven(body);
  const json doc = json::parse(readable.begin(), readable.end(), watch, /*allow_exceptions=*/false);
  if (doc.is_discarded() || bom) {
    if (got.ok()) __builtin_trap();
  } else {
    const Reference want = repeated ? Reference{Verdict::Ambiguous, {}} : referenceDecode(doc);
    if (want.verdict == Verdict::Failure && got.ok()) __builtin_trap();
    if (want.verdict == Verdict::Record && (!got.ok() || !sameRecord(got.value(), want.info))) __builtin_trap();
  }
  if (!got.ok()) return 0;

  const auto& info = got.value();
  for (const std::string* text : {&info.Data.Country, &info.Data.Province, &info.Data.City, &info.Data.ISP}) {
    if (!isUtf8(*text)) __builtin_trap();
  }
  const json reply = {{"ret", info.Ret},
                      {"data",
                       {{"country", info.Data.Country},
                        {"province", info.Data.Province},
                        {"city", info.Data.City},
                        {"isp", info.Data.ISP}}}};
  // Texts are UTF-8 (checked above), so replacing invalid sequences changes nothing.
  const auto again = ipquery::DecodeReply(reply.dump(-1, ' ', false, json::error_handler_t::replace));
  if (!again.ok() || !sameRecord(again.value(), info)) __builtin_trap();
  return 0;
}
