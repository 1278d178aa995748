// SPDX-License-Identifier: Apache-2.0
#include "service/http/json_writer.h"

#include <charconv>

#include "common/text.h"
#include "common/utf8.h"

namespace service::http {

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain = 0;  // the start of the run copied as it is
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = c < 0x80 ? 1 : pelkora::Utf8SequenceLength(text, i);
    if (n > 1) {
      i += n;
      continue;
    }
    out.append(text.substr(plain, i - plain));
    if (n == 0) {
      out += pelkora::kReplacementCharacter;  // one for each byte, as ValidUtf8 does
    } else if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else {
      const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
      out.append(escaped, sizeof escaped);
    }
    plain = ++i;
  }
  out.append(text.substr(plain));
  out.push_back('"');
}

void AppendJsonUint(std::string& out, std::uint64_t value) {
  char buf[20];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

}  // namespace service::http
