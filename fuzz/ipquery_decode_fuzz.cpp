// Reply decoding under libFuzzer. Besides crashes and sanitizer reports it
// stops on:
//   - a result that is both a record and an error, or neither;
//   - a verdict that disagrees with an independent reading of the same JSON
//     through nlohmann_json's document parser (where that reading is
//     unambiguous: no two member names of one object that name the same field);
//   - a record that, written out as a reply and decoded again, changes.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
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
  const json doc = json::parse(body.begin(), body.end(), watch, /*allow_exceptions=*/false);
  if (doc.is_discarded() || bom) {
    if (got.ok()) __builtin_trap();
  } else {
    const Reference want = repeated ? Reference{Verdict::Ambiguous, {}} : referenceDecode(doc);
    if (want.verdict == Verdict::Failure && got.ok()) __builtin_trap();
    if (want.verdict == Verdict::Record && (!got.ok() || !sameRecord(got.value(), want.info))) __builtin_trap();
  }
  if (!got.ok()) return 0;

  const auto& info = got.value();
  const json reply = {{"ret", info.Ret},
                      {"data",
                       {{"country", info.Data.Country},
                        {"province", info.Data.Province},
                        {"city", info.Data.City},
                        {"isp", info.Data.ISP}}}};
  // Texts are valid UTF-8, so replacing invalid sequences changes nothing.
  const auto again = ipquery::DecodeReply(reply.dump(-1, ' ', false, json::error_handler_t::replace));
  if (!again.ok() || !sameRecord(again.value(), info)) __builtin_trap();
  return 0;
}
