// SPDX-License-Identifier: Apache-2.0
#include "service/http/framing.h"

#include <vector>

namespace service::http {
namespace {

bool optionalSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && optionalSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && optionalSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool equalsLower(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The codings registered for Transfer-Encoding that a sender may use; the
// service decodes only `chunked`.
bool registered(std::string_view coding) {
  for (const std::string_view known : {"chunked", "compress", "deflate", "gzip", "x-compress", "x-gzip"}) {
    if (equalsLower(coding, known)) return true;
  }
  return false;
}

}  // namespace

Framing CheckFraming(std::span<const std::string_view> transferEncoding, bool hasContentLength) {
  if (transferEncoding.empty()) return Framing::Ok;
  // The codings of every field, as one list: "a, b" and two fields "a", "b"
  // say the same. A coding's parameters (";q=..."), which chunked never
  // takes, are left with its name so that "chunked;x" is not chunked.
  std::vector<std::string_view> codings;
  for (std::string_view field : transferEncoding) {
    for (;;) {
      const std::size_t comma = field.find(',');
      const std::string_view coding = trim(field.substr(0, comma));
      // Empty list elements are allowed and mean nothing.
      if (!coding.empty()) codings.push_back(coding);
      if (comma == std::string_view::npos) break;
      field.remove_prefix(comma + 1);
    }
  }
  // Without a final chunked the body runs to the end of the connection,
  // which a request cannot have.
  if (codings.empty() || !equalsLower(codings.back(), "chunked")) return Framing::BadRequest;
  for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
    // Chunked twice is not allowed; under another coding, it is no framing.
    if (equalsLower(codings[i], "chunked")) return Framing::BadRequest;
    if (!registered(codings[i])) return Framing::NotImplemented;
  }
  // The service decodes none of the others.
  if (codings.size() > 1) return Framing::NotImplemented;
  // Two lengths: whichever a proxy in front took, the other is a lie.
  if (hasContentLength) return Framing::BadRequest;
  return Framing::Ok;
}

}  // namespace service::http
