// SPDX-License-Identifier: Apache-2.0
// Reply decoding: what a body decodes to, and which bodies fail.

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "ipquery/ipquery.h"

namespace {

// Test names from the cases' descriptions.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  // Googletest allows no spaces or punctuation in test names, so "ret int64 max" becomes
  // "ret_int64_max". Names within one table must stay different after this replacement: "a-b" and
  // "a b" would collide.
  std::string name;
  // The cast is needed because isalnum is undefined for negative values, which a plain char may
  // hold for bytes above 127.
  for (char ch : std::string_view(info.param.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

// The defaults are what a reply gives for members that are absent or null, so a row whose Want is
// {} expects ret 0 and four empty texts. Rows fill the fields by position, and as four neighbours
// share one type, a change of order here would compile and silently swap the expectations.
struct Want {
  std::int64_t ret = 0;
  // Held as std::string so that a text may contain NUL. A row wanting one has to pass the length,
  // as in std::string("a\0b", 3); a bare literal would end at "a".
  std::string country, province, city, isp;
};

struct DecodeCase {
  const char* name;
  std::string body;
  Want want;
};

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// DecodeCase. Without it a failure would print the parameter as a dump of raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// Holds no state; it only ties the test body to the table of rows.
class Decodes : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decodes, ToRecord) {
  const auto& c = GetParam();
  auto got = ipquery::DecodeReply(c.body);
  // Has to be fatal, because value() is read below and there is a record only on success.
  ASSERT_TRUE(got.ok()) << got.error().message();
  // ok() and error() are two views of one result and must agree; the failing cases check the
  // opposite pair.
  EXPECT_FALSE(got.error());
  const auto& info = got.value();
  // Every field is compared in each row, so a row also proves which fields an ignored or misplaced
  // member left alone.
  EXPECT_EQ(info.Ret, c.want.ret);
  EXPECT_EQ(info.Data.Country, c.want.country);
  EXPECT_EQ(info.Data.Province, c.want.province);
  EXPECT_EQ(info.Data.City, c.want.city);
  EXPECT_EQ(info.Data.ISP, c.want.isp);
}

// A nesting far deeper than any reply, inside a member that is ignored.
std::string deepUnknownMember() {
  // The result is {"ret":3,"deep":[[...{"ret":9}...]]} with 5000 brackets on each side. The test
  // expects ret 3, so the 9 at the bottom must not leak out, and the depth alone must neither fail
  // the reply nor exhaust the stack.
  std::string body = R"({"ret":3,"deep":)";
  body += std::string(5000, '[');
  body += R"({"ret":9})";
  // Must match the number of opening brackets, or the body would be malformed and fail for another
  // reason.
  body += std::string(5000, ']');
  body += "}";
  return body;
}

// Members apply in the order they arrive, with names compared regardless of case, and null changes
// nothing. So two data objects merge: country "a" and city "c", then city "b" and isp null, give
// "a", "b" and an empty isp. Broken UTF-8 inside a string is replaced, not refused: the bytes E6
// 9D before the closing quote become two U+FFFD. A number too large for a double passes only where
// its member is ignored; the failing table has the same 1e400 as ret, as a text and at the top
// level.
INSTANTIATE_TEST_SUITE_P(
    Reply, Decodes,
    ::testing::Values(
        DecodeCase{"full",
                   R"({"ret":0,"data":{"country":"中国","province":"浙江","city":"杭州","isp":"电信"}})",
                   {0, "中国", "浙江", "杭州", "电信"}},
        DecodeCase{"empty object", "{}", {}},
        DecodeCase{"only country", R"({"ret":0,"data":{"country":"美国"}})", {0, "美国", "", "", ""}},
        DecodeCase{"data null", R"({"ret":0,"data":null})", {}}, DecodeCase{"no data", R"({"ret":0})", {}},
        DecodeCase{"top-level null", "null", {}}, DecodeCase{"top-level null in white space", " \t\r\nnull\n ", {}},
        DecodeCase{"white space around object", "\n\t {\"ret\":1} \r\n", {1, "", "", "", ""}},
        DecodeCase{"nonzero ret is a record", R"({"ret":-1,"data":{"city":"x"}})", {-1, "", "", "x", ""}},
        DecodeCase{"ret null", R"({"ret":null,"data":{"isp":"i"}})", {0, "", "", "", "i"}},
        DecodeCase{"texts null", R"({"data":{"country":null,"province":null,"city":null,"isp":null}})", {}},
        DecodeCase{"ret negative zero", R"({"ret":-0})", {}},
        DecodeCase{"ret int64 max", R"({"ret":9223372036854775807})", {INT64_MAX, "", "", "", ""}},
        DecodeCase{"ret int64 min", R"({"ret":-9223372036854775808})", {INT64_MIN, "", "", "", ""}},
        DecodeCase{"unknown members at both levels, any depth",
                   R"({"msg":"ok","ret":2,"extra":[1,2.5,{"ret":"x","data":[]}],"data":{"asn":1e3,)"
                   R"("geo":{"lat":30.2,"country":7},"country":"a","tags":[null,true,{"isp":[]}]},"z":null})",
                   {2, "a", "", "", ""}},
        DecodeCase{"members of the other level are unknown",
                   R"({"country":"no","data":{"ret":5,"data":{"city":"no"},"city":"yes"}})",
                   {0, "", "", "yes", ""}},
        DecodeCase{"names in capitals",
                   R"({"RET":7,"Data":{"Country":"c","PROVINCE":"p","CiTy":"t","IsP":"i"}})",
                   {7, "c", "p", "t", "i"}},
        DecodeCase{"long s folds to s", "{\"data\":{\"i\xC5\xBFp\":\"i\"}}", {0, "", "", "", "i"}},
        DecodeCase{"dotted capital I does not fold to i", "{\"data\":{\"\xC4\xB0sp\":\"i\"}}", {}},
        DecodeCase{"dotless i does not fold to i", "{\"data\":{\"\xC4\xB1sp\":\"i\"}}", {}},
        DecodeCase{"near names are unknown", R"({"ret ":1,"rets":2,"data":{"countr":"x","isp2":"y"}})", {}},
        DecodeCase{"escaped member name", R"({"\u0072et":4,"data":{"c\u0069ty":"x"}})", {4, "", "", "x", ""}},
        DecodeCase{
            "escapes resolved",
            R"({"data":{"country":"\u4e2d\u56fd","province":"a\"b\\c\/d","city":"\ud83d\ude00","isp":"t\tn\nr\r\b\f"}})",
            {0, "中国", "a\"b\\c/d", "\xF0\x9F\x98\x80", "t\tn\nr\r\b\f"}},
        DecodeCase{"escaped NUL kept", R"({"data":{"isp":"a\u0000b"}})", {0, "", "", "", std::string("a\0b", 3)}},
        DecodeCase{"later ret wins", R"({"ret":1,"RET":2})", {2, "", "", "", ""}},
        DecodeCase{"later exact name wins over earlier capitals",
                   R"({"data":{"Country":"a","country":"b"}})",
                   {0, "b", "", "", ""}},
        DecodeCase{"later capitals win over earlier exact name",
                   R"({"data":{"country":"b","COUNTRY":"a"}})",
                   {0, "a", "", "", ""}},
        DecodeCase{"later null keeps the earlier value",
                   R"({"ret":5,"ret":null,"data":{"city":"x","city":null}})",
                   {5, "", "", "x", ""}},
        DecodeCase{"later data merges into earlier data",
                   R"({"data":{"country":"a","city":"c"},"data":{"city":"b","isp":null}})",
                   {0, "a", "", "b", ""}},
        DecodeCase{
            "later null data keeps earlier data", R"({"data":{"country":"a"},"Data":null})", {0, "a", "", "", ""}},
        // Text that is not UTF-8 stands for U+FFFD, one per byte that starts
        // no sequence; the rest of the reply is read as usual.
        DecodeCase{"broken UTF-8 in a text",
                   "{\"ret\":0,\"data\":{\"city\":\"\xE6\x9D\",\"isp\":\"AT\xFFT\"}}",
                   {0, "", "", "\uFFFD\uFFFD", "AT\uFFFDT"}},
        DecodeCase{"overlong, surrogate and beyond U+10FFFF sequences",
                   "{\"data\":{\"country\":\"\xC0\xAF|\xED\xA0\x80|\xF4\x90\x80\x80|\xF0\x9F\x93\x8D\"}}",
                   {0, "\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD\uFFFD|\xF0\x9F\x93\x8D", "", "", ""}},
        DecodeCase{"broken UTF-8 in a member name",
                   "{\"ret\xFF\":1,\"data\":{\"x\xC3\":\"\xC3\",\"city\":\"c\"}}",
                   {0, "", "", "c", ""}},
        DecodeCase{
            "unpaired surrogate escapes",
            R"({"data":{"country":"\ud800","province":"a\udc00b","city":"\uD83D\u0041\ud83d\ude00","isp":"\ud800\ud800\\ud800"}})",
            {0, "\uFFFD", "a\uFFFDb", "\uFFFDA\xF0\x9F\x98\x80", "\uFFFD\uFFFD\\ud800"}},
        DecodeCase{
            "surrogate escape cut by the end of its text", R"({"data":{"isp":"x\ud83d"}})", {0, "", "", "", "x\uFFFD"}},
        // Numbers past a double's range where nobody reads them.
        DecodeCase{
            "huge numbers in unknown members",
            R"({"ret":1,"big":1e400,"neg":-1E+999,"digits":)" + std::string(400, '9') +
                R"(,"edge":1797693134862315807937289714054e278,"tie":0.1797693134862315807937289714053034150799)"
                R"(341327100378269361737789804449682927647509466490179775872070963302864166928879109465555478)"
                R"(519404026306574886715058206819089020007083836762738548458177115317644757302700698555713669)"
                R"(59622842914819860834936475292719074168444365510704342711559699508093042880177904174497792e309,)"
                R"("deep":[{"x":[2e308]}],)"
                R"("data":{"asn":1e99999999999999999999,"city":"c"}})",
            {1, "", "", "c", ""}},
        DecodeCase{"largest finite double and underflow in unknown members",
                   R"({"max":1797693134862315807937289714053e278,"tiny":1e-99999,"zero":0e99999})",
                   {}},
        DecodeCase{"deep nesting in an unknown member", deepUnknownMember(), {3, "", "", "", ""}}),
    caseName<DecodeCase>);

// Has no expected message: a row states only that its body is refused, and its name says why.
struct FailCase {
  const char* name;
  std::string body;
};

// DecodeCase's overload does not cover this type. Printing just the name also keeps a body of 400
// digits out of the output.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

// Separate from Decodes because its test body expects the reverse. Both tables use the prefix
// Reply, so the fixture's name is what keeps the full test names apart, as in
// Reply/Fails.WithErrorAndNoRecord/empty_body.
class Fails : public ::testing::TestWithParam<FailCase> {};

TEST_P(Fails, WithErrorAndNoRecord) {
  auto got = ipquery::DecodeReply(GetParam().body);
  // Nothing here reads value(), since a refused body has no record, not even the members that came
  // before the mistake.
  EXPECT_FALSE(got.ok());
  EXPECT_TRUE(got.error());
  // Only the presence of a message is required, so its wording can change without touching the
  // table.
  EXPECT_FALSE(got.error().message().empty());
}

// Many rows sit one step beyond a row that decodes: 9223372036854775807 is accepted as ret,
// 9223372036854775808 is not. ret must also be written as a plain integer, so 1.0, 1e3 and 1E+0
// fail although their values are whole. Ignoring a member does not excuse its syntax: [1,] under
// an unknown name fails the whole reply. Bytes that are not UTF-8 are replaced only inside
// strings; after the 0 of ret, FF is an error. When adding a row, break one rule only, or the test
// cannot show which one caused the failure.
INSTANTIATE_TEST_SUITE_P(
    Reply, Fails,
    ::testing::Values(
        // Not one well-formed JSON value.
        FailCase{"empty body", ""}, FailCase{"only white space", " \n\t "},
        FailCase{"html page", "<html><body><h1>502 Bad Gateway</h1></body></html>"},
        FailCase{"value then text", R"({"ret":0} trailing)"}, FailCase{"two values", "{}{}"},
        FailCase{"null then text", "null x"}, FailCase{"byte order mark", "\xEF\xBB\xBF{}"},
        FailCase{"form feed is not white space", "\f{}"}, FailCase{"truncated", R"({"ret":0,"data":{"city":"x")"},
        FailCase{"trailing comma", R"({"ret":0,})"}, FailCase{"single quotes", "{'ret':0}"},
        FailCase{"comment", "{} // done"}, FailCase{"block comment", "/**/{}"}, FailCase{"unquoted name", "{ret:0}"},
        FailCase{"leading zero", R"({"ret":01})"}, FailCase{"plus sign", R"({"ret":+1})"},
        FailCase{"NaN", R"({"ret":NaN})"},
        FailCase{"raw control character in a text", "{\"data\":{\"city\":\"a\nb\"}}"},
        FailCase{"bad escape", R"({"data":{"city":"\x41"}})"},
        FailCase{"broken UTF-8 outside strings", "{\"ret\":0\xFF}"},
        FailCase{"replacement character outside strings", "{\"ret\":0\xEF\xBF\xBD}"},
        FailCase{"short escape", R"({"data":{"city":"\ud8"}})"},
        FailCase{"escape with a broken UTF-8 byte", "{\"data\":{\"city\":\"\\\xFF\"}}"},
        FailCase{"raw control character after a replaced byte", "{\"data\":{\"city\":\"\xFF\x01\"}}"},
        FailCase{"syntax error inside an unknown member", R"({"ret":0,"x":[1,]})"},
        // Top-level value of another type.
        FailCase{"top-level array", "[]"}, FailCase{"top-level string", R"("ret")"}, FailCase{"top-level number", "0"},
        FailCase{"top-level true", "true"}, FailCase{"top-level false", "false"},
        // Wrong type for ret.
        FailCase{"ret string", R"({"ret":"0"})"}, FailCase{"ret bool", R"({"ret":true})"},
        FailCase{"ret object", R"({"ret":{}})"}, FailCase{"ret array", R"({"ret":[0]})"},
        FailCase{"ret fraction", R"({"ret":1.5})"}, FailCase{"ret integral fraction", R"({"ret":1.0})"},
        FailCase{"ret exponent", R"({"ret":1e3})"}, FailCase{"ret capital exponent", R"({"ret":1E+0})"},
        FailCase{"ret beyond int64 max", R"({"ret":9223372036854775808})"},
        FailCase{"ret beyond int64 min", R"({"ret":-9223372036854775809})"},
        FailCase{"ret beyond 64 bits", R"({"ret":123456789012345678901234567890})"},
        FailCase{"ret beyond a double", R"({"ret":1e400})"},
        FailCase{"ret of 400 digits", R"({"ret":)" + std::string(400, '9') + "}"},
        FailCase{"text beyond a double", R"({"data":{"city":-1e400}})"},
        FailCase{"top-level number beyond a double", "1e400"},
        FailCase{"huge number with a syntax error", R"({"x":1e400-1})"},
        FailCase{"huge number with a leading zero", R"({"x":01e400})"},
        FailCase{"ret in capitals with wrong type", R"({"RET":"1"})"},
        // Wrong type for data and its texts.
        FailCase{"data string", R"({"data":"x"})"}, FailCase{"data array", R"({"data":[]})"},
        FailCase{"data number", R"({"data":0})"}, FailCase{"data bool", R"({"data":false})"},
        FailCase{"text number", R"({"data":{"country":1}})"}, FailCase{"text bool", R"({"data":{"province":true}})"},
        FailCase{"text object", R"({"data":{"city":{}}})"}, FailCase{"text array", R"({"data":{"isp":["a"]}})"},
        // A wrong type fails even when a later member of the same name is fine.
        FailCase{"wrong type before a good duplicate", R"({"ret":"1","ret":1})"}),
    caseName<FailCase>);

}  // namespace
