// The live output's core: placing voices on device frames, and rendering what the device asks for.
#include "platform/engine/live_engine.h"

#include <algorithm>
#include <cmath>

#include "platform/machine/midi_note.h"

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

std::size_t LiveEngine::process(float* out, std::size_t frames, std::int64_t now_ns, const DeviceTime& time,
                                MidiBlock* midi) {
  if (midi) midi->clear();
  if (leads_shared()) {
    const std::int64_t shared = shared_lead_ns(lead_ns_);
    if (shared > lead_ns_) set_lead(shared);
  }
  report(now_ns, time);
  if (time.source == DeviceTime::CYCLE) return render(out, frames, now_ns, true, midi);
  const std::size_t due_frames = due(now_ns, frames);
  return due_frames > 0 ? render(out, due_frames, now_ns, false, midi) : 0;
}

void LiveEngine::place_midi(double at, const ToneRequest& request) {
  // The first frame the request changes: a frame at the very time of an edge still has the level
  // before it.
  const auto frame = static_cast<std::uint64_t>(std::max(0.0, std::floor(at) + 1));
  // What waits past this frame is the previous voice's end: it comes forward, in order.
  for (std::size_t i = midi_count_; i > 0; --i) {
    PlacedMidi& placed = midi_[(midi_head_ + i - 1) % MIDI_CAPACITY];
    if (placed.frame <= frame) break;
    placed.frame = frame;
  }
  auto add = [&](std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    if (midi_count_ == MIDI_CAPACITY) {
      figures_.midi_dropped.add();
      return;
    }
    midi_[(midi_head_ + midi_count_) % MIDI_CAPACITY] = {frame, {0, 3, {status, data1, data2}}};
    ++midi_count_;
  };
  if (request.note_off != 0) add(MIDI_NOTE_OFF, request.note_off & 0x7F, 0);
  if (request.note_on != 0) add(MIDI_NOTE_ON, request.note_on & 0x7F, MIDI_VELOCITY);
  if (request.all_notes_off) add(MIDI_CONTROL, MIDI_ALL_NOTES_OFF, 0);
}

void LiveEngine::send_midi(std::uint64_t first, std::uint64_t end, MidiBlock* midi) {
  while (midi_count_ > 0) {
    const PlacedMidi& placed = midi_[midi_head_];
    if (placed.frame >= end) break;
    MidiEvent event = placed.event;
    const std::uint8_t status = event.bytes[0], key = event.bytes[1];
    // A note off of a note never sent (its voice was dropped) is not sent either.
    const bool sent_on = status != MIDI_NOTE_OFF || keys_on_[key];
    if (midi && sent_on) {
      // One left over from a full block goes out first in the next.
      event.frame = placed.frame > first ? static_cast<std::uint32_t>(placed.frame - first) : 0;
      if (!midi->push(event)) break;
      if (placed.frame < first) figures_.midi_late.add();
      figures_.midi_events.add();
      if (status == MIDI_NOTE_ON) keys_on_[key] = true;
      if (status == MIDI_NOTE_OFF) keys_on_[key] = false;
      if (status == MIDI_CONTROL) keys_on_ = {};
    }
    midi_head_ = (midi_head_ + 1) % MIDI_CAPACITY;
    --midi_count_;
  }
}

void LiveEngine::end_notes(MidiBlock& midi, std::uint32_t frame) {
  midi_count_ = 0;
  const MidiEvent* last = midi.size() > 0 ? midi.end() - 1 : nullptr;
  if (last && last->frame > frame) frame = last->frame;
  for (std::size_t key = 0; key < keys_on_.size(); ++key)
    if (keys_on_[key] && midi.push({frame, 3, {MIDI_NOTE_OFF, static_cast<std::uint8_t>(key), 0}})) {
      keys_on_[key] = false;
      figures_.midi_events.add();
    }
  if (midi.push({frame, 3, {MIDI_CONTROL, MIDI_ALL_NOTES_OFF, 0}})) {
    keys_on_ = {};
    figures_.midi_events.add();
  }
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

bool LiveEngine::idle() const { return silent_run_ >= idle_frames_ && ring_.size() == 0 && midi_count_ == 0; }

// Moves the requests that fall before end_frame from the ring into the synthesiser.
void LiveEngine::place_requests(double end_frame) {
  const auto next = static_cast<double>(synth_.frames_rendered());
  const double stale_frames = static_cast<double>(STALE_NS) / clock_.ns_per_frame();
  // Room for a request's MIDI, at most three messages.
  while (synth_.pending() < Synth::PENDING_CAPACITY && midi_count_ + 3 <= MIDI_CAPACITY) {
    const ToneRequest* request = ring_.front();
    if (!request) break;
    if (skipping_) {
      skipping_ = request->divisor != 0;
      // The notes of a dropped voice are dropped with it; a stop of playback still goes out.
      if (skipping_ || !request->all_notes_off) {
        ring_.pop();
        continue;
      }
    }
    const double nominal = synth_.samples_at(request->at_ns);
    // MIDI that changes no tone (a stop while silent, All Notes Off) goes out under the last
    // voice's shift, or before any voice where a voice would go. Waiting among the MIDI, however
    // far on, it holds no voice after it back.
    auto place_midi_alone = [&] {
      const double shifted = last_place_ > 0 ? nominal + shift_
                                             : clock_.frame_heard_at(static_cast<double>(request->at_ns + lead_ns_));
      place_midi(std::max(shifted, next), *request);
      ring_.pop();
    };
    if (request->all_notes_off) {
      place_midi_alone();
      continue;
    }
    if (!voice_open_) {
      // A stop while silent changes nothing; dropping it keeps the next voice free to move.
      if (request->divisor == 0) {
        if (request->carries_midi())
          place_midi_alone();
        else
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
    if (request->carries_midi()) place_midi(last_place_, *request);
    voice_open_ = request->divisor != 0;
    ring_.pop();
  }
}

std::size_t LiveEngine::render(float* out, std::size_t frames, std::int64_t now_ns, bool all, MidiBlock* midi) {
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
  send_midi(next, next + frames, midi);
  figures_.frames_rendered.set(static_cast<std::int64_t>(synth_.frames_rendered()));
  if (!voice_open_ && synth_.silent())
    silent_run_ += frames;
  else
    silent_run_ = 0;
  return frames;
}

}  // namespace platform
