// The tone-generator model and the stamping of requests on the timeline.
#include "platform/machine/speaker.h"

namespace platform {

// A request issued right after another one, with no wait between, first takes up the previous
// request's length; a request followed by a wait takes none.
void Speaker::stamp() {
  if (have_last_ && clock_->position_ns() == last_at_) clock_->advance_ns(REQUEST_LENGTH_NS);
  have_last_ = true;
  last_at_ = clock_->position_ns();
  ++requests_;
}

void Speaker::emit() {
  const ToneRequest request{clock_->position_ns(), divisor_, note_off_, note_on_, false};
  note_on_ = note_off_ = 0;
  if (sink_) sink_->submit(request);
}

void Speaker::notes_off() {
  if (sink_) sink_->submit(ToneRequest{clock_->position_ns(), divisor_, 0, 0, true});
}

void Speaker::start_tone(std::uint16_t frequency_hz) {
  stamp();
  if (frequency_hz <= LOWEST_TONE_HZ) return;
  divisor_ = TONE_CLOCK_HZ / frequency_hz;
  emit();
}

void Speaker::stop_tone() {
  stamp();
  divisor_ = 0;
  emit();
}

}  // namespace platform
