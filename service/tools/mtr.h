// SPDX-License-Identifier: Apache-2.0
// MTR statistics from repeated traceroute rounds. The round driver
// (mtr_run.h) prints a start and an end line around each round's
// traceroute output; MtrRounds reads those lines and keeps, per hop, what
// mtr's report shows: loss, sent, last, average, best, worst and the
// standard deviation. Pure: no process, no clock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service::tools {

// The most hops a round probes (traceroute -m 30); a hop line numbered
// past it is not counted, so that no line can grow the table further.
inline constexpr int kMtrMaxHops = 30;

// The driver's lines around round N (1 and up) of `rounds`.
std::string MtrRoundStartLine(int round, int rounds);
std::string MtrRoundEndLine(int round);

struct MtrHop {
  int number = 0;
  std::vector<std::string> addresses;   // who answered, distinct, in the order first seen
  int sent = 0;                         // probes sent to this hop
  int received = 0;                     // probes answered
  std::optional<double> last;           // the latest answer's round trip
  double avg = 0, best = 0, worst = 0;  // of the answers (0 when none)
  // The sample standard deviation of the answers, as mtr's StDev: 0 for
  // fewer than two.
  double stdev = 0;
  std::string note;  // the latest mark after a time ("!H", "!N", ...); "" when none
  // This hop loses replies that a later hop does not: the router limits the
  // answers it sends, and the loss is not the path's.
  bool limited = false;

  // Answered no probe at all: shown as such, never as loss on the path.
  bool Silent() const { return received == 0; }
  double LossPercent() const { return sent > 0 ? 100.0 * (sent - received) / sent : 0; }
};

class MtrRounds {
 public:
  enum class Line { RoundStart, RoundEnd, Trace, Unknown };

  // Reads one line of the driver's output (without its line end). Trace:
  // a traceroute header or hop line, counted in the current round; Unknown:
  // anything else, such as an error the caller shows as it is.
  Line Read(std::string_view line);

  // Rounds ended so far, and the number the driver announced (0 before it
  // announced any).
  int RoundsDone() const { return done_; }
  int RoundsPlanned() const { return planned_; }

  // The table as it stands. Hops past the last one that answered are cut
  // to one silent row (a path that goes quiet, not thirty rows of it).
  std::vector<MtrHop> Hops() const;

 private:
  struct Acc {
    MtrHop hop;
    double mean = 0, m2 = 0;  // Welford's running mean and squared distance
  };
  Acc& at(int number);
  void probe(Acc& acc, const std::string& address, std::optional<double> ms, const std::string& note);

  std::vector<Acc> hops_;  // index = hop number - 1
  int lastHop_ = 0;        // of the current round, for continuation lines
  int done_ = 0;
  int planned_ = 0;
  bool inRound_ = false;
};

}  // namespace service::tools
