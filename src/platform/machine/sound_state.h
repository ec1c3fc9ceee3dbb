// What the screens may say of the sound output: whoever holds the output sets it, a screen that
// shows it reads it. The program thread only.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace platform {

struct SoundLine {
  bool missing = false;  // there is no sound, and silence was not asked for
  std::string text;      // one short line: why it is missing, or how it came back; or empty
  bool operator==(const SoundLine&) const = default;
};

class SoundState {
 public:
  const SoundLine& line() const { return line_; }
  // A change is told to the watcher.
  void set(SoundLine line) {
    if (line == line_) return;
    line_ = std::move(line);
    if (watcher_) watcher_();
  }
  // The screen that shows the line while it waits for a key, or nullptr.
  void watch(std::function<void()> watcher) { watcher_ = std::move(watcher); }

 private:
  SoundLine line_;
  std::function<void()> watcher_;
};

}  // namespace platform
