// When the speaker's thread sets each request, on a made-up clock: a wake late by a stall (a stopped
// process, a debugger, a paused host) shifts the rest of the voice, where a merely late wake leaves
// it in place.
#include "platform/outputs/speaker/speaker_placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/engine/live_output.h"
#include "sound/voices.h"
#include "support/test_machine.h"

namespace {

using platform::SpeakerPlacement;
using platform::ToneRequest;

constexpr std::int64_t MS = 1'000'000;
constexpr std::int64_t LEAD = 10 * MS;

// The requests of one voice on the test machine, from `start` on the timeline.
std::vector<ToneRequest> voice_requests(std::int16_t n, std::int64_t start) {
  test::TestMachine m;
  sound::play_voice(n);
  std::vector<ToneRequest> requests = m.sink.requests;
  for (auto& r : requests) r.at_ns += start;
  return requests;
}

// The thread's round on a made-up clock from `now`: each request slept to (never woken early), the
// wake for request `late_at` coming `late` after its time. The times the requests were set.
std::vector<std::int64_t> set_times(SpeakerPlacement& placement, const std::vector<ToneRequest>& requests,
                                    std::int64_t& now, std::size_t late_at, std::int64_t late,
                                    platform::LiveFigures& figures) {
  std::vector<std::int64_t> times;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    now = std::max(now, placement.due(requests[i], now, figures));
    if (i == late_at) now += late;
    placement.woke(now, requests[i].divisor, figures);
    times.push_back(now);
  }
  return times;
}

TEST(SpeakerPlacement, AStallShiftsTheRestOfTheVoiceALateWakeDoesNot) {
  struct Case {
    const char* what;
    std::int16_t voice;
    std::size_t late_at;
    std::int64_t late;
    bool shifted;
  };
  const Case cases[] = {
      {"Ctrl+Z in the Drip's sweep", 2, 700, 5000 * MS, true},
      {"a host stall in the Snare's noise", 8, 300, 25 * MS, true},
      {"stopped before the Claves' first tone", 5, 0, 2000 * MS, true},
      {"stopped in the Kick's steps", 10, 6, 100 * MS, true},
      {"a busy machine's late wake in the Drip", 2, 700, 3 * MS, false},
      {"as late as a stall may be without being one", 2, 700, SpeakerPlacement::STALL_NS, false},
  };
  // A lambda per case, so that a failed assertion ends only its own case.
  const auto check = [](const Case& c) {
    SpeakerPlacement placement(LEAD);
    platform::LiveFigures figures;
    std::int64_t now = 0;
    const auto requests = voice_requests(c.voice, 0);
    const auto times = set_times(placement, requests, now, c.late_at, c.late, figures);
    // Up to the late wake, every request at its place plus the lead.
    for (std::size_t i = 0; i < c.late_at; ++i) ASSERT_EQ(times[i], requests[i].at_ns + LEAD) << i;
    const std::int64_t woke = requests[c.late_at].at_ns + LEAD + c.late;
    EXPECT_EQ(times[c.late_at], woke);
    for (std::size_t i = c.late_at + 1; i < requests.size(); ++i) {
      if (c.shifted) {
        // The rest keeps its spacing from the wake on: it resumes in time.
        ASSERT_EQ(times[i] - woke, requests[i].at_ns - requests[c.late_at].at_ns) << i;
      } else {
        // The tones that fell due meanwhile pass at once; from there the voice is at its place.
        ASSERT_EQ(times[i], std::max(woke, requests[i].at_ns + LEAD)) << i;
      }
    }
    EXPECT_EQ(figures.skips.get(), c.shifted ? 1 : 0);
    EXPECT_EQ(figures.late_voices.get(), 0);

    // The next voice, due after the present, is at its own place: the silence took the shift back.
    const std::int64_t next_start = now + 5 * MS;
    const auto next = voice_requests(5, next_start);
    const auto next_times = set_times(placement, next, now, next.size(), 0, figures);
    for (std::size_t i = 0; i < next.size(); ++i) EXPECT_EQ(next_times[i], next[i].at_ns + LEAD) << i;
    EXPECT_EQ(figures.skips.get(), c.shifted ? 1 : 0);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    check(c);
  }
}

}  // namespace
