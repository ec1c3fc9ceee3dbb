// The output that outlasts its server, on fake outputs: no sound server can be made to go away
// inside a unit test (the end-to-end tests restart real ones).
#include "platform/outputs/reconnect/reconnecting_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

// What a fake output was given, kept after the output itself has been ended.
struct Record {
  std::string name;
  std::mutex mutex;
  std::vector<ToneRequest> requests;
  std::int64_t settled = INT64_MIN;
  bool ended = false;
  std::thread::id ended_on;
};

class FakeOutput final : public LiveOutput {
 public:
  explicit FakeOutput(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  ~FakeOutput() override {
    const std::lock_guard<std::mutex> lock(record_->mutex);
    record_->ended = true;
    record_->ended_on = std::this_thread::get_id();
  }
  void submit(const ToneRequest& request) override {
    const std::lock_guard<std::mutex> lock(record_->mutex);
    record_->requests.push_back(request);
  }
  void settle(std::int64_t until_ns) override {
    const std::lock_guard<std::mutex> lock(record_->mutex);
    record_->settled = until_ns;
  }
  LiveStats stats() const override {
    LiveStats s;
    s.output = record_->name;
    s.lead_ns = 50'000'000;
    return s;
  }
  std::string note() const override { return gone() ? "the server of " + record_->name + " went away" : ""; }
  // As its server's thread would, which a real output ends before it is destroyed: here the
  // destructor waits for it.
  void vanish() {
    const std::lock_guard<std::mutex> lock(record_->mutex);
    went_away();
  }

 private:
  std::shared_ptr<Record> record_;
};

std::atomic<int> changes{0};
void count_change() { changes.fetch_add(1); }

// Outputs opened on demand: the keeper's tries find nothing until `answering`, then one fake each.
class FakeServer {
 public:
  std::shared_ptr<Record> first() { return make("first"); }

  ReconnectingOutput::Opener opener() {
    return [this]() -> Opened<LiveOutput> {
      tries.fetch_add(1);
      if (!answering.load()) return {nullptr, "no fake server answers"};
      const std::lock_guard<std::mutex> lock(mutex_);
      auto record = std::make_shared<Record>();
      record->name = "fake" + std::to_string(records_.size());
      records_.push_back(record);
      auto output = std::make_unique<FakeOutput>(record);
      opened_.push_back(output.get());
      return {std::move(output), {}};
    };
  }
  // The latest output opened by the keeper, and what it was given.
  std::shared_ptr<Record> record(std::size_t i) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return i < records_.size() ? records_[i] : nullptr;
  }
  FakeOutput* opened(std::size_t i) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return i < opened_.size() ? opened_[i] : nullptr;
  }

  std::atomic<bool> answering{false};
  std::atomic<int> tries{0};

 private:
  std::shared_ptr<Record> make(const std::string& name) {
    auto record = std::make_shared<Record>();
    record->name = name;
    return record;
  }
  std::mutex mutex_;
  std::vector<std::shared_ptr<Record>> records_;
  std::vector<FakeOutput*> opened_;
};

// The keeper runs on a thread of its own: its work is waited for, generously.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 10'000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

std::vector<ToneRequest> requests_of(Record& r) {
  const std::lock_guard<std::mutex> lock(r.mutex);
  return r.requests;
}

bool ended(Record& r, std::thread::id* on = nullptr) {
  const std::lock_guard<std::mutex> lock(r.mutex);
  if (on) *on = r.ended_on;
  return r.ended;
}

constexpr std::int64_t RETRY_NS = 1'000'000;

// A voice: a tone at `at` and silence 40 ms later.
void voice(ReconnectingOutput& out, std::int64_t at) {
  out.submit({at, 1000});
  out.submit({at + 40'000'000, 0});
  out.settle(at + 50'000'000);
}

TEST(ReconnectingOutput, TheNewOutputTakesOverBetweenVoicesAndNothingMeanwhileIsPlayed) {
  FakeServer server;
  auto first = server.first();
  auto first_output = std::make_unique<FakeOutput>(first);
  FakeOutput* a = first_output.get();
  const int changes_before = changes.load();
  ReconnectingOutput out(std::move(first_output), server.opener(), count_change, RETRY_NS);
  EXPECT_FALSE(out.state().missing);
  EXPECT_EQ(out.state().output, "first");

  voice(out, 0);
  a->vanish();
  ASSERT_TRUE(eventually([&] { return out.state().missing && server.tries.load() >= 2; }));
  EXPECT_GT(changes.load(), changes_before);
  EXPECT_EQ(out.state().lost, "first");
  voice(out, 100'000'000);  // no output: dropped, the timeline goes on

  // A voice that begins while there is none is not taken up halfway once another opens.
  out.submit({200'000'000, 1000});
  server.answering.store(true);
  ASSERT_TRUE(eventually([&] { return !out.state().missing; }));
  EXPECT_EQ(out.state().output, "fake0");
  out.submit({220'000'000, 2000});
  out.submit({240'000'000, 0});
  out.settle(250'000'000);
  voice(out, 300'000'000);

  EXPECT_EQ(requests_of(*first), (std::vector<ToneRequest>{{0, 1000}, {40'000'000, 0}}));
  auto b = server.record(0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(requests_of(*b), (std::vector<ToneRequest>{{300'000'000, 1000}, {340'000'000, 0}}));
  const LiveStats stats = out.stats();
  EXPECT_EQ(stats.output, "fake0");
  EXPECT_EQ(stats.reconnections, 1);
  EXPECT_EQ(stats.lead_ns, 50'000'000);
  EXPECT_EQ(out.note(), "the server of first went away; Tambix played again through fake0");

  // The output given up is ended on the keeper's thread, never the program's.
  std::thread::id on;
  ASSERT_TRUE(eventually([&] { return ended(*first, &on); }));
  EXPECT_NE(on, std::this_thread::get_id());
  EXPECT_FALSE(ended(*b));
}

TEST(ReconnectingOutput, SaysWhyWhileThereIsNoneAndCountsEachLoss) {
  FakeServer server;
  auto first_output = std::make_unique<FakeOutput>(server.first());
  FakeOutput* a = first_output.get();
  ReconnectingOutput out(std::move(first_output), server.opener(), nullptr, RETRY_NS);
  EXPECT_EQ(out.note(), "");

  a->vanish();
  // Named as soon as it has gone, before the keeper has taken it away.
  EXPECT_TRUE(out.state().missing);
  EXPECT_EQ(out.state().lost, "first");
  ASSERT_TRUE(eventually([&] { return server.tries.load() >= 3; }));
  EXPECT_TRUE(out.state().missing);
  EXPECT_EQ(out.note(), "the server of first went away: Tambix played on silently (the last try: no fake server answers)");

  server.answering.store(true);
  ASSERT_TRUE(eventually([&] { return !out.state().missing; }));
  voice(out, 0);
  server.opened(0)->vanish();
  ASSERT_TRUE(eventually([&] { return server.opened(1) != nullptr; }));
  EXPECT_EQ(out.state().lost, "fake0");
  voice(out, 100'000'000);
  EXPECT_EQ(requests_of(*server.record(0)).size(), 2u);
  EXPECT_EQ(requests_of(*server.record(1)).size(), 2u);
  EXPECT_EQ(out.stats().reconnections, 2);
  EXPECT_EQ(out.note(), "the server of fake0 went away (the last of 2 times); Tambix played again through fake1");
}

TEST(ReconnectingOutput, AnOutputThatGoesBeforeItTakesOverIsReplaced) {
  FakeServer server;
  auto first_output = std::make_unique<FakeOutput>(server.first());
  FakeOutput* a = first_output.get();
  ReconnectingOutput out(std::move(first_output), server.opener(), nullptr, RETRY_NS);
  server.answering.store(true);
  a->vanish();
  ASSERT_TRUE(eventually([&] { return server.opened(0) != nullptr && !out.state().missing; }));
  // The program played nothing meanwhile: fake0 never took over.
  server.opened(0)->vanish();
  ASSERT_TRUE(eventually([&] { return ended(*server.record(0)) && !out.state().missing; }));
  voice(out, 0);
  EXPECT_EQ(requests_of(*server.record(1)).size(), 2u);
  EXPECT_EQ(out.stats().reconnections, 1);
  EXPECT_EQ(out.state().output, "fake1");
}

}  // namespace
}  // namespace platform
