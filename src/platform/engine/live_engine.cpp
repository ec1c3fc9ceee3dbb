// The live output's core: placing voices on device frames, and rendering what the device asks for.
#include "platform/engine/live_engine.h"

#include <algorithm>
#include <cmath>

namespace platform {

LiveEngine::LiveEngine(int sample_rate, std::int64_t ahead_ns, std::int64_t lead_ns, std::int64_t origin_ns)
    : origin_ns_(origin_ns),
      synth_(sample_rate, origin_ns),
      clock_(sample_rate),
      ahead_ns_(ahead_ns),
      lead_ns_(lead_ns),
      idle_frames_(static_cast<std::uint64_t>(IDLE_NS / 1'000'000) * static_cast<std::uint64_t>(sample_rate) / 1000) {
  figures_.sample_rate.set(sample_rate);
  figures_.ahead_ns.set(ahead_ns);
  figures_.lead_ns.set(lead_ns);
  figures_.origin_ns.set(origin_ns);
}

void LiveEngine::set_lead(std::int64_t lead_ns) {
  lead_ns_ = lead_ns;
  figures_.lead_ns.set(lead_ns);
}

void LiveEngine::follow_block(std::size_t frames, std::int64_t delay_ns) {
  const std::int64_t needed = cycle_lead_ns(frames, sample_rate(), delay_ns);
  if (block_frames_ == 0) {
    // Nothing is placed before the first cycle: its lead is the session's.
    set_lead(needed);
  } else if (frames != block_frames_) {
    block_cycles_ = BLOCK_CHANGE_CYCLES;
  }
  block_frames_ = frames;
  if (block_cycles_ == 0) return;
  --block_cycles_;
  if (needed <= lead_ns_) return;
  set_lead(needed);
  figures_.lead_raises.add();
}

void LiveEngine::set_ahead(std::int64_t ahead_ns) {
  ahead_ns_ = ahead_ns;
  figures_.ahead_ns.set(ahead_ns);
}

std::size_t LiveEngine::process(float* out, std::size_t frames, std::int64_t now_ns, const DeviceTime& time) {
  report(now_ns, time);
  if (time.source == DeviceTime::CYCLE) return render(out, frames, now_ns, true);
  const std::size_t due_frames = due(now_ns, frames);
  return due_frames > 0 ? render(out, due_frames, now_ns, false) : 0;
}

void LiveEngine::report(std::int64_t now_ns, const DeviceTime& time) {
  // A device that takes everything at once (a file) reports no delay; a real one only at an underrun.
  if (time.source == DeviceTime::NONE || (time.source == DeviceTime::DELAY && time.delay_frames <= 0)) return;
  if (time.source == DeviceTime::CYCLE)
    follow_cycle(time.heard_ns, time.anew);
  else
    follow_delay(now_ns, time.delay_frames, time.position);
  figures_.delay_reports.add();
  figures_.clock_jumps.set(static_cast<std::int64_t>(clock_.jumps()));
  figures_.device_rate_error_ppb.set(std::llround(clock_.rate_error_ppm() * 1e3));
  // A server's cycle times are exact: only a device's reports scatter.
  if (time.source == DeviceTime::DELAY) figures_.report_spread_ns.set(std::llround(clock_.report_spread_ns()));
}

void LiveEngine::follow_cycle(std::int64_t heard_ns, bool anew) {
  const std::uint64_t next = synth_.frames_rendered();
  if (!clock_.anchored() || anew)
    clock_.anchor(next, static_cast<double>(heard_ns));
  else
    clock_.observe(next, static_cast<double>(heard_ns));
}

void LiveEngine::submit(const ToneRequest& request) {
  if (!ring_.try_push(request)) figures_.ring_overflows.add();
}

void LiveEngine::restart(std::int64_t now_ns) {
  started_ns_ = now_ns;
  resumed_ = false;
  start_frame_ = synth_.frames_rendered();
  start_measured_ = false;
  clock_.anchor(start_frame_, static_cast<double>(now_ns) + start_latency_ns_);
}

void LiveEngine::resume(std::int64_t now_ns, std::int64_t paused_ns) {
  clock_.shift(static_cast<double>(paused_ns));
  started_ns_ = now_ns;
  resumed_ = true;
  resume_reports_ = 0;
}

void LiveEngine::follow_delay(std::int64_t now_ns, std::int64_t delay_frames, bool position) {
  const double heard = static_cast<double>(now_ns) + static_cast<double>(delay_frames) * clock_.ns_per_frame();
  if (resumed_) {
    if (now_ns - started_ns_ < RESUME_SETTLE_NS) return;
    // A report may still give the position from before the pause, until the server's own timing
    // arrives: the phase is taken once two reports in a row agree.
    const bool agrees = resume_reports_ > 0 &&
                        std::abs(heard - clock_.heard_at(static_cast<double>(synth_.frames_rendered()))) <= RESUME_AGREE_NS;
    clock_.anchor(synth_.frames_rendered(), heard);
    ++resume_reports_;
    if (agrees) resumed_ = false;
    return;
  }
  if (!position && now_ns - started_ns_ < START_SETTLE_NS) return;
  if (start_measured_) {
    clock_.observe(synth_.frames_rendered(), heard);
    return;
  }
  // The first report of a stream gives its phase outright, and how long it took to start; the loop
  // follows from there. The start is kept within what rendering ahead allows, so that a disturbed one
  // cannot starve the next.
  clock_.anchor(synth_.frames_rendered(), heard);
  start_measured_ = true;
  start_latency_ns_ = std::clamp(clock_.heard_at(static_cast<double>(start_frame_)) - static_cast<double>(started_ns_),
                                 0.0, static_cast<double>(MAX_START_LATENCY_NS));
  figures_.start_latency_ns.set(std::llround(start_latency_ns_));
}

std::size_t LiveEngine::due(std::int64_t now_ns, std::size_t max_frames) {
  const auto next = static_cast<double>(synth_.frames_rendered());
  const auto now = static_cast<double>(now_ns);
  // No two reports agreed in time: go on with the clock as the last one left it (as it was before
  // the pause, when none came).
  if (resumed_ && now_ns - started_ns_ > START_SETTLE_NS) resumed_ = false;
  if (!clock_.anchored()) {
    restart(now_ns);
  } else if (clock_.heard_at(next) < now - static_cast<double>(UNFED_NS)) {
    // The frames that should be playing now were never written: go on from the present.
    figures_.skips.add();
    clock_.anchor(synth_.frames_rendered(), now);
  }
  const double last = clock_.frame_heard_at(now + static_cast<double>(ahead_now_ns()));
  if (last <= next) return 0;
  return static_cast<std::size_t>(std::min(std::floor(last - next), static_cast<double>(max_frames)));
}

std::int64_t LiveEngine::due_at(std::size_t frames) const {
  const double frame = static_cast<double>(synth_.frames_rendered() + frames);
  const std::int64_t at = static_cast<std::int64_t>(std::ceil(clock_.heard_at(frame))) - ahead_now_ns();
  return at;
}

bool LiveEngine::idle() const { return silent_run_ >= idle_frames_ && ring_.size() == 0; }

// Moves the requests that fall before end_frame from the ring into the synthesiser.
void LiveEngine::place_requests(double end_frame) {
  const auto next = static_cast<double>(synth_.frames_rendered());
  const double stale_frames = static_cast<double>(STALE_NS) / clock_.ns_per_frame();
  while (synth_.pending() < Synth::PENDING_CAPACITY) {
    const ToneRequest* request = ring_.front();
    if (!request) break;
    if (skipping_) {
      skipping_ = request->divisor != 0;
      ring_.pop();
      continue;
    }
    const double nominal = synth_.samples_at(request->at_ns);
    if (!voice_open_) {
      // A stop while silent changes nothing; dropping it keeps the next voice free to move.
      if (request->divisor == 0) {
        ring_.pop();
        continue;
      }
      const double target = clock_.frame_heard_at(static_cast<double>(request->at_ns + lead_ns_));
      if (target < next - stale_frames) {
        figures_.stale_voices.add();
        skipping_ = true;
        ring_.pop();
        continue;
      }
      const double earliest = std::max(next, last_place_);
      double shift = std::round(target - nominal);
      if (nominal + shift < earliest) shift = std::ceil(earliest - nominal);
      if (nominal + shift >= end_frame) break;
      const double late = nominal + shift - target;
      const auto late_ns = static_cast<std::int64_t>(std::lround(late * clock_.ns_per_frame()));
      figures_.heard_lead_ns.set(lead_ns_ + late_ns);
      if (late > 0.5) {
        figures_.late_voices.add();
        figures_.late_max_ns.raise_to(late_ns);
      }
      figures_.voices_placed.add();
      shift_ = shift;
    } else if (nominal + shift_ >= end_frame) {
      break;
    }
    last_place_ = nominal + shift_;
    synth_.push_at(last_place_, request->divisor);
    voice_open_ = request->divisor != 0;
    ring_.pop();
  }
}

std::size_t LiveEngine::render(float* out, std::size_t frames, std::int64_t now_ns, bool all) {
  // Read before the ring: every request stamped before this is already in it.
  const std::int64_t settled = settled_.load(std::memory_order_acquire);
  const std::uint64_t next = synth_.frames_rendered();
  place_requests(static_cast<double>(next + frames));

  waiting_for_program_ = false;
  if (settled != last_settled_) {
    last_settled_ = settled;
    silent_run_ = 0;
  }
  if (voice_open_) {
    // Frames before the settled position under this voice's shift can no longer change.
    const double known = settled == INT64_MIN ? 0 : std::ceil(synth_.samples_at(settled) + shift_);
    const double safe = std::max(0.0, known - static_cast<double>(next));
    if (safe < static_cast<double>(frames)) {
      const double emergency = clock_.frame_heard_at(static_cast<double>(now_ns + EMERGENCY_NS)) - static_cast<double>(next);
      const double allowed = all ? static_cast<double>(frames) : std::max(safe, std::floor(emergency));
      const auto limited = static_cast<std::size_t>(std::clamp(allowed, 0.0, static_cast<double>(frames)));
      if (limited > safe) figures_.unknown_frames.add(static_cast<std::int64_t>(limited) - static_cast<std::int64_t>(safe));
      waiting_for_program_ = limited < frames;
      frames = limited;
    }
  }
  synth_.render(out, frames);
  figures_.frames_rendered.set(static_cast<std::int64_t>(synth_.frames_rendered()));
  if (!voice_open_ && synth_.silent())
    silent_run_ += frames;
  else
    silent_run_ = 0;
  return frames;
}

}  // namespace platform
