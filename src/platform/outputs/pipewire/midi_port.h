// The PipeWire output's MIDI port: a node of its own (tambix-midi, port midi_out) holding the
// graph's 8-bit raw MIDI output, and the links the output makes itself, watching the registry.
//
// Beside the audio stream the node has an audio input, `sync`, that the stream's own audio port is
// linked to while anything listens to the MIDI port: the graph then runs the MIDI node after the
// stream in every cycle, so the stream's MIDI goes out in the cycle its audio does. (Unlinked, the
// graph runs the two in either order, and a node joining the cycle first ran before the stream.)
// Unconnected, the node is never run. TAMBIX_MIDI_CONNECT's ports (a POSIX extended regular
// expression, as JACK's port patterns, matched against "node:port" and the port's alias) are
// linked to as they appear, a server's new ones after a restart included; so are the inputs it
// was linked to (by hand too) when its server went away.
#pragma once

#include <pipewire/pipewire.h>
#include <regex.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/engine/midi_block.h"

namespace platform {

class PipewireMidiPort {
 public:
  // One cycle of the graph as the MIDI node runs in it.
  struct Cycle {
    std::int64_t nsec = 0;        // the graph's time of the cycle
    std::uint64_t position = 0;   // the graph's position, in frames
    std::uint32_t frames = 0;     // the cycle's block
    std::uint32_t rate = 0;       // frames per second
    bool first = false;           // it follows no cycle this node ran in
  };
  // The graph's thread: the messages of this cycle, at their frames, into out.
  using Fill = void (*)(void* owner, const Cycle& cycle, MidiBlock& out);
  // The loop's thread: the node is in the graph (ready), or it failed (why).
  using Told = void (*)(void* owner, bool failed, const char* why);

  // Loop thread, under the loop's lock, as for everything below but listened() and the callbacks.
  PipewireMidiPort(pw_core* core, bool beside_audio, const std::string& connect, Fill fill, Told told,
                   void* owner);
  ~PipewireMidiPort();
  PipewireMidiPort(const PipewireMidiPort&) = delete;
  PipewireMidiPort& operator=(const PipewireMidiPort&) = delete;

  // Puts the node in the graph; or why not.
  bool connect(std::string& why);
  // The audio stream beside it (its node's audio port is linked to sync).
  void follow(pw_stream* stream);

  // The node is in the graph, with its id.
  bool ready() const { return ready_; }
  // Any thread: a link goes out of the MIDI port.
  bool listened() const { return listened_.load(std::memory_order_relaxed); }
  // Data thread's figures, any thread: messages left out of a full buffer.
  std::uint64_t overflows() const { return overflows_.load(std::memory_order_relaxed); }

  // Internal: the registry's and the filter's events.
  void global(std::uint32_t id, const char* type, const spa_dict* props);
  void global_removed(std::uint32_t id);
  void process(spa_io_position* position);
  void state_changed(int state, const char* error);

 private:
  struct Port {
    std::uint32_t node = 0;
    bool input = false;
    bool midi = false;
    std::string name, alias;
  };
  struct Link {
    std::uint32_t output, input;
  };
  // Makes or ends the links the graph should have now.
  void update();
  bool wanted(const Port& port, std::uint32_t id) const;
  pw_proxy* link(std::uint32_t out_node, std::uint32_t out_port, std::uint32_t in_node, std::uint32_t in_port);

  pw_core* core_;
  bool beside_audio_;
  std::string connect_;
  bool have_pattern_ = false;
  regex_t pattern_{};
  Fill fill_;
  Told told_;
  void* owner_;

  pw_filter* filter_ = nullptr;
  void* out_port_ = nullptr;
  spa_hook filter_listener_{};
  pw_registry* registry_ = nullptr;
  spa_hook registry_listener_{};
  pw_stream* audio_ = nullptr;
  bool ready_ = false;

  // The graph as the registry tells it (loop thread).
  std::map<std::uint32_t, std::string> nodes_;
  std::map<std::uint32_t, Port> ports_;
  std::map<std::uint32_t, Link> links_;
  pw_proxy* sync_link_ = nullptr;
  std::vector<pw_proxy*> connect_links_;
  std::set<std::uint32_t> connected_;  // the ports linked to, each once
  std::set<std::string> again_;        // the inputs linked to before the server went away
  std::atomic<bool> listened_{false};

  // Data thread.
  MidiBlock block_;
  std::uint64_t next_position_ = 0;
  bool ran_ = false;
  std::atomic<std::uint64_t> overflows_{0};
};

}  // namespace platform
