// Wrong tokens, counted by the address they come from: a few are free, as a
// person mistypes; after them each one shuts the address out a little longer,
// so that guessing takes for ever without a thread of the server waiting on
// anyone. Any thread may ask.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace logpi::viewer {

class TokenFailures {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFree = 5;             // wrong tokens before the first wait
    static constexpr int kLongestWait = 30;     // seconds
    static constexpr int kQuietSeconds = 60;    // without a wrong token: the burst is over
    static constexpr size_t kAddresses = 4096;  // remembered at most

    // `say` hears one line when a burst from an address starts to be
    // refused; standard error when empty.
    explicit TokenFailures(std::function<void(const std::string&)> say = {});

    // How many seconds `address` is still shut out; 0 when its token may be judged.
    int SecondsShut(const std::string& address, Clock::time_point now);
    // A wrong token from `address`.
    void Failed(const std::string& address, Clock::time_point now);

  private:
    struct Burst {
        int failures = 0;
        Clock::time_point last;
        Clock::time_point shutUntil;
    };

    std::function<void(const std::string&)> say_;
    std::mutex mutex_;
    std::map<std::string, Burst> bursts_;
};

}  // namespace logpi::viewer
