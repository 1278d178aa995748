// SPDX-License-Identifier: Apache-2.0
#include "clipboard/session_route.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clipboard/text_offer.h"

namespace clipboard {
namespace {

// Checks, from plain values and with no display in play, how a session's facts lead to a clipboard
// route and how offered text is chosen and decoded. The builders below fill SessionFacts,
// ChooseRoute turns them into a route, a backend flag and a warning, and each table row runs under
// its own trace so that a failure names it. The text tests share nothing with the route test:
// PickTextType picks a type from an offer, and DecodeText turns bytes of that type into UTF-8.
struct RouteCase {
  const char* name;
  SessionFacts facts;
  Route route;
  bool onlyX11Backend;
  const char* warningMentions;  // null: no warning
};

// The four flags are easy to swap: seat, ext, wlr, X display. wayland(true, false, true, true)
// thus has a seat, no ext, wlr and an X display.
SessionFacts wayland(bool seat, bool ext, bool wlr, bool x11, std::string gdkBackend = "") {
  SessionFacts f;
  f.waylandDisplay = true;
  f.seat = seat;
  f.extDataControl = ext;
  f.wlrDataControl = wlr;
  f.x11Display = x11;
  f.gdkBackend = std::move(gdkBackend);
  return f;
}

SessionFacts x11(std::string gdkBackend = "") {
  SessionFacts f;
  f.x11Display = true;
  f.gdkBackend = std::move(gdkBackend);
  return f;
}

TEST(SessionRoute, FollowsWhatTheSessionOffers) {
  // Rows with kXWayland are the ones that expect onlyX11Backend. GDK_BACKEND is matched by whole
  // list entries: "wayland, x11" allows x11 despite the blank, "x11-ish,broadway" does not.
  const std::vector<RouteCase> cases = {
      {"X11 session", x11(), Route::kToolkit, false, nullptr},
      {"X11 session, GDK_BACKEND=wayland left alone", x11("wayland"), Route::kToolkit, false, nullptr},
      {"no display at all: the toolkit reports it", SessionFacts{}, Route::kToolkit, false, nullptr},
      // KWin, wlroots 0.19+, Hyprland
      {"ext and wlr: ext first", wayland(true, true, true, true), Route::kDataControlExt, false, nullptr},
      {"ext without X", wayland(true, true, false, false), Route::kDataControlExt, false, nullptr},
      // Sway 1.7
      {"wlr only", wayland(true, false, true, true), Route::kDataControlWlr, false, nullptr},
      {"wlr wins over the user's GDK_BACKEND", wayland(true, false, true, true, "x11"), Route::kDataControlWlr, false,
       nullptr},
      {"wlr, no X, GTK on Wayland", wayland(true, false, true, false, "wayland"), Route::kDataControlWlr, false,
       nullptr},
      // Mutter, weston
      {"neither: XWayland", wayland(true, false, false, true), Route::kXWayland, true, nullptr},
      {"data control without a seat is of no use", wayland(false, true, true, true), Route::kXWayland, true, nullptr},
      {"GDK_BACKEND=x11 already", wayland(true, false, false, true, "x11"), Route::kXWayland, true, nullptr},
      {"GDK_BACKEND lists x11 after wayland", wayland(true, false, false, true, "wayland, x11"), Route::kXWayland, true,
       nullptr},
      {"GDK_BACKEND=*", wayland(true, false, false, true, "*"), Route::kXWayland, true, nullptr},
      {"neither, no X display", wayland(true, false, false, false), Route::kNone, false, "DISPLAY"},
      {"neither, GDK_BACKEND=wayland", wayland(true, false, false, true, "wayland"), Route::kNone, false,
       "GDK_BACKEND=wayland"},
      {"GDK_BACKEND names no x11", wayland(true, false, false, true, "x11-ish,broadway"), Route::kNone, false,
       "GDK_BACKEND=x11-ish,broadway"},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RouteChoice choice = ChooseRoute(c.facts);
    EXPECT_EQ(choice.route, c.route);
    EXPECT_EQ(choice.onlyX11Backend, c.onlyX11Backend);
    if (c.warningMentions == nullptr) {
      EXPECT_EQ(choice.warning, "");
    } else {
      // A warning has to name both the effect and the cause, so that the user learns what to
      // change.
      EXPECT_NE(choice.warning.find("copies cannot be seen on this session"), std::string::npos) << choice.warning;
      EXPECT_NE(choice.warning.find(c.warningMentions), std::string::npos) << choice.warning;
    }
  }
}

TEST(TextOffer, PicksTheBestTextType) {
  // The order of the offer must not matter: the first row lists its best type last. No row pins
  // text/plain against UTF8_STRING.
  const struct {
    std::vector<std::string> offered;
    const char* picked;  // null: no text
  } cases[] = {
      {{"STRING", "UTF8_STRING", "text/plain", "text/plain;charset=utf-8"}, "text/plain;charset=utf-8"},
      {{"TEXT", "text/plain"}, "text/plain"},
      {{"STRING", "UTF8_STRING"}, "UTF8_STRING"},
      {{"STRING", "TEXT"}, "TEXT"},
      {{"image/png", "STRING"}, "STRING"},
      {{"image/png", "x-kde-passwordManagerHint"}, nullptr},
      {{"text/html", "text/plain;charset=iso-8859-1"}, nullptr},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    const auto picked = PickTextType(c.offered);
    if (c.picked == nullptr) {
      EXPECT_FALSE(picked.has_value()) << *picked;
    } else {
      EXPECT_EQ(picked.value_or("(none)"), c.picked);
    }
  }
}

TEST(TextOffer, StringIsLatin1AndEverythingElseUtf8) {
  // Latin-1 bytes from 0x80 up become two UTF-8 bytes: 0xE9 gives C3 A9, and the highest, 0xFF,
  // gives C3 BF.
  EXPECT_EQ(DecodeText("STRING", "caf\xE9 10.0.0.1"), "caf\xC3\xA9 10.0.0.1");
  EXPECT_EQ(DecodeText("STRING", "\xFF"), "\xC3\xBF");
  EXPECT_EQ(DecodeText("UTF8_STRING", "caf\xC3\xA9"), "caf\xC3\xA9");
  // The explicit length keeps the NUL in the string; decoding does not cut there.
  EXPECT_EQ(DecodeText("text/plain;charset=utf-8", std::string("a\0b", 3)), std::string("a\0b", 3));
  for (const char* type : kOfferedTextTypes) {
    EXPECT_EQ(PickTextType({type}).value_or(""), type) << "we read what we offer";
  }
}

}  // namespace
}  // namespace clipboard
