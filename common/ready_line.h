// SPDX-License-Identifier: Apache-2.0
// The line a service started by Pelkora writes to its owner once it listens:
// "ready <port>\n", on a pipe only the two of them hold (a descriptor on
// macOS and Linux, an inherited handle on Windows). The port alone proves
// nothing, since any program can answer on it; the line comes from the child.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelkora {

// The line, newline included.
inline std::string ReadyLine(std::uint16_t port) { return "ready " + std::to_string(port) + "\n"; }

// Reads the line as its bytes come, in pieces of any size.
class ReadyLineReader {
 public:
  enum class State {
    More,   // no whole line yet
    Ready,  // the line says ready for the port we asked for
    Wrong,  // another port, another text, or more than a line can hold
  };

  // `port` is the port as the listen address spells it ("47815").
  explicit ReadyLineReader(std::string_view port) : expected_("ready " + std::string(port)) {}

  // Adds bytes that came; the state once they are in. Bytes after a whole
  // line change nothing.
  State Add(std::string_view bytes) {
    if (state_ != State::More) return state_;
    line_.append(bytes);
    const std::size_t end = line_.find('\n');
    if (end != std::string::npos) {
      state_ = std::string_view(line_).substr(0, end) == expected_ ? State::Ready : State::Wrong;
    } else if (line_.size() > kMaxLine) {
      state_ = State::Wrong;
    }
    return state_;
  }

  // A bound on what a peer makes us hold: "ready 65535" is 11 bytes.
  static constexpr std::size_t kMaxLine = 64;

 private:
  const std::string expected_;
  std::string line_;
  State state_ = State::More;
};

}  // namespace pelkora
