#include "api/thread_pool.h"

#include <system_error>

namespace tamrak {
namespace {

// Puts the client at the back of the queue of clients that want a thread.
void enqueue(ThreadPool& pool, PoolClient& client) {
  client.waiting = true;
  client.next_waiting = nullptr;
  if (pool.last_waiting != nullptr) {
    pool.last_waiting->next_waiting = &client;
  } else {
    pool.first_waiting = &client;
  }
  pool.last_waiting = &client;
}

[[maybe_unused]] void pool_loop(ThreadPool& pool) noexcept {
  try {
    std::unique_lock lock(pool.mutex);
    for (;;) {
      while (pool.first_waiting == nullptr && !pool.stopping) pool.work.wait(lock);
      if (pool.stopping) return;
      // The first client in the queue; one that still wants more threads
      // goes to the back, behind the others.
      PoolClient& client = *pool.first_waiting;
      pool.first_waiting = client.next_waiting;
      if (pool.first_waiting == nullptr) pool.last_waiting = nullptr;
      client.next_waiting = nullptr;
      client.waiting = false;
      --client.wanted;
      if (client.wanted > 0) enqueue(pool, client);
      ++client.running;
      lock.unlock();
      client.run(client.context);
      lock.lock();
      --client.running;
      if (client.left) pool.idle.notify_all();
    }
  } catch (const std::system_error&) {
    // Only a lock can throw: this thread ends, the others go on.
  }
}

void unqueue(ThreadPool& pool, PoolClient& client) {
  if (!client.waiting) return;
  PoolClient* before = nullptr;
  for (PoolClient* c = pool.first_waiting; c != nullptr; before = c, c = c->next_waiting) {
    if (c != &client) continue;
    (before != nullptr ? before->next_waiting : pool.first_waiting) = c->next_waiting;
    if (pool.last_waiting == c) pool.last_waiting = before;
    break;
  }
  client.next_waiting = nullptr;
  client.waiting = false;
}

}  // namespace

ThreadPool::~ThreadPool() {
  try {
    std::lock_guard lock(mutex);
    stopping = true;
  } catch (const std::system_error&) {
  }
  work.notify_all();
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

std::shared_ptr<ThreadPool> make_thread_pool(std::uint32_t threads) {
  auto pool = std::make_shared<ThreadPool>();
#if !defined(__EMSCRIPTEN__) || defined(__EMSCRIPTEN_PTHREADS__)
  try {
    pool->threads.reserve(threads);
    for (std::uint32_t i = 0; i < threads; ++i) {
      ThreadPool& p = *pool;
      pool->threads.emplace_back([&p] { pool_loop(p); });
    }
  } catch (...) {
    // The system's limit on threads: the pool has those that started.
  }
#else
  (void)threads;  // a WebAssembly build without threads: a pool of none
#endif
  return pool;
}

std::uint32_t pool_size(const ThreadPool& pool) {
  return static_cast<std::uint32_t>(pool.threads.size());
}

void pool_wake(ThreadPool& pool, PoolClient& client) noexcept {
  try {
    std::lock_guard lock(pool.mutex);
    if (client.left || pool.stopping) return;
    ++client.wanted;
    if (!client.waiting) enqueue(pool, client);
  } catch (const std::system_error&) {
    // The wake-up is lost; the client goes on without this thread.
    return;
  }
  pool.work.notify_one();
}

void pool_leave(ThreadPool& pool, PoolClient& client) noexcept {
  try {
    std::unique_lock lock(pool.mutex);
    client.left = true;
    client.wanted = 0;
    unqueue(pool, client);
    while (client.running > 0) pool.idle.wait(lock);
  } catch (const std::system_error&) {
  }
}

}  // namespace tamrak
