// The ALSA output's audio thread: the device's buffer kept full, the stream looked after.
#include "platform/outputs/alsa/alsa_stream.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace platform {
namespace {

// The device clock's estimate may put the next frame up to this much later than the device's own
// report: frames are rendered this much further ahead than a full buffer holds, so that the buffer,
// not the clock, is the limit.
constexpr std::int64_t CLOCK_MARGIN_NS = 1'000'000;

std::uint32_t frames_to_us(std::uint64_t frames, int rate) {
  return static_cast<std::uint32_t>((frames * 1'000'000 + static_cast<std::uint64_t>(rate) - 1) /
                                    static_cast<std::uint64_t>(rate));
}

}  // namespace

AlsaStream::AlsaStream(PcmDevice& device, std::int64_t asked_lead_ns)
    : device_(device),
      asked_lead_ns_(asked_lead_ns),
      // Half of an asked lead is the device's buffer (the margin against a stalled audio thread),
      // the rest the program's (against a program thread woken late).
      asked_buffer_us_(std::max<std::uint32_t>(BUFFER_US, static_cast<std::uint32_t>(asked_lead_ns / 2 / 1000))),
      buffer_us_(asked_buffer_us_),
      period_us_(asked_buffer_us_ / (BUFFER_US / PERIOD_US)) {}

bool AlsaStream::open() {
  if (!open_device()) return false;
  // Counted from a whole second, every request keeps the place within its sample that an offline
  // render from a whole second gives it: the same requests, the same samples.
  engine_ = std::make_unique<LiveEngine>(setup_.rate, 0, 0, synth_origin_ns(device_.now()));
  apply_setup();
  return true;
}

bool AlsaStream::open_device() {
  PcmSetup setup;
  const std::int64_t asked = device_.now();
  if (!device_.open(buffer_us_, period_us_, setup)) return false;
  open_ns_ = std::max(open_ns_, device_.now() - asked);
  if (engine_ && setup.rate != engine_->sample_rate()) {
    device_.close();
    return false;
  }
  setup_ = setup;
  open_ = true;
  return true;
}

void AlsaStream::apply_setup() {
  LiveFigures& f = figures();
  f.float_samples.set(setup_.float_samples ? 1 : 0);
  f.period_frames.set(setup_.period);
  f.buffer_frames.set(setup_.buffer);
  chunk_frames_ = static_cast<std::size_t>(static_cast<std::int64_t>(setup_.rate) * CHUNK_NS / NS_PER_S);
  // Allocated only when the device opens, never while it plays.
  if (block_.size() < setup_.buffer) block_.assign(setup_.buffer, 0.0f);
  take_count_ = take_next_ = 0;
  block_frames_ = setup_.period;
  update_lead();
}

void AlsaStream::update_lead() {
  std::int64_t needed = frames_to_ns(setup_.buffer + static_cast<std::uint64_t>(extra_max_), setup_.rate) + CLOCK_MARGIN_NS;
  // A device that cannot pause is opened anew for the first sound after a silence. The buffer it
  // is given then is filled before the stream's first report says when it plays: that sound
  // comes after both, so that it is placed by the report.
  if (!setup_.can_pause)
    needed = std::max(needed, open_ns_ + frames_to_ns(setup_.buffer, setup_.rate) + CLOCK_MARGIN_NS);
  // Whole milliseconds, so that the figure reads as what it is.
  const std::int64_t wanted = (needed + PROGRAM_SLACK_NS + 999'999) / 1'000'000 * 1'000'000;
  const std::int64_t lead = std::max(asked_lead_ns_, wanted);
  if (lead <= engine_->lead_ns()) return;
  engine_->set_lead(lead);
  engine_->set_ahead(lead - PROGRAM_SLACK_NS);
}

bool AlsaStream::start(std::int64_t now) {
  LiveFigures& f = figures();
  if (!open_) {
    // Closed for want of sound (a device that cannot pause): opened as it was, with the same lead.
    if (!open_device()) {
      f.device_errors.add();
      return false;
    }
    apply_setup();
    now = device_.now();
  }
  // A paused stream plays on from where it stopped, its clock unchanged but for the pause.
  bool resumed = false;
  if (paused_) {
    paused_ = false;
    resumed = device_.pause(false) == 0;
    if (resumed)
      engine_->resume(now, now - paused_at_);
    else
      device_.drop();
  }
  if (!resumed) {
    if (device_.prepare() < 0) {
      f.device_errors.add();
      return false;
    }
    engine_->restart(now);
    written_ = 0;
    fill_after_write_ = 0;
  }
  running_ = true;
  woke_on_device_ = false;
  take_count_ = take_next_ = 0;
  started_at_ = now;
  last_extra_ = 0;
  f.running.set(1);
  f.stream_starts.add();
  return true;
}

void AlsaStream::stop_stream() {
  device_.drop();
  paused_ = false;
  unwritten_from_ = unwritten_to_ = 0;
  running_ = false;
  figures().running.set(0);
}

// Nothing to play: pause (a sound server keeps the stream's clock). A device that cannot pause is
// closed, since a plugin's own thread may go on waking for a stopped stream (ALSA's jack PCM
// does); it opens again at the next sound.
void AlsaStream::go_idle(std::int64_t now) {
  if (setup_.can_pause && unwritten_from_ == unwritten_to_ && device_.pause(true) == 0) {
    paused_ = true;
    paused_at_ = now;
    running_ = false;
    figures().running.set(0);
  } else {
    stop_stream();
    if (!setup_.can_pause) {
      device_.close();
      open_ = false;
    }
  }
  figures().idle_stops.add();
}

void AlsaStream::finish() {
  if (open_ && (running_ || paused_)) device_.drop();
  running_ = paused_ = false;
}

void AlsaStream::grow(std::uint32_t frames, std::int64_t now) {
  figures().buffer_grows.add();
  stop_stream();
  device_.close();
  open_ = false;
  buffer_us_ = std::max(buffer_us_, frames_to_us(frames, setup_.rate));
  start(now);
}

// After a failed call: an underrun or a suspend prepares the stream again (what was rendered and
// not yet written plays when it restarts). Any other error is taken for a passing one (a sound
// server's stream that is still being set up answers so) and the call is tried again shortly; only
// when errors go on for ERROR_GRACE_NS is the stream stopped and started anew. False when the
// stream is not ready now.
bool AlsaStream::recover(int err) {
  LiveFigures& f = figures();
  const std::int64_t now = device_.now();
  if (err == -EPIPE || err == -ESTRPIPE) {
    failing_since_ = 0;
    if (err == -EPIPE) {
      f.underruns.add();
      // Within a period of when a full buffer would have played out, the thread waiting on the
      // device all the while: the device took more at once than the buffer held, and will again.
      const std::int64_t full = static_cast<std::int64_t>(setup_.buffer - setup_.period);
      const bool overtaken =
          fill_after_write_ >= full &&
          now - filled_at_ < frames_to_ns(static_cast<std::uint64_t>(fill_after_write_) + setup_.period, setup_.rate);
      overtaken_ = overtaken ? overtaken_ + 1 : 0;
      if (overtaken_ >= OVERTAKEN_UNDERRUNS) {
        grow(2 * setup_.buffer, now);
        return false;
      }
    }
    if (device_.recover(err) == 0 && start(now)) return true;
    stop_stream();
    return false;
  }
  f.device_errors.add();
  f.device_last_error.set(err);
  if (failing_since_ == 0) failing_since_ = now;
  if (now - failing_since_ > ERROR_GRACE_NS) {
    failing_since_ = 0;
    stop_stream();
  } else {
    device_.wait_until(now + ERROR_RETRY_NS);
  }
  return false;
}

bool AlsaStream::flush() {
  device_full_ = false;
  while (unwritten_from_ < unwritten_to_) {
    const std::int64_t n = device_.write(block_.data() + unwritten_from_, unwritten_to_ - unwritten_from_);
    if (n > 0) {
      unwritten_from_ += static_cast<std::size_t>(n);
      written_ += static_cast<std::uint64_t>(n);
      fill_after_write_ += n;
      figures().frames_written.add(n);
      continue;
    }
    if (n == -EAGAIN || n == 0) {
      device_full_ = true;  // kept for the next wake: never thrown away
      return false;
    }
    if (!recover(static_cast<int>(n))) return false;
  }
  unwritten_from_ = unwritten_to_ = 0;
  return true;
}

bool AlsaStream::observe(std::int64_t now, std::int64_t avail, std::int64_t delay, DeviceTime& time) {
  const std::int64_t buffer = setup_.buffer;
  const std::int64_t fill = std::clamp<std::int64_t>(buffer - avail, 0, buffer);
  fill_after_write_ = fill;
  filled_at_ = now;
  // A device that takes everything at once (a file) reports no delay; a real one only at an underrun.
  if (delay <= 0 || !device_.playing()) return true;
  // A delay of just what the buffer holds, once the device has taken frames, is the device's own
  // position rather than a server's estimate.
  time = DeviceTime::delay(delay, delay == fill && written_ > static_cast<std::uint64_t>(fill));
  // What the device holds beyond its buffer (a sound server's own queue): the lead covers it. A
  // server's first reports after a start or a resume may still be off, and so may one alone.
  if (now - started_at_ >= LiveEngine::START_SETTLE_NS) {
    const std::int64_t extra = std::min(delay - fill, last_extra_);
    last_extra_ = delay - fill;
    if (extra > extra_max_ && frames_to_ns(static_cast<std::uint64_t>(extra), setup_.rate) <= MAX_EXTRA_NS) {
      extra_max_ = extra;
      update_lead();
    }
  }
  // The room a device wake finds is what the device took since the buffer was full: its block,
  // at the least of a few wakes (a late wake finds more).
  if (woke_on_device_ && avail >= static_cast<std::int64_t>(setup_.period)) {
    overtaken_ = 0;
    last_take_at_ = now;
    takes_[take_next_] = avail;
    take_next_ = (take_next_ + 1) % BLOCK_WAKES;
    take_count_ = std::min(take_count_ + 1, BLOCK_WAKES);
    if (take_count_ == BLOCK_WAKES) {
      const std::int64_t taken = *std::min_element(takes_, takes_ + BLOCK_WAKES);
      block_frames_ = static_cast<std::uint64_t>(taken);
      figures().device_block_frames.set(taken);
      // A block that leaves less than a period of the buffer: it gets a buffer that holds the
      // block and, beyond it, what was asked for. The report still goes to the clock, whose rate
      // holds for the new stream.
      if (taken > buffer - static_cast<std::int64_t>(setup_.period)) {
        engine_->report(now, time);
        const std::uint64_t asked = static_cast<std::uint64_t>(asked_buffer_us_) * static_cast<std::uint64_t>(setup_.rate) / 1'000'000;
        grow(static_cast<std::uint32_t>(static_cast<std::uint64_t>(taken) + asked), now);
        return false;
      }
    }
  }
  return true;
}

std::int64_t AlsaStream::next_take(std::int64_t now) const {
  const std::int64_t period = frames_to_ns(setup_.period, setup_.rate);
  const std::int64_t block = frames_to_ns(block_frames_, setup_.rate);
  if (block > period && last_take_at_ + block > now) return std::min(last_take_at_ + block, now + block);
  return now + period;
}

void AlsaStream::wait_for_room(std::int64_t now) {
  woke_on_device_ = true;
  device_.wait_device(now + DEVICE_WAIT_LIMIT_NS);
}

void AlsaStream::step() {
  if (!running_) {
    if (!engine_->has_requests()) {
      device_.sleep_until_woken();
      return;
    }
    if (!start(device_.now())) {
      engine_->discard_requests();
      device_.wait_until(device_.now() + RETRY_NS);
      engine_->discard_requests();
    }
    return;
  }
  LiveFigures& f = figures();
  f.wakes.add();
  if (!flush()) {
    if (running_ && device_full_) wait_for_room(device_.now());
    return;
  }
  const std::int64_t now = device_.now();
  std::int64_t avail = 0, delay = 0;
  if (const int err = device_.avail_delay(avail, delay); err < 0) {
    recover(err);
    return;
  }
  failing_since_ = 0;
  // A wake on the device that finds no room: its poll means nothing (a plugin may be ready all
  // the time). The device takes its next frames no sooner than its next period, or its next block
  // when it takes them in blocks: the thread sleeps until then instead of asking again at once.
  const bool no_room = woke_on_device_ && avail < static_cast<std::int64_t>(setup_.period);
  DeviceTime time;
  if (!observe(now, avail, delay, time)) return;  // opened anew
  woke_on_device_ = false;

  const std::size_t room = static_cast<std::size_t>(std::clamp<std::int64_t>(avail, 0, setup_.buffer));
  const std::size_t rendered = engine_->process(block_.data(), room, now, time);
  if (rendered > 0) {
    unwritten_from_ = 0;
    unwritten_to_ = rendered;
    flush();
  }
  if (!running_) return;

  if (engine_->idle()) {
    go_idle(now);
    return;
  }
  // The device is the limit when less than a period is left free (its poll wakes the thread
  // only once a period is): wait for it to take more. Otherwise the clock is.
  const bool device_limits = room - rendered < setup_.period;
  if (engine_->waiting_for_program())
    device_.wait_until(now + PROGRAM_WAIT_NS);
  else if (device_limits && no_room)
    device_.wait_until(next_take(now));
  else if (device_limits)
    wait_for_room(now);
  else
    device_.wait_until(engine_->due_at(chunk_frames_));
}

}  // namespace platform
