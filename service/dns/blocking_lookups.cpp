// SPDX-License-Identifier: Apache-2.0
#include "service/dns/blocking_lookups.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace service::dns {

namespace {

using Clock = std::chrono::steady_clock;

struct Question {
  bool reverse = true;
  pelkora::Address16 address{};
  std::string name;
  bool ipv6 = false;
};

struct Open {
  Question question;
  Clock::time_point deadline;
  Resolver::ReverseDone reverseDone;
  Resolver::ForwardDone forwardDone;
};

struct Answered {
  std::uint64_t id = 0;
  ReverseAnswer reverse;
  ForwardAnswer forward;
};

}  // namespace

struct BlockingLookups::State {
  BlockingCalls calls;
  std::chrono::milliseconds deadline{};
  std::size_t maxPending = 0;

  std::mutex mu;
  std::condition_variable workReady;      // for the workers
  std::condition_variable dispatchReady;  // for the dispatcher
  // guarded by mu: every question admitted and not yet answered, by id.
  // Each has the same time to live, so ids and deadlines are in one order.
  std::map<std::uint64_t, Open> open;
  std::deque<std::uint64_t> waiting;  // guarded by mu: open, not yet taken by a worker
  std::deque<Answered> answers;       // guarded by mu: what the calls said
  std::uint64_t nextId = 1;           // guarded by mu
  bool stop = false;                  // guarded by mu

  std::thread dispatcher;
  std::vector<std::thread> workers;

  ~State() {
    // The callers' functions go after the lock is let go: destroying one
    // may do anything.
    std::map<std::uint64_t, Open> dropped;
    {
      std::lock_guard lock(mu);
      stop = true;
      dropped.swap(open);
      waiting.clear();
      answers.clear();
    }
    workReady.notify_all();
    dispatchReady.notify_all();
    if (dispatcher.joinable()) dispatcher.join();
    for (auto& w : workers) {
      if (w.joinable()) w.join();
    }
  }

  // False when the question is refused (too many open, or stopping); its
  // parts are then left with the caller.
  bool admit(Question& q, Resolver::ReverseDone& reverseDone, Resolver::ForwardDone& forwardDone) {
    {
      std::lock_guard lock(mu);
      if (stop || open.size() >= maxPending) return false;
      const std::uint64_t id = nextId++;
      open.emplace(id, Open{std::move(q), Clock::now() + deadline, std::move(reverseDone), std::move(forwardDone)});
      waiting.push_back(id);
    }
    workReady.notify_one();
    dispatchReady.notify_one();
    return true;
  }

  void work() {
    std::unique_lock lock(mu);
    for (;;) {
      workReady.wait(lock, [&] { return stop || !waiting.empty(); });
      if (stop) return;
      const std::uint64_t id = waiting.front();
      waiting.pop_front();
      const auto it = open.find(id);
      if (it == open.end()) continue;
      const Question q = it->second.question;
      lock.unlock();
      Answered a;
      a.id = id;
      if (q.reverse) {
        a.reverse = calls.reverse(q.address);
      } else {
        a.forward = calls.forward(q.name, q.ipv6);
      }
      lock.lock();
      if (stop) return;
      // Past its deadline the question is gone from `open`, and the
      // dispatcher drops this answer.
      answers.push_back(std::move(a));
      dispatchReady.notify_one();
    }
  }

  static void deliver(Open& o, ReverseAnswer reverse, ForwardAnswer forward) {
    if (o.question.reverse) {
      o.reverseDone(std::move(reverse));
    } else {
      o.forwardDone(std::move(forward));
    }
  }

  void dispatch() {
    std::unique_lock lock(mu);
    while (!stop) {
      if (!answers.empty()) {
        Answered a = std::move(answers.front());
        answers.pop_front();
        const auto it = open.find(a.id);
        if (it == open.end()) continue;  // answered at its deadline already
        Open o = std::move(it->second);
        open.erase(it);
        lock.unlock();
        deliver(o, std::move(a.reverse), std::move(a.forward));
        lock.lock();
        continue;
      }
      if (!open.empty() && open.begin()->second.deadline <= Clock::now()) {
        const std::uint64_t id = open.begin()->first;
        Open o = std::move(open.begin()->second);
        open.erase(open.begin());
        if (const auto w = std::find(waiting.begin(), waiting.end(), id); w != waiting.end()) waiting.erase(w);
        lock.unlock();
        ForwardAnswer late;
        late.why = "no answer in time";
        deliver(o, ReverseAnswer{}, std::move(late));
        lock.lock();
        continue;
      }
      if (open.empty()) {
        dispatchReady.wait(lock);
      } else {
        // A copy: the entry may go while the lock is let go.
        const Clock::time_point until = open.begin()->second.deadline;
        dispatchReady.wait_until(lock, until);
      }
    }
  }
};

pelkora::Result<std::unique_ptr<BlockingLookups>> BlockingLookups::Start(BlockingCalls calls,
                                                                         const BlockingOptions& options) {
  if (!calls.reverse || !calls.forward || options.workers == 0) {
    return pelkora::Error::Make("the lookups need both calls and at least one worker");
  }
  auto state = std::make_unique<State>();
  state->calls = std::move(calls);
  state->deadline = options.deadline;
  state->maxPending = options.maxPending;
  State* raw = state.get();
  try {
    state->dispatcher = std::thread([raw] { raw->dispatch(); });
    for (std::size_t i = 0; i < options.workers; ++i) state->workers.emplace_back([raw] { raw->work(); });
  } catch (const std::system_error& e) {
    // The state's destructor stops and joins those that started.
    return pelkora::Error::Make(std::string("cannot start the resolver's threads: ") + e.what());
  }
  return std::unique_ptr<BlockingLookups>(new BlockingLookups(std::move(state)));
}

BlockingLookups::BlockingLookups(std::unique_ptr<State> state) : state_(std::move(state)) {}
BlockingLookups::~BlockingLookups() = default;

void BlockingLookups::Reverse(const pelkora::Address16& address, Resolver::ReverseDone done) {
  Question q;
  q.reverse = true;
  q.address = address;
  Resolver::ForwardDone none;
  if (!state_->admit(q, done, none)) done(ReverseAnswer{});
}

void BlockingLookups::Forward(std::string name, bool ipv6, Resolver::ForwardDone done) {
  Question q;
  q.reverse = false;
  q.name = std::move(name);
  q.ipv6 = ipv6;
  Resolver::ReverseDone none;
  if (!state_->admit(q, none, done)) {
    ForwardAnswer a;
    a.why = "too many lookups at once";
    done(std::move(a));
  }
}

}  // namespace service::dns
