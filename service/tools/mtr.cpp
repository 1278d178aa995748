// SPDX-License-Identifier: Apache-2.0
#include "service/tools/mtr.h"

#include <algorithm>
#include <cmath>

#include "service/tools/parse.h"

namespace service::tools {
namespace {

constexpr std::string_view kStart = "== mtr round ";
constexpr std::string_view kEnd = " end ==";

// A round number: 1 to 999, plain digits.
std::optional<int> roundNumber(std::string_view s) {
  if (s.empty() || s.size() > 3 || s[0] == '0') return std::nullopt;
  int v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::string MtrRoundStartLine(int round, int rounds) {
  return std::string(kStart) + std::to_string(round) + " of " + std::to_string(rounds) + " ==";
}

std::string MtrRoundEndLine(int round) { return std::string(kStart) + std::to_string(round) + std::string(kEnd); }

bool LosesClearlyMore(int sent, int lost, int laterSent, int laterLost) {
  if (sent <= 0 || laterSent <= 0) return false;
  const double p1 = static_cast<double>(lost) / sent;
  const double p2 = static_cast<double>(laterLost) / laterSent;
  if (p1 - p2 < kLimitedMargin) return false;
  const double pooled = static_cast<double>(lost + laterLost) / (sent + laterSent);
  const double se = std::sqrt(pooled * (1 - pooled) * (1.0 / sent + 1.0 / laterSent));
  return se <= 0 || (p1 - p2) / se >= kLimitedZ;
}

MtrRounds::MtrRounds(std::string target) : target_(std::move(target)) {}

MtrRounds::Acc& MtrRounds::at(int number) {
  if (static_cast<std::size_t>(number) > hops_.size()) hops_.resize(static_cast<std::size_t>(number));
  Acc& a = hops_[static_cast<std::size_t>(number - 1)];
  a.hop.number = number;
  return a;
}

void MtrRounds::probe(Acc& acc, const std::string& address, std::optional<double> ms, const std::string& note) {
  MtrHop& h = acc.hop;
  ++h.sent;
  if (!ms) return;
  ++h.received;
  if (std::find(h.addresses.begin(), h.addresses.end(), address) == h.addresses.end()) h.addresses.push_back(address);
  h.last = *ms;
  h.best = h.received == 1 ? *ms : std::min(h.best, *ms);
  h.worst = h.received == 1 ? *ms : std::max(h.worst, *ms);
  const double delta = *ms - acc.mean;
  acc.mean += delta / h.received;
  acc.m2 += delta * (*ms - acc.mean);
  h.avg = acc.mean;
  h.stdev = h.received > 1 ? std::sqrt(std::max(0.0, acc.m2 / (h.received - 1))) : 0;
  h.note = note;
}

MtrRounds::Line MtrRounds::Read(std::string_view line) {
  constexpr std::string_view kProbes = "== mtr probes ";
  if (line.starts_with(kProbes) && line.ends_with(" ==") && done_ == 0 && !inRound_) {
    std::string_view rest = line.substr(kProbes.size(), line.size() - kProbes.size() - 3);
    auto known = [](std::string_view p) { return p == "icmp" || p == "udp" || p == "tcp"; };
    std::string_view instead;
    constexpr std::string_view kInstead = " instead of ";
    if (const std::size_t at = rest.find(kInstead); at != std::string_view::npos) {
      instead = rest.substr(at + kInstead.size());
      rest = rest.substr(0, at);
      if (!known(instead) || instead == rest) return Line::Unknown;
    }
    if (!known(rest)) return Line::Unknown;
    protocol_ = std::string(rest);
    insteadOf_ = std::string(instead);
    return Line::Probes;
  }
  if (line.starts_with(kStart) && line.ends_with(" ==")) {
    std::string_view rest = line.substr(kStart.size(), line.size() - kStart.size() - 3);
    if (rest.ends_with(" end")) {
      const auto n = roundNumber(rest.substr(0, rest.size() - 4));
      if (n && inRound_ && *n == done_ + 1) {
        inRound_ = false;
        done_ = *n;
        rounds_.push_back(current_);
        current_ = {};
        return Line::RoundEnd;
      }
      return Line::Unknown;
    }
    const std::size_t of = rest.find(" of ");
    if (of != std::string_view::npos) {
      const auto n = roundNumber(rest.substr(0, of));
      const auto total = roundNumber(rest.substr(of + 4));
      if (n && total && *n == done_ + 1 && *n <= *total && !inRound_) {
        inRound_ = true;
        planned_ = *total;
        lastHop_ = 0;
        current_ = {};
        return Line::RoundStart;
      }
    }
    return Line::Unknown;
  }
  if (!inRound_) return Line::Unknown;
  const TraceLine t = ParseTraceLine(line);
  if (t.kind == TraceLine::Kind::Header) return Line::Trace;
  if (t.kind != TraceLine::Kind::Hop) return Line::Unknown;
  // A macOS continuation line adds answers to the hop above it.
  const int number = t.number != 0 ? t.number : lastHop_;
  if (number < 1 || number > kMtrMaxHops) return Line::Unknown;
  lastHop_ = number;
  Acc& acc = at(number);
  current_.probed |= 1u << (number - 1);
  for (const auto& p : t.probes) {
    probe(acc, p.address, p.ms, p.note);
    const bool final = p.ms && ((!target_.empty() && p.address == target_) || p.note.starts_with('!'));
    if (final && (current_.final == 0 || number < current_.final)) current_.final = number;
  }
  return Line::Trace;
}

std::vector<MtrHop> MtrRounds::Hops() const {
  // The route's end: the lowest hop of any round that met the target.
  int end = 0;
  for (const RoundSeen& r : rounds_) {
    if (r.final != 0 && (end == 0 || r.final < end)) end = r.final;
  }
  if (current_.final != 0 && (end == 0 || current_.final < end)) end = current_.final;

  std::size_t shown = 0;
  if (end != 0) {
    shown = static_cast<std::size_t>(end);
  } else {
    std::size_t lastAnswer = 0;  // one past the last hop that answered
    for (std::size_t i = 0; i < hops_.size(); ++i) {
      if (hops_[i].hop.received > 0) lastAnswer = i + 1;
    }
    shown = std::min(hops_.size(), lastAnswer + 1);
  }
  std::vector<MtrHop> out;
  for (std::size_t i = 0; i < shown; ++i) {
    MtrHop h = hops_[i].hop;
    if (h.number == 0) {
      // A hop number a round skipped (traceroute printed none): not probed.
      h.number = static_cast<int>(i) + 1;
    }
    out.push_back(std::move(h));
  }
  if (end == 0) return out;  // no 限速 before the target's loss is known

  // Rounds that passed the target's row by and met the target further on:
  // one loss there each.
  MtrHop& last = out.back();
  const std::uint32_t bit = 1u << (end - 1);
  for (const RoundSeen& r : rounds_) {
    if (r.final > end && (r.probed & bit) == 0) ++last.sent;
  }
  // Loss at a hop that every later answering hop, the target included,
  // clearly does not share is the router's own rate limit.
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    MtrHop& h = out[i];
    if (h.Silent() || h.sent < kLimitedMinSent || h.received == h.sent) continue;
    bool limited = true;
    for (std::size_t j = i + 1; j < out.size() && limited; ++j) {
      const MtrHop& later = out[j];
      if (later.Silent() && j + 1 < out.size()) continue;  // answers nobody: tells nothing
      limited = later.sent >= kLimitedMinSent &&
                LosesClearlyMore(h.sent, h.sent - h.received, later.sent, later.sent - later.received);
    }
    h.limited = limited;
  }
  return out;
}

}  // namespace service::tools
