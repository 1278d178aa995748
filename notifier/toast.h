// SPDX-License-Identifier: Apache-2.0
// Windows toasts, the parts that depend on no platform object: the toast's
// XML, and the pelkora: URIs its buttons open.
//
// A button of a toast opens a URI (activationType="protocol"), which starts
// pelkora.exe with that URI; the running Pelkora gets it and turns it into
// the click report the other platforms give (ClickReport). Any web page can
// open a pelkora: URI too, so each one carries the token of the Pelkora that
// posted the toast, a random key made at its start and known to nobody
// else: a URI without it is no click.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace notifier {

inline constexpr std::string_view kUriScheme = "pelkora";

// The toast: the title and the body as its two texts, a click on it opening
// "pelkora:open?…", and a button for each of the first kMaxActions of
// `buttons` opening "pelkora:button?…&index=<i>&…". Every text is escaped
// for XML, every URI part percent-encoded.
std::string ToastXml(std::string_view title, std::string_view body, std::span<const std::string> buttons,
                     std::string_view userData, std::string_view token);

// The click report for a URI that ToastXml made with `token`:
// "<userData>|button:<title>" for a button, "<userData>|button:default" for
// the toast itself. Nothing for any other URI: another scheme or action, a
// part missing or badly encoded, or a token that is not `token` (an empty
// `token` accepts none).
std::optional<std::string> ReportForUri(std::string_view uri, std::string_view token);

}  // namespace notifier
