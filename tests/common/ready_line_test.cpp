// SPDX-License-Identifier: Apache-2.0
// The service's ready line as its owner reads it, in the pieces a pipe may
// hand it over in.
#include "common/ready_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelkora {
namespace {

using State = ReadyLineReader::State;

TEST(ReadyLine, OnlyTheWholeLineForOurPortIsReady) {
  EXPECT_EQ(ReadyLine(47815), "ready 47815\n");
  struct Case {
    std::vector<std::string> pieces;
    State state;
  };
  const Case cases[] = {
      {{"ready 47815\n"}, State::Ready},
      {{"re", "ady 4", "7815", "\n"}, State::Ready},
      {{"ready 47815\nready 1\n"}, State::Ready},  // what follows the line changes nothing
      {{"ready 47815"}, State::More},              // no line yet: the child may still be writing
      {{"ready 47816\n"}, State::Wrong},           // another port: someone else's
      {{"ready 478150\n"}, State::Wrong},
      {{"ready 47815 \n"}, State::Wrong},
      {{"READY 47815\n"}, State::Wrong},
      {{"\n"}, State::Wrong},
      {{"ready 1\n", "ready 47815\n"}, State::Wrong},  // the first line counts
      {{std::string(64, 'x')}, State::More},
      {{std::string(64, 'x'), "x"}, State::Wrong},  // a line longer than a ready line can be
  };
  for (const Case& c : cases) {
    ReadyLineReader reader("47815");
    State state = State::More;
    std::string all;
    for (const std::string& piece : c.pieces) {
      state = reader.Add(piece);
      all += piece;
    }
    EXPECT_EQ(state, c.state) << all;
  }
}

}  // namespace
}  // namespace pelkora
