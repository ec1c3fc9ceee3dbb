// The MIDI node, and the links it makes through the link factory as the registry shows the ports.
#include "platform/outputs/pipewire/midi_port.h"

#include <pipewire/filter.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/outputs/pipewire/midi_sequence.h"

namespace platform {
namespace {

// Puts a MIDI output into the PipeWire graph as a filter node and keeps its links in step with the
// registry. Registry events on the loop thread fill maps of nodes, ports and links, and update()
// compares those maps with the links that should exist, then makes or drops the difference.
// Nothing can be linked until connect() has run and the node has its id, so state_changed() calls
// update() again at that point. process() runs apart from this on the graph's data thread, asking
// the owner for the cycle's messages and writing them into the port's buffer; the two threads
// share only atomics. The names of linked inputs live in a process-wide store, so that a later
// port object can pick them up.
constexpr const char* NODE_NAME = "tambix-midi";
constexpr const char* MIDI_PORT = "midi_out";
constexpr const char* SYNC_PORT = "sync";
constexpr const char* MIDI_FORMAT = "8 bit raw midi";

void on_global(void* data, std::uint32_t id, std::uint32_t /*permissions*/, const char* type, std::uint32_t /*version*/,
               const spa_dict* props) {
  static_cast<PipewireMidiPort*>(data)->global(id, type, props);
}
void on_global_remove(void* data, std::uint32_t id) { static_cast<PipewireMidiPort*>(data)->global_removed(id); }

// Value-initialised, so every callback not set here is null and PipeWire skips it.
const pw_registry_events REGISTRY_EVENTS = [] {
  pw_registry_events e{};
  e.version = PW_VERSION_REGISTRY_EVENTS;
  e.global = on_global;
  e.global_remove = on_global_remove;
  return e;
}();

void on_process(void* data, spa_io_position* position) { static_cast<PipewireMidiPort*>(data)->process(position); }
void on_state(void* data, pw_filter_state /*old*/, pw_filter_state state, const char* error) {
  static_cast<PipewireMidiPort*>(data)->state_changed(state, error);
}

const pw_filter_events FILTER_EVENTS = [] {
  pw_filter_events e{};
  e.version = PW_VERSION_FILTER_EVENTS;
  e.state_changed = on_state;
  e.process = on_process;
  return e;
}();

// The inputs the MIDI port was linked to (by hand or by TAMBIX_MIDI_CONNECT) when its server went
// away, by name: the port that takes over links them again once they are back.
struct Remembered {
  // Guards names, which belongs to the process and not to one port object.
  std::mutex mutex;
  std::set<std::string> names;
};
Remembered& remembered() {
  static Remembered r;
  return r;
}

// A missing dictionary or key reads as an empty string, so callers can compare or store the result
// without a null check.
const char* lookup(const spa_dict* props, const char* key) {
  const char* v = props ? spa_dict_lookup(props, key) : nullptr;
  return v ? v : "";
}

// Text with no leading number gives SPA_ID_INVALID, not 0, because 0 is an id an object can really
// have.
std::uint32_t id_of(const char* text) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  return end != text ? static_cast<std::uint32_t>(v) : SPA_ID_INVALID;
}

}  // namespace

PipewireMidiPort::PipewireMidiPort(pw_core* core, bool beside_audio, const std::string& connect, Fill fill,
                                   Told told, void* owner)
    : core_(core), beside_audio_(beside_audio), connect_(connect), fill_(fill), told_(told), owner_(owner) {
  // Not a pattern (an unmatched bracket, say): the name as it stands.
  if (!connect_.empty()) have_pattern_ = regcomp(&pattern_, connect_.c_str(), REG_EXTENDED | REG_NOSUB) == 0;
  std::lock_guard<std::mutex> lock(remembered().mutex);
  // A copy to work through: update() strikes a name from again_ once its link is seen, while the
  // shared set goes on following the present links.
  again_ = remembered().names;
}

PipewireMidiPort::~PipewireMidiPort() {
  if (sync_link_) pw_proxy_destroy(sync_link_);
  for (pw_proxy* p : connect_links_) pw_proxy_destroy(p);
  if (registry_) {
    // The hook goes before the proxy it hangs on, so no registry event can reach an object that is
    // being torn down.
    spa_hook_remove(&registry_listener_);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
  }
  if (filter_) pw_filter_destroy(filter_);
  // Only a pattern that compiled may be freed; after a failed regcomp the contents of pattern_ are
  // undefined.
  if (have_pattern_) regfree(&pattern_);
}

bool PipewireMidiPort::connect(std::string& why) {
  char latency[32];
  // Gives "1024/48000", a wish for cycles of about 21.3 ms; the graph decides the real length,
  // which process() reads afresh each cycle.
  std::snprintf(latency, sizeof latency, "%d/%d", 1024, 48000);
  filter_ = pw_filter_new(core_, NODE_NAME,
                          pw_properties_new(PW_KEY_MEDIA_TYPE, "Midi", PW_KEY_MEDIA_CATEGORY, "Playback",
                                            PW_KEY_MEDIA_ROLE, "Music", PW_KEY_APP_NAME, "Tambix", PW_KEY_NODE_NAME,
                                            NODE_NAME, PW_KEY_NODE_DESCRIPTION, "Tambix MIDI", PW_KEY_NODE_LATENCY,
                                            latency, nullptr));
  if (!filter_) return why = "PipeWire: the MIDI node could not be made", false;
  pw_filter_add_listener(filter_, &filter_listener_, &FILTER_EVENTS, this);
  out_port_ = pw_filter_add_port(filter_, PW_DIRECTION_OUTPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                                 pw_properties_new(PW_KEY_FORMAT_DSP, MIDI_FORMAT, PW_KEY_PORT_NAME, MIDI_PORT, nullptr),
                                 nullptr, 0);
  // The returned port is not kept: process() reads nothing from it, and update() finds it by name
  // in the registry. Its one purpose is to be the end of a link that sets the running order.
  if (beside_audio_)
    pw_filter_add_port(filter_, PW_DIRECTION_INPUT, static_cast<pw_filter_port_flags>(0), 0,
                       pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME, SYNC_PORT, nullptr),
                       nullptr, 0);
  if (!out_port_) return why = "PipeWire: the MIDI port could not be made", false;
  // With RT_PROCESS the process callback runs on the data thread, outside the loop's lock, so it
  // must not touch the registry maps or the link lists.
  if (pw_filter_connect(filter_, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) < 0)
    return why = "PipeWire: the MIDI node did not connect", false;
  registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
  if (!registry_) return why = "PipeWire: no registry for the MIDI port's links", false;
  // The listener is told of the objects that already exist as well as later ones, so ports older
  // than this node are linked too.
  pw_registry_add_listener(registry_, &registry_listener_, &REGISTRY_EVENTS, this);
  return true;
}

void PipewireMidiPort::follow(pw_stream* stream) {
  audio_ = stream;
  update();
}

void PipewireMidiPort::global(std::uint32_t id, const char* type, const spa_dict* props) {
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
    nodes_[id] = lookup(props, PW_KEY_NODE_NAME);
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
    Port port;
    port.node = id_of(lookup(props, PW_KEY_NODE_ID));
    port.input = std::strcmp(lookup(props, PW_KEY_PORT_DIRECTION), "in") == 0;
    port.midi = std::strcmp(lookup(props, PW_KEY_FORMAT_DSP), MIDI_FORMAT) == 0;
    port.name = lookup(props, PW_KEY_PORT_NAME);
    port.alias = lookup(props, PW_KEY_PORT_ALIAS);
    ports_[id] = port;
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
    // The ends may name ports not yet announced; update() looks them up each time, so the order of
    // arrival does not matter.
    links_[id] = {id_of(lookup(props, PW_KEY_LINK_OUTPUT_PORT)), id_of(lookup(props, PW_KEY_LINK_INPUT_PORT))};
  } else {
    return;
  }
  update();
}

void PipewireMidiPort::global_removed(std::uint32_t id) {
  // The server gives a removed object's id to the next one made.
  connected_.erase(id);
  // The sum makes all three erasures run, where || would stop at the first hit.
  if (nodes_.erase(id) + ports_.erase(id) + links_.erase(id) > 0) update();
}

bool PipewireMidiPort::wanted(const Port& port, std::uint32_t id) const {
  if (!port.input || !port.midi || connected_.count(id)) return false;
  const auto node = nodes_.find(port.node);
  if (node == nodes_.end()) return false;
  const std::string full = node->second + ":" + port.name;
  // A remembered input is wanted whatever the pattern says, which brings back links made by hand.
  if (again_.count(full)) return true;
  if (!have_pattern_) return !connect_.empty() && (full == connect_ || port.alias == connect_);
  // An empty alias is not tried, since a pattern such as ^$ would match it.
  return regexec(&pattern_, full.c_str(), 0, nullptr, 0) == 0 ||
         (!port.alias.empty() && regexec(&pattern_, port.alias.c_str(), 0, nullptr, 0) == 0);
}

pw_proxy* PipewireMidiPort::link(std::uint32_t out_node, std::uint32_t out_port, std::uint32_t in_node,
                                 std::uint32_t in_port) {
  // Without lingering, the link ends with the proxy, so destroying the proxy is how the link is
  // undone.
  pw_properties* props = pw_properties_new(PW_KEY_OBJECT_LINGER, "false", nullptr);
  pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", out_node);
  pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", out_port);
  pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", in_node);
  pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", in_port);
  auto* proxy = static_cast<pw_proxy*>(
      pw_core_create_object(core_, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
  pw_properties_free(props);
  return proxy;
}

void PipewireMidiPort::update() {
  const std::uint32_t own = filter_ ? pw_filter_get_node_id(filter_) : SPA_ID_INVALID;
  // Until the server has given the node an id there is nothing to link from. The check also keeps
  // ports whose own node id was unreadable, stored as SPA_ID_INVALID, from passing for ours.
  if (own == SPA_ID_INVALID) return;
  std::uint32_t midi_out = SPA_ID_INVALID, sync = SPA_ID_INVALID, audio_port = SPA_ID_INVALID;
  const std::uint32_t audio = audio_ ? pw_stream_get_node_id(audio_) : SPA_ID_INVALID;
  for (const auto& [id, port] : ports_) {
    if (port.node == own && !port.input && port.name == MIDI_PORT) midi_out = id;
    if (port.node == own && port.input && port.name == SYNC_PORT) sync = id;
    // Takes the stream's output port with the lowest id, as the map is in id order.
    if (audio != SPA_ID_INVALID && port.node == audio && !port.input && audio_port == SPA_ID_INVALID) audio_port = id;
  }
  // Returning here also leaves the remembered names untouched while a new node is still coming up.
  if (midi_out == SPA_ID_INVALID) return;
  bool listened = false;
  std::set<std::string> peers;
  for (const auto& [id, l] : links_) {
    if (l.output != midi_out) continue;
    listened = true;
    const auto port = ports_.find(l.input);
    const auto node = port != ports_.end() ? nodes_.find(port->second.node) : nodes_.end();
    // A link whose far port or node is still unknown counts as listening but has no name yet; the
    // event that announces the missing object runs update() again.
    if (node != nodes_.end()) peers.insert(node->second + ":" + port->second.name);
  }
  listened_.store(listened, std::memory_order_relaxed);
  for (const std::string& name : peers) again_.erase(name);
  {
    // What is linked now, and what waits to be linked again.
    std::lock_guard<std::mutex> lock(remembered().mutex);
    // Replaced, not added to: an input unlinked while the server runs is forgotten, while one
    // still waiting in again_ is put back by the next line.
    remembered().names = peers;
    remembered().names.insert(again_.begin(), again_.end());
  }

  // The graph orders the MIDI node after the stream only while someone listens to it.
  const bool sync_wanted = listened && audio_port != SPA_ID_INVALID && sync != SPA_ID_INVALID;
  // sync_link_ doubles as the record that the link was asked for, so repeated updates do not ask
  // twice.
  if (sync_wanted && !sync_link_) {
    sync_link_ = link(audio, audio_port, own, sync);
  } else if (!sync_wanted && sync_link_) {
    pw_proxy_destroy(sync_link_);
    sync_link_ = nullptr;
  }
  for (const auto& [id, port] : ports_) {
    if (port.node == own || !wanted(port, id)) continue;
    // Recorded at once, because the registry reports the new link later and another update() may
    // come first. The entry stays until the port disappears, so a link someone removes by hand is
    // not made again.
    connected_.insert(id);
    if (pw_proxy* p = link(own, midi_out, port.node, id)) connect_links_.push_back(p);
  }
}

void PipewireMidiPort::process(spa_io_position* position) {
  Cycle cycle;
  cycle.nsec = static_cast<std::int64_t>(position->clock.nsec);
  cycle.position = position->clock.position;
  cycle.frames = static_cast<std::uint32_t>(position->clock.duration);
  cycle.rate = position->clock.rate.denom;
  // A gap in the position marks a fresh start: after a cycle at 4096 of 1024 frames, 5120 follows
  // on, but 6144 sets first.
  cycle.first = !ran_ || cycle.position != next_position_;
  ran_ = true;
  next_position_ = cycle.position + cycle.frames;
  // Called before a buffer is sought, so the owner sees each cycle even when none is free;
  // MidiCycles::take() counts its waiting messages from the cycle it was last given.
  fill_(owner_, cycle, block_);
  pw_buffer* b = pw_filter_dequeue_buffer(out_port_);
  if (!b) return;
  spa_data& d = b->buffer->datas[0];
  if (d.data) {
    std::size_t written = 0;
    d.chunk->offset = 0;
    d.chunk->stride = 1;
    d.chunk->size = write_midi_sequence(d.data, d.maxsize, block_, written);
    // Of 10 messages with 7 written, 3 are added to the count.
    if (written < block_.size()) overflows_.fetch_add(block_.size() - written, std::memory_order_relaxed);
  }
  // Queued even when it had no data, so that the buffer returns to circulation.
  pw_filter_queue_buffer(out_port_, b);
}

void PipewireMidiPort::state_changed(int state, const char* error) {
  if (state == PW_FILTER_STATE_ERROR) told_(owner_, true, error ? error : "the MIDI node failed");
  // Once the node has its id, the links it waits for can be made.
  if (state == PW_FILTER_STATE_PAUSED || state == PW_FILTER_STATE_STREAMING) {
    // Set before told_, whose receiver wakes the thread that is waiting on ready().
    ready_ = true;
    update();
    told_(owner_, false, nullptr);
  }
}

}  // namespace platform
