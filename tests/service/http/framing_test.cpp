// SPDX-License-Identifier: Apache-2.0
// Which Transfer-Encoding and Content-Length combinations frame a body.
#include "service/http/framing.h"

#include <gtest/gtest.h>

#include <vector>

namespace service::http {
namespace {

TEST(Framing, OnlyAFinalChunkedWithNothingElseFramesABody) {
  struct Case {
    std::vector<std::string_view> te;
    bool contentLength;
    Framing want;
  };
  const std::vector<Case> cases = {
      {{}, false, Framing::Ok},
      {{}, true, Framing::Ok},
      {{"chunked"}, false, Framing::Ok},
      {{"Chunked"}, false, Framing::Ok},
      {{" chunked\t"}, false, Framing::Ok},
      {{"chunked,"}, false, Framing::Ok},  // an empty element means nothing
      {{", chunked"}, false, Framing::Ok},
      // The final coding is not chunked: the length cannot be known.
      {{"identity"}, false, Framing::BadRequest},
      {{"xchunked"}, false, Framing::BadRequest},
      {{"chunkedx"}, false, Framing::BadRequest},
      {{"chunked;a=b"}, false, Framing::BadRequest},
      {{"chunked, identity"}, false, Framing::BadRequest},
      {{"chunked", "identity"}, false, Framing::BadRequest},
      {{"gzip"}, false, Framing::BadRequest},
      {{""}, false, Framing::BadRequest},
      {{","}, false, Framing::BadRequest},
      // Chunked twice.
      {{"chunked, chunked"}, false, Framing::BadRequest},
      {{"chunked", "chunked"}, false, Framing::BadRequest},
      // Codings under the chunked one, which the service does not decode.
      {{"gzip, chunked"}, false, Framing::NotImplemented},
      {{"gzip", "chunked"}, false, Framing::NotImplemented},
      {{"identity, chunked"}, false, Framing::NotImplemented},
      {{"foo, chunked"}, false, Framing::NotImplemented},
      // Both lengths.
      {{"chunked"}, true, Framing::BadRequest},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto v : c.te) shown += "[" + std::string(v) + "]";
    EXPECT_EQ(CheckFraming(c.te, c.contentLength), c.want) << shown << " " << c.contentLength;
  }
}

}  // namespace
}  // namespace service::http
