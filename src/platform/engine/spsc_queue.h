// A fixed-capacity lock-free queue for one producer thread and one consumer thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <new>
#include <type_traits>

namespace platform {

// Lamport's ring with acquire/release indices. Neither side ever blocks or allocates; each keeps
// a cached copy of the other's index so that the shared cache lines are read only when needed.
// Capacity must be a power of two; all Capacity slots are usable.
template <typename T, std::size_t Capacity>
class SpscQueue {
  static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");
  static_assert(std::is_trivially_copyable_v<T>, "slots are copied without synchronisation of their own");

 public:
  static constexpr std::size_t capacity() { return Capacity; }

  // Producer: false (and nothing stored) when the queue is full.
  bool try_push(const T& value) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_cache_ == Capacity) {
      head_cache_ = head_.load(std::memory_order_acquire);
      if (tail - head_cache_ == Capacity) return false;
    }
    slots_[tail & MASK] = value;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  // Consumer: the oldest element, or nullptr when the queue is empty. Valid until pop().
  const T* front() {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_cache_) {
      tail_cache_ = tail_.load(std::memory_order_acquire);
      if (head == tail_cache_) return nullptr;
    }
    return &slots_[head & MASK];
  }

  // Consumer: removes the element front() returned; only after front() gave one.
  void pop() { head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

  // Consumer: moves the oldest element to out; false when empty.
  bool try_pop(T& out) {
    const T* value = front();
    if (!value) return false;
    out = *value;
    pop();
    return true;
  }

  // Either side, as a snapshot that the other side may change at once.
  std::size_t size() const {
    return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire);
  }

 private:
  static constexpr std::size_t MASK = Capacity - 1;
  // A fixed line size: the standard's hardware_destructive_interference_size varies by compiler flags.
  static constexpr std::size_t LINE = 64;

  alignas(LINE) std::atomic<std::size_t> head_{0};  // written by the consumer
  alignas(LINE) std::size_t tail_cache_ = 0;        // consumer's copy of tail_
  alignas(LINE) std::atomic<std::size_t> tail_{0};  // written by the producer
  alignas(LINE) std::size_t head_cache_ = 0;        // producer's copy of head_
  alignas(LINE) std::array<T, Capacity> slots_{};
};

}  // namespace platform
