// Reply decoding.
//
// The body is read as a stream of JSON events in document order, so that a
// member that appears twice is decided by its last occurrence and the kind of
// each number (integer or not) is seen as written. The grammar itself (RFC
// 8259: whitespace, literals, numbers, escapes, UTF-8) is nlohmann_json's.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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
constexpr NamedField kDataFields[] = {{"country", Field::Country},
                                      {"province", Field::Province},
                                      {"city", Field::City},
                                      {"isp", Field::ISP}};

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
        clearField(pending_);
        return true;
      case Where::Done:
        break;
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
      // A later "data" replaces an earlier one as a whole.
      info.Data = {};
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

  // A null member leaves its field at the zero value.
  void clearField(Field field) {
    switch (field) {
      case Field::None:
        return;
      case Field::Ret:
        info.Ret = 0;
        return;
      case Field::Data:
        info.Data = {};
        return;
      case Field::Country:
      case Field::Province:
      case Field::City:
      case Field::ISP:
        textField(field).clear();
        return;
    }
  }

  std::string& textField(Field field) {
    switch (field) {
      case Field::Country:
        return info.Data.Country;
      case Field::Province:
        return info.Data.Province;
      case Field::City:
        return info.Data.City;
      default:
        return info.Data.ISP;
    }
  }

  static const char* fieldName(Field field) {
    switch (field) {
      case Field::Ret:
        return "\"ret\"";
      case Field::Data:
        return "\"data\"";
      case Field::Country:
        return "\"country\"";
      case Field::Province:
        return "\"province\"";
      case Field::City:
        return "\"city\"";
      case Field::ISP:
        return "\"isp\"";
      case Field::None:
        break;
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
  ReplyReader reader;
  const bool ok = Json::sax_parse(body.begin(), body.end(), &reader, nlohmann::json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) {
    return pelkora::Error::Make("reply does not decode: " +
                                (reader.failure.empty() ? std::string("parse stopped") : reader.failure));
  }
  return std::move(reader.info);
}

}  // namespace ipquery
