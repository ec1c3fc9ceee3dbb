// The live figures, and the times every output reckons with.
#include "platform/engine/live_output.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace platform {
namespace {

enum Unit { COUNT, NS, PPB, FLAG };

// Swaps the unit suffix for the printed one: a field x_ns holding 12500000 prints as "x_ms
// 12.500". The suffix is cut by length alone, so an NS name must end in three such characters and
// a PPB name in four.
void print_field(std::FILE* out, std::string_view name, Unit unit, std::int64_t value) {
  switch (unit) {
    case NS:
      name.remove_suffix(3);
      std::fprintf(out, "%.*s_ms %.3f\n", static_cast<int>(name.size()), name.data(), static_cast<double>(value) / 1e6);
      break;
    case PPB:
      name.remove_suffix(4);
      std::fprintf(out, "%.*s_ppm %.3f\n", static_cast<int>(name.size()), name.data(), static_cast<double>(value) / 1e3);
      break;
    case COUNT:
    case FLAG:
      std::fprintf(out, "%.*s %lld\n", static_cast<int>(name.size()), name.data(), static_cast<long long>(value));
      break;
  }
}

}  // namespace

// Fields are read one after another, so they need not belong to the same instant. The output and
// device names are not filled in here.
LiveStats LiveFigures::snapshot() const {
  LiveStats s;
#define TAMBIX_FIELD(name, unit) s.name = name.get();
  TAMBIX_LIVE_FIELDS(TAMBIX_FIELD)
#undef TAMBIX_FIELD
  return s;
}

void print_live_stats(const LiveStats& stats, std::FILE* out) {
  std::fprintf(out, "output %s\n", stats.output.c_str());
  std::fprintf(out, "device %s\n", stats.device.c_str());
#define TAMBIX_FIELD(name, unit) print_field(out, #name, unit, stats.name);
  TAMBIX_LIVE_FIELDS(TAMBIX_FIELD)
#undef TAMBIX_FIELD
}

// Whichever comes second, the watch or the going, tells the listener: exactly once.
void LiveOutput::watch_gone(GoneListener* listener) {
  // Storing the listener before reading gone_, while went_away does the reverse, means at least
  // one side sees the other; the exchange then lets only one of them take the pointer.
  listener_.store(listener);
  if (listener && gone_.load() && listener_.exchange(nullptr) == listener) listener->output_gone();
}

void LiveOutput::went_away() {
  gone_.store(true);
  if (GoneListener* listener = listener_.exchange(nullptr)) listener->output_gone();
}

std::int64_t frames_to_ns(std::uint64_t frames, int rate) {
  const auto r = static_cast<std::uint64_t>(rate);
  // Whole seconds are split off first because frames * NS_PER_S would overflow 64 bits after some
  // four days at 48000. 72000 frames there give 1 s + 0.5 s.
  return static_cast<std::int64_t>(frames / r) * NS_PER_S + static_cast<std::int64_t>(frames % r * NS_PER_S / r);
}

std::int64_t synth_origin_ns(std::int64_t now_ns) { return now_ns - now_ns % NS_PER_S; }

std::int64_t cycle_lead_ns(std::uint64_t block_frames, int rate, std::int64_t delay_ns) {
  // Whole milliseconds, so that the figure reads as what it is; a microsecond over one is the
  // rounding of the server's times, not more to wait for.
  const std::int64_t lead = std::max<std::int64_t>(0, delay_ns) + frames_to_ns(block_frames, rate) + PROGRAM_SLACK_NS;
  // An excess below 1000 ns is dropped, a larger one rounds up: 12'000'999 gives 12 ms, 12'001'000
  // gives 13 ms. The asked latency is a lower bound.
  return std::max(asked_latency_ns(), (lead + 999'000) / 1'000'000 * 1'000'000);
}

namespace {
std::atomic<bool> sharing{false};
std::atomic<std::int64_t> shared_lead{0};
}  // namespace

void share_leads() { sharing.store(true); }
bool leads_shared() { return sharing.load(std::memory_order_relaxed); }

std::int64_t shared_lead_ns(std::int64_t own_ns) {
  std::int64_t now = shared_lead.load(std::memory_order_relaxed);
  // A failed exchange reloads now, so the loop ends once another thread has stored as much or
  // more; the shared lead never falls.
  while (own_ns > now && !shared_lead.compare_exchange_weak(now, own_ns, std::memory_order_relaxed)) {
  }
  return std::max(now, own_ns);
}

std::int64_t asked_latency_ns() {
  const char* text = std::getenv("TAMBIX_AUDIO_LATENCY_MS");
  if (!text || !*text) return 0;
  char* end = nullptr;
  const long ms = std::strtol(text, &end, 10);
  // Trailing characters ("20ms"), zero and negatives count as not asked.
  if (*end != '\0' || ms <= 0) return 0;
  return std::min<long>(ms, MAX_ASKED_LATENCY_MS) * 1'000'000;
}

}  // namespace platform
