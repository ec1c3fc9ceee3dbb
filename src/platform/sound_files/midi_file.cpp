// The MIDI file writer: header, one track of delta-timed events, the track length filled in at the end.
#include "platform/sound_files/midi_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "platform/files/files.h"

namespace platform {
namespace {

constexpr std::size_t FLUSH_AT = 64 * 1024;
constexpr std::uint8_t CHANNEL = MIDI_PERCUSSION_CHANNEL - 1;
constexpr std::uint8_t NOTE_ON = 0x90 | CHANNEL, NOTE_OFF = 0x80 | CHANNEL;
constexpr std::uint64_t HEADER_BYTES = 14 + 8;  // MThd and its six bytes, MTrk and its length
constexpr off_t TRACK_LENGTH_AT = 18;
constexpr std::int64_t MAX_DELTA = 0x0FFF'FFFF;  // the largest four-byte variable-length quantity

void put32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// A variable-length quantity: seven bits a byte, the most significant first.
void put_quantity(std::string& out, std::uint64_t value) {
  char bytes[10];
  int n = 0;
  do {
    bytes[n++] = static_cast<char>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (n > 1) out += static_cast<char>(bytes[--n] | 0x80);
  out += bytes[0];
}

}  // namespace

std::int64_t midi_tick(std::int64_t at_ns) { return (at_ns + MIDI_TICK_NS / 2) / MIDI_TICK_NS; }

std::uint64_t MidiFileWriter::minimum_bytes(std::uint64_t notes) { return HEADER_BYTES + 7 + 4 + notes * 8; }

std::string MidiFileWriter::open(int descriptor) {
  fd_ = descriptor;
  buffer_.clear();
  error_.clear();
  last_tick_ = 0;
  track_bytes_ = 0;
  buffer_ += "MThd";
  put32(buffer_, 6);
  buffer_ += std::string("\0\0\0\1", 4);  // format 0, one track
  buffer_ += static_cast<char>(MIDI_TICKS_PER_QUARTER >> 8);
  buffer_ += static_cast<char>(MIDI_TICKS_PER_QUARTER & 0xFF);
  buffer_ += "MTrk";
  put32(buffer_, 0);  // filled in by close
  const std::uint32_t tempo = MIDI_MICROSECONDS_PER_QUARTER;
  event(0, {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(tempo >> 16), static_cast<std::uint8_t>(tempo >> 8),
            static_cast<std::uint8_t>(tempo)});
  return flush();
}

void MidiFileWriter::event(std::int64_t tick, std::initializer_list<std::uint8_t> bytes) {
  const std::size_t before = buffer_.size();
  // A delta time takes at most four bytes: a longer gap is bridged by empty text events.
  while (tick - last_tick_ > MAX_DELTA) {
    put_quantity(buffer_, MAX_DELTA);
    buffer_ += std::string("\xFF\x01\x00", 3);
    last_tick_ += MAX_DELTA;
  }
  put_quantity(buffer_, static_cast<std::uint64_t>(tick - last_tick_));
  last_tick_ = tick;
  for (const std::uint8_t b : bytes) buffer_ += static_cast<char>(b);
  track_bytes_ += buffer_.size() - before;
}

std::string MidiFileWriter::flush() {
  if (error_.empty() && !write_all(fd_, buffer_)) error_ = std::strerror(errno);
  buffer_.clear();
  return error_;
}

std::string MidiFileWriter::note(std::int64_t onset_ns, std::int64_t length_ns, int key) {
  const auto k = static_cast<std::uint8_t>(key & 0x7F);
  event(midi_tick(onset_ns), {NOTE_ON, k, MIDI_VELOCITY});
  event(midi_tick(onset_ns + length_ns), {NOTE_OFF, k, 0});
  if (buffer_.size() >= FLUSH_AT) return flush();
  return error_;
}

std::string MidiFileWriter::close(std::int64_t end_ns) {
  event(std::max(midi_tick(end_ns), last_tick_), {0xFF, 0x2F, 0x00});
  if (!flush().empty()) return error_;
  if (track_bytes_ > 0xFFFF'FFFFull) return "too many notes for one MIDI track";
  std::string length;
  put32(length, static_cast<std::uint32_t>(track_bytes_));
  if (lseek(fd_, TRACK_LENGTH_AT, SEEK_SET) != TRACK_LENGTH_AT || !write_all(fd_, length))
    return std::strerror(errno);
  return {};
}

}  // namespace platform
