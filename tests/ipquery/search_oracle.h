// SPDX-License-Identifier: Apache-2.0
// The reference behaviour of the address searches and private tests, for
// tests, fuzzing and benchmarks: RE2 runs the two regular expressions, and the
// C library's inet_pton decides what parses. None of it shares code with
// ipquery's own scanners and parser.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ipquery::oracle {

// The IPv4 expression as the application has always written it.
inline constexpr std::string_view kIPv4Expression = R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)";
// The IPv6 candidate expression, groups included.
inline constexpr std::string_view kIPv6Expression =
    R"(([a-fA-F0-9:]+(:[a-fA-F0-9:]+)*(::[a-fA-F0-9:]+)*(:[a-fA-F0-9:]+)?))";

// RE2's leftmost match of the IPv4 expression; views `text`, empty if none.
std::string_view re2FindIPv4(std::string_view text);

// RE2's successive matches of the IPv6 expression (with its groups), in
// order; the first that inet_pton parses and that is not IPv4-mapped.
// Views `text`; empty if none.
std::string_view re2ExtractIPv6(std::string_view text);

// inet_pton's reading of `text`: AF_INET6 when it holds a colon (dotted
// IPv4 is returned IPv4-mapped), AF_INET otherwise. Text with a NUL byte
// does not parse.
std::optional<std::array<std::uint8_t, 16>> platformParse(std::string_view text);

// The private tests, written from the CIDR blocks over inet_pton's bytes.
bool referenceIsPrivateIP(std::string_view text);
bool referenceIsPrivateIPv6(std::string_view text);

// Runs both searches, the parser and both private tests on `text` (and on
// what the searches found) against the references above. Empty when all
// agree; otherwise a description of the first difference.
std::string compareWithReference(std::string_view text);

// `text` with every byte outside printable ASCII written as \xNN.
std::string escaped(std::string_view text);

}  // namespace ipquery::oracle
