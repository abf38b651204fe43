#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace glimmora::platform {

// A queue of byte records that any number of threads add to without a lock or a retry loop, and that
// one consumer takes in the order the records were added. Each adding thread keeps a pool of its own
// nodes, which the consumer hands back after use: in the steady state nobody touches the heap, so the
// adders never meet the consumer on an allocator's lock, and the memory they write is already mapped.
// Records longer than kInlineBytes, and nodes beyond a thread's kPoolCap, use the heap.
//
// Waking the consumer: push() returns true for exactly one adder when the consumer is idle; that one
// starts it. The consumer calls finishRound() after each round and stops when it returns true.
class RecordQueue {
 public:
  static constexpr std::size_t kInlineBytes = 240;
  static constexpr std::size_t kPoolCap = 4096;

  RecordQueue();
  ~RecordQueue();
  RecordQueue(const RecordQueue&) = delete;
  RecordQueue& operator=(const RecordQueue&) = delete;

  // Adds one record made of the parts and then the suffix, one after another; classify(record) gives
  // the tag it is handed over with. True when the caller must start the consumer.
  template <class Classify>
  bool push(std::initializer_list<std::string_view> parts, std::string_view suffix, Classify&& classify) {
    Node* node = fill(parts, suffix);
    node->tag = classify(std::string_view(node->data(), node->size));
    link(node);
    return !consumerActive_.load(std::memory_order_seq_cst) &&
           !consumerActive_.exchange(true, std::memory_order_seq_cst);
  }
  bool push(std::initializer_list<std::string_view> parts, std::uint32_t tag) {
    return push(parts, {}, [tag](std::string_view) { return tag; });
  }

  // Consumer: hands every record linked so far to fn(tag, bytes), oldest first; the bytes are valid
  // during the call only.
  template <class F>
  void takeAll(F&& fn) {
    takeAll(fn, nullptr);
  }
  // Consumer: takeAll until every record added before the call has been taken, waiting out an adder
  // that is between its two steps.
  template <class F>
  void takeAllAddedBefore(F&& fn) {
    Node* last = tail_.load(std::memory_order_seq_cst);
    if (last == front_) return;
    while (!takeAll(fn, last)) std::this_thread::yield();
  }
  // Consumer, after a round: true when it may stop; false when records came meanwhile and it goes on.
  bool finishRound() {
    consumerActive_.store(false, std::memory_order_seq_cst);
    if (tail_.load(std::memory_order_seq_cst) == front_) return true;
    return consumerActive_.exchange(true, std::memory_order_seq_cst);
  }

 private:
 public:
  struct Pool;  // public for the threads' own lists of pools

 private:
  struct Node {
    std::atomic<Node*> next{nullptr};
    Pool* owner = nullptr;  // null: from the heap, freed after use
    std::uint32_t tag = 0;
    std::uint32_t size = 0;
    char* heap = nullptr;  // the record, when longer than the inline room
    char bytes[kInlineBytes];
    char* data() { return heap ? heap : bytes; }
  };
  // One adding thread's nodes: `spare` is its own, `returned` where the consumer gives them back. A
  // thread that ends leaves its pool to the next new thread, so short-lived threads do not pile up pools.
 public:
  struct Pool {
    Node* spare = nullptr;
    std::atomic<Node*> returned{nullptr};
    std::size_t count = 0;  // nodes made for this pool
    std::atomic<bool> inUse{true};
  };

 private:
  // True when `watch` was among the records taken.
  template <class F>
  bool takeAll(F& fn, Node* watch) {
    bool watched = false;
    Node* front = front_;
    while (Node* next = front->next.load(std::memory_order_acquire)) {
      fn(next->tag, std::string_view(next->data(), next->size));
      dropHeap(next);
      watched = watched || next == watch;
      // The node before stays until its successor is taken: an adder may still be linking to it.
      if (front != &stub_) release(front);
      front = next;
    }
    front_ = front;
    return watched;
  }

  Pool& poolOfThisThread();
  Node* fill(std::initializer_list<std::string_view> parts, std::string_view suffix);
  void link(Node* node);
  static void dropHeap(Node* node);
  void release(Node* node);

  const std::uint64_t id_;  // tells this queue's pools apart in a thread's cache
  Node stub_;               // the front before the first record
  std::atomic<Node*> tail_{&stub_};
  Node* front_ = &stub_;  // consumer's: the last node taken
  std::atomic<bool> consumerActive_{false};
  std::mutex poolsMutex_;  // only when a thread adds here for the first time
  std::vector<std::shared_ptr<Pool>> pools_;
};

}  // namespace glimmora::platform
