// SPDX-License-Identifier: Apache-2.0
// MTR statistics from rounds of hop lines. The round driver (mtr_run.h)
// prints a start and an end line around each round's hop lines (the
// prober's, or a traceroute run's); MtrRounds reads those lines and keeps,
// per hop, what mtr's report shows: loss, sent, last, average, best, worst
// and the standard deviation. Pure: no process, no clock.
//
// The folding rule, for rounds where a lost probe at the target's hop lets
// a round go on and meet the target further on (traceroute -q 1 does so):
// - the target's row is the lowest hop at which it answered in any round
//   (or at which any final answer, an unreachable mark, came);
// - a round in which that hop went unanswered, or was not probed, but a
//   later one reached the target counts as one loss at the target's row;
// - rows past the target's never appear.
#pragma once

#include <cstdint>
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
  // This hop loses replies that every later hop, the target included, does
  // clearly not (LimitedLoss): the router limits the answers it sends, and
  // the loss is not the path's. Never the target's row.
  bool limited = false;

  // Answered no probe at all: shown as such, never as loss on the path.
  bool Silent() const { return received == 0; }
  double LossPercent() const { return sent > 0 ? 100.0 * (sent - received) / sent : 0; }
};

// The smallest sample, in probes, at a hop and at each later one, before
// its loss may be called its own.
inline constexpr int kLimitedMinSent = 10;
// Loss at a hop is the router's own when each later answering hop, the
// target included, loses at least this much less (a share, 0 to 1) and
// the difference is at least kLimitedZ standard errors of two samples.
inline constexpr double kLimitedMargin = 0.25;
inline constexpr double kLimitedZ = 3.0;
// Whether a hop that lost `lost` of `sent` loses clearly more than a later
// one that lost `laterLost` of `laterSent`, by the rule above.
bool LosesClearlyMore(int sent, int lost, int laterSent, int laterLost);

class MtrRounds {
 public:
  enum class Line { RoundStart, RoundEnd, Trace, Probes, Unknown };

  // `target`: the address probed, in canonical text; its answers end the
  // route. Without one, only unreachable marks do.
  explicit MtrRounds(std::string target = "");

  // Reads one line of the driver's output (without its line end). Trace:
  // a traceroute header or hop line, counted in the current round; Probes:
  // the driver's line naming the probes' protocol (Protocol()); Unknown:
  // anything else, such as an error the caller shows as it is.
  Line Read(std::string_view line);

  // Rounds ended so far, and the number the driver announced (0 before it
  // announced any).
  int RoundsDone() const { return done_; }
  int RoundsPlanned() const { return planned_; }
  // The probes' protocol as the driver named it ("icmp", "udp", "tcp"), ""
  // for traceroute rounds; and the protocol asked for that it stands in
  // for, where this system does not let the service send that one (ICMP
  // closed to it on Linux; only ICMP on Windows), "" otherwise.
  const std::string& Protocol() const { return protocol_; }
  const std::string& InsteadOf() const { return insteadOf_; }
  bool InsteadOfIcmp() const { return insteadOf_ == "icmp"; }

  // The table as it stands, folded as above. A route that has not reached
  // its end is cut after the last hop that answered, to one silent row (a
  // path that goes quiet, not thirty rows of it).
  std::vector<MtrHop> Hops() const;

 private:
  struct Acc {
    MtrHop hop;
    double mean = 0, m2 = 0;  // Welford's running mean and squared distance
  };
  Acc& at(int number);
  void probe(Acc& acc, const std::string& address, std::optional<double> ms, const std::string& note);

  // What each ended round showed of the route's end: the hops it
  // probed, and the lowest that met the target or a final mark (0: none).
  struct RoundSeen {
    std::uint32_t probed = 0;  // bit n-1 for hop n (kMtrMaxHops fits)
    int final = 0;
  };

  std::string target_;
  std::vector<Acc> hops_;  // index = hop number - 1
  std::vector<RoundSeen> rounds_;
  RoundSeen current_;
  std::string protocol_;
  std::string insteadOf_;
  int lastHop_ = 0;  // of the current round, for continuation lines
  int done_ = 0;
  int planned_ = 0;
  bool inRound_ = false;
};

}  // namespace service::tools
