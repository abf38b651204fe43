#pragma once

#include <atomic>
#include <utility>

namespace glimmora::platform {

// A list that any number of threads add to without a lock and that one consumer takes whole, in the
// order the items were added. Adding never waits for the consumer or for another adder.
template <class T>
class PendingList {
 public:
  PendingList() = default;
  PendingList(const PendingList&) = delete;
  PendingList& operator=(const PendingList&) = delete;
  ~PendingList() {
    takeAll([](T&) {});
  }

  // Adds an item; true when the list was empty before (so the caller may have to wake the consumer).
  bool push(T value) {
    Node* node = new Node{nullptr, std::move(value)};
    Node* head = head_.load(std::memory_order_relaxed);
    do {
      node->next = head;
    } while (!head_.compare_exchange_weak(head, node, std::memory_order_seq_cst, std::memory_order_relaxed));
    return head == nullptr;
  }

  bool empty() const { return head_.load(std::memory_order_seq_cst) == nullptr; }

  // Takes every item added so far and hands each to fn, oldest first. One consumer at a time.
  template <class F>
  void takeAll(F&& fn) {
    Node* newestFirst = head_.exchange(nullptr, std::memory_order_seq_cst);
    Node* oldestFirst = nullptr;
    while (newestFirst) {
      Node* next = newestFirst->next;
      newestFirst->next = oldestFirst;
      oldestFirst = newestFirst;
      newestFirst = next;
    }
    while (oldestFirst) {
      Node* next = oldestFirst->next;
      fn(oldestFirst->value);
      delete oldestFirst;
      oldestFirst = next;
    }
  }

 private:
  struct Node {
    Node* next;
    T value;
  };
  std::atomic<Node*> head_{nullptr};
};

}  // namespace glimmora::platform
