#pragma once
// Worker threads started once and lent to any number of clients (the
// ordered pipelines of streams) in turns. A client asks for a thread with
// pool_wake(); a pool thread then calls the client's `run` once, which does
// what work the client has and returns, so that no client keeps a thread
// while it has nothing to do. Clients of one pool never wait for each other:
// a client must make progress without any pool thread (the pipelines' caller
// runs the oldest job itself).
//
// Lock order: a client may call pool_wake() while holding its own lock; the
// pool never calls into a client while holding the pool's lock.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tamrak {

struct ThreadPool;

// A client's place in its pool. The fields below `run` are the pool's,
// guarded by its lock.
struct PoolClient {
  void (*run)(void* context) noexcept = nullptr;
  void* context = nullptr;
  PoolClient* next_waiting = nullptr;
  std::uint32_t wanted = 0;   // wake-ups no pool thread has taken yet
  std::uint32_t running = 0;  // pool threads inside `run`
  bool waiting = false;       // in the pool's queue
  bool left = false;          // pool_leave() was called: never run again
};

// Stopped and joined when the last owner lets go (never on a pool thread:
// clients are made and ended by their callers).
struct ThreadPool {
  ThreadPool() = default;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool();

  std::mutex mutex;
  std::condition_variable work;  // a client wants a thread, or the pool stops
  std::condition_variable idle;  // a pool thread came back from a client's `run`
  PoolClient* first_waiting = nullptr;
  PoolClient* last_waiting = nullptr;
  bool stopping = false;
  std::vector<std::thread> threads;
};

// Starts up to `threads` threads (fewer where the system starts fewer;
// none in a build without threads). std::bad_alloc when the pool itself
// cannot be made.
std::shared_ptr<ThreadPool> make_thread_pool(std::uint32_t threads);

// The threads the pool has.
std::uint32_t pool_size(const ThreadPool& pool);

// One more pool thread for the client: it calls client.run once, as soon as
// a thread is free (clients waiting are served in turns).
void pool_wake(ThreadPool& pool, PoolClient& client) noexcept;

// The client is never run again, and no pool thread is inside its `run`
// when this returns. The caller must not hold a lock that `run` takes.
void pool_leave(ThreadPool& pool, PoolClient& client) noexcept;

}  // namespace tamrak
