#include "platform/RecordQueue.h"

#include <cstring>

namespace glimmora::platform {
namespace {

std::atomic<std::uint64_t> gNextQueueId{1};

// A thread's pools, by queue: few queues are busy at once, so a handful of slots suffice. When the
// thread ends, its pools are free for other threads (the queue may be gone by then: the pool is
// shared with it).
struct PoolSlots {
  struct Slot {
    std::uint64_t queue = 0;
    std::shared_ptr<RecordQueue::Pool> pool;
  };
  Slot slots[4];
  int next = 0;
  ~PoolSlots() {
    for (Slot& slot : slots) {
      if (slot.pool) slot.pool->inUse.store(false, std::memory_order_release);
    }
  }
};
thread_local PoolSlots tPools;

}  // namespace

RecordQueue::RecordQueue() : id_(gNextQueueId.fetch_add(1)) {}

RecordQueue::~RecordQueue() {
  takeAll([](std::uint32_t, std::string_view) {});
  if (front_ != &stub_) release(front_);
  // No thread adds any more: every pooled node is back in a spare or returned list.
  for (const std::shared_ptr<Pool>& pool : pools_) {
    for (Node* list : {pool->spare, pool->returned.exchange(nullptr)}) {
      while (list) {
        Node* next = list->next.load(std::memory_order_relaxed);
        delete list;
        list = next;
      }
    }
    pool->spare = nullptr;
  }
}

RecordQueue::Pool& RecordQueue::poolOfThisThread() {
  for (PoolSlots::Slot& slot : tPools.slots) {
    if (slot.queue == id_) return *slot.pool;
  }
  // The first record of this thread here (or its slot went to another queue): the pool of a thread
  // that has ended, else a new one.
  std::shared_ptr<Pool> pool;
  {
    std::lock_guard lock(poolsMutex_);
    for (const std::shared_ptr<Pool>& candidate : pools_) {
      bool idle = false;
      if (candidate->inUse.compare_exchange_strong(idle, true, std::memory_order_acquire)) {
        pool = candidate;
        break;
      }
    }
    if (!pool) pool = pools_.emplace_back(std::make_shared<Pool>());
  }
  PoolSlots::Slot& slot = tPools.slots[tPools.next];
  tPools.next = (tPools.next + 1) % 4;
  if (slot.pool) slot.pool->inUse.store(false, std::memory_order_release);  // evicted: free for others
  slot = {id_, pool};
  return *pool;
}

RecordQueue::Node* RecordQueue::fill(std::initializer_list<std::string_view> parts, std::string_view suffix) {
  std::size_t size = suffix.size();
  for (std::string_view part : parts) size += part.size();

  Pool& pool = poolOfThisThread();
  if (!pool.spare) pool.spare = pool.returned.exchange(nullptr, std::memory_order_acquire);
  Node* node = pool.spare;
  if (node) {
    pool.spare = node->next.load(std::memory_order_relaxed);
  } else {
    node = new Node;
    if (pool.count < kPoolCap) {
      node->owner = &pool;
      ++pool.count;
    }
  }

  node->size = static_cast<std::uint32_t>(size);
  char* out = node->bytes;
  if (size > kInlineBytes) out = node->heap = new char[size];
  for (std::string_view part : parts) {
    if (!part.empty()) std::memcpy(out, part.data(), part.size());
    out += part.size();
  }
  if (!suffix.empty()) std::memcpy(out, suffix.data(), suffix.size());
  return node;
}

void RecordQueue::link(Node* node) {
  // One exchange, no retry: the node becomes the tail, then its predecessor points to it. Until that
  // second step the consumer stops at the predecessor and finds the rest on a later round.
  node->next.store(nullptr, std::memory_order_relaxed);
  Node* previous = tail_.exchange(node, std::memory_order_seq_cst);
  previous->next.store(node, std::memory_order_release);
}

void RecordQueue::dropHeap(Node* node) {
  delete[] node->heap;
  node->heap = nullptr;
}

void RecordQueue::release(Node* node) {
  Pool* pool = node->owner;
  if (!pool) {
    delete node;
    return;
  }
  // Only the owner competes here, and only when it takes the whole list.
  Node* returned = pool->returned.load(std::memory_order_relaxed);
  do {
    node->next.store(returned, std::memory_order_relaxed);
  } while (!pool->returned.compare_exchange_weak(returned, node, std::memory_order_release,
                                                 std::memory_order_relaxed));
}

}  // namespace glimmora::platform
