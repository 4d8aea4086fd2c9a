#pragma once
// Worker threads that decode a run of packets ahead of a single ordering
// thread (the caller's), which takes the results back strictly in record
// order, one next() call at a time. The workers are a thread pool's
// (thread_pool.h): one the pipeline starts for itself, or one shared with
// other pipelines; a pool thread works on the pipeline while it has a stage
// to run and goes back to the pool when it has none.
//
// Each job passes two stages on a worker: `entropy`, which needs the entropy
// model as the previous job left it unless the job starts a fresh one, and
// `synthesis`, which needs nothing but the job. Jobs that start a fresh model
// run both stages back to back on any worker. A job that continues the model
// waits for its predecessor's entropy stage; the worker that finished that
// stage hands the model straight on and goes on with the successor's entropy,
// leaving the predecessor's synthesis to the next free worker. So the entropy
// stages of one model run in order while the synthesis stages overlap them.
//
// While the caller waits for the oldest job and no worker has started its
// next stage, the caller runs that stage itself: so a pipeline goes on
// whatever the pool's threads are doing for other pipelines.
//
// A paced pipeline keeps no more workers on its jobs than the caller can
// take the results of: it measures, as it runs, the time a job's stages take
// and the time the caller spends between next() calls (writing the last
// result out), and wakes only the workers that keep the caller busy. More
// would only wait for the caller, and on a loaded machine take cores from it.
//
// Bounds: at most `window` jobs are in flight (admitted, not yet given back
// by the caller), and the `job_bytes` of the jobs in flight stay within
// `byte_budget`, except that a job larger than the budget is admitted alone.
// Where the stages provide `kept_bytes`, a job counts only that many bytes
// from the end of its stages on.
// The first job whose stage fails ends the run: nothing after it is given,
// and work already done on later jobs is dropped.
//
// Failures of the pipeline itself never hang or end the process: the model
// pool is reserved up front, a stage or an allocation that throws ends the
// run at its job with OUT_OF_MEMORY (the jobs before it are given first),
// and the destructor stops and wakes every thread and waits for each.
//
// The stages record S provides:
//   Record, Job, Worker, Model   default-constructible; Job has a member
//                                `record`; Model and Worker stay with one
//                                thread at a time (a Model moves along its
//                                chain of jobs)
//   bool scan(Record&)           ordering thread: the next record; false when
//                                there is none
//   uint64 job_bytes(const Record&), bool starts_fresh(const Record&)
//   bool entropy(Worker&, Model&, Job&), bool synthesis(Worker&, Job&)
//                                any worker; false: this job ends the run
// optionally
//   void hand_over(Worker&, Job&)  the worker that ran the entropy stage leaves
//                                the synthesis stage to another
//   uint64 kept_bytes(const Job&)  what the job holds once its stages are done
// and, for run_ordered_pipeline,
//   bool retire(Job&)            ordering thread, in record order; false:
//                                the run ends after this job
// Everything the stages share between threads must be read-only; the
// pipeline's own state is guarded by one mutex.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "api/thread_pool.h"

namespace tamrak {

template <class S>
concept PipelineStages = requires(S& s, typename S::Record& record, typename S::Job& job,
                                  typename S::Worker& worker, typename S::Model& model) {
  { s.scan(record) } -> std::same_as<bool>;
  { s.job_bytes(record) } -> std::convertible_to<std::uint64_t>;
  { s.starts_fresh(record) } -> std::same_as<bool>;
  { s.entropy(worker, model, job) } -> std::same_as<bool>;
  { s.synthesis(worker, job) } -> std::same_as<bool>;
  job.record = record;
};

template <class S>
concept RetiringStages = PipelineStages<S> && requires(S& s, typename S::Job& job) {
  { s.retire(job) } -> std::same_as<bool>;
};

struct PipelineLimits {
  unsigned workers = 1;             // pool threads working on the pipeline at once
  unsigned window = 4;              // jobs in flight, at least 1
  std::uint64_t byte_budget = 1;    // summed job_bytes of the jobs in flight
  // The threads' pool; none: the pipeline starts a pool of `workers` threads.
  std::shared_ptr<ThreadPool> pool;
  bool paced = false;  // workers only as many as the caller can take the jobs of
};

// The workers a paced pipeline keeps on its jobs: as many as make one job in
// the time the caller spends on one (`caller_ns`) when a job's stages take
// `stage_ns`, and one more for their spread; from 1 to `most`, and `most`
// until both are measured.
inline unsigned paced_workers(std::int64_t stage_ns, std::int64_t caller_ns, unsigned most) {
  if (stage_ns <= 0 || caller_ns <= 0) return most;
  const std::int64_t needed = (stage_ns + caller_ns - 1) / caller_ns + 1;
  return static_cast<unsigned>(std::clamp<std::int64_t>(needed, 1, std::max(1u, most)));
}

enum class PipelineStep {
  JOB,            // the next job, its stages done (or failed)
  END,            // no further job: the records are used up, or a job failed
  OUT_OF_MEMORY,  // a stage or the pipeline could not allocate: no further job
};

namespace pipeline_detail {

enum class SlotState { FREE, WAITING, ENTROPY, SYNTHESIS_READY, SYNTHESIS, DONE, FAILED };

template <class S>
struct Slot {
  typename S::Job job;
  SlotState state = SlotState::FREE;
  bool fresh = false;
  bool out_of_memory = false;  // a stage or its model's allocation threw
  std::uint64_t bytes = 0;
  std::int64_t stage_ns = 0;  // the time its stages took so far
  std::unique_ptr<typename S::Model> model;  // handed on by the predecessor
};

constexpr std::uint64_t NO_INDEX = UINT64_MAX;

}  // namespace pipeline_detail

template <PipelineStages S>
class OrderedPipeline {
  using Slot = pipeline_detail::Slot<S>;
  using SlotState = pipeline_detail::SlotState;
  using Model = typename S::Model;
  static constexpr std::uint64_t NO_INDEX = pipeline_detail::NO_INDEX;

 public:
  // Allocates the slots, the model pool and the caller's worker context
  // (std::bad_alloc when it cannot).
  OrderedPipeline(S& stages, const PipelineLimits& limits)
      : stages_(stages),
        limits_(limits),
        slots_(std::max(1u, limits.window)),
        ring_(slots_.size(), nullptr),
        caller_worker_(std::make_unique<typename S::Worker>()) {
    free_slots_.reserve(slots_.size());
    for (Slot& s : slots_) free_slots_.push_back(&s);
    // A model exists per chain in flight, at most one per slot, and one
    // parked for the job not yet admitted: recycling never allocates.
    spare_models_.reserve(slots_.size() + 1);
  }
  OrderedPipeline(const OrderedPipeline&) = delete;
  OrderedPipeline& operator=(const OrderedPipeline&) = delete;
  ~OrderedPipeline() { stop(); }

  // Takes the pool's threads (starting a pool of its own when given none:
  // fewer threads where the system allows fewer). False, with nothing
  // done, when the pool has not one thread.
  bool start() noexcept {
    const unsigned wanted = std::max(1u, limits_.workers);
    try {
      thread_pool_ = limits_.pool ? limits_.pool : make_thread_pool(wanted);
      max_workers_ = std::min(wanted, pool_size(*thread_pool_));
      spare_workers_.reserve(max_workers_);
    } catch (...) {
      thread_pool_.reset();
      return false;
    }
    if (max_workers_ == 0) {
      thread_pool_.reset();
      return false;
    }
    client_.run = &OrderedPipeline::run_tasks;
    client_.context = this;
    return true;
  }

  // The model the first job continues, when it does not start a fresh one
  // (instead of a model never prepared). Before the first next().
  void give_first_model(std::unique_ptr<Model> model) noexcept {
    try {
      std::lock_guard lock(mutex_);
      parked_model_ = std::move(model);
      parked_index_ = 0;
    } catch (...) {
    }
  }

  // The next job in record order, with `failed` telling whether one of its
  // stages declined it. The job is the caller's until the next call of
  // next() or stop(); after a failed job, next() gives END.
  PipelineStep next(typename S::Job*& job, bool& failed) noexcept {
    job = nullptr;
    failed = false;
    try {
      std::unique_lock lock(mutex_);
      if (limits_.paced && handed_) {
        caller_ns_ += now_ns() - given_at_ns_;
        ++caller_jobs_;
      }
      if (handed_) give_back_head();
      // Jobs admitted after a failed one never run.
      if (stopped_) return end_step();
      for (;;) {
        admit_while_room(lock);
        if (retired_ == admitted_ && (scan_ended_ || stopped_)) return end_step();
        Slot& head = slot(retired_);
        if ((head.state == SlotState::SYNTHESIS_READY || entropy_ready(head)) && !shutdown_) {
          help_with_head(lock);
          continue;
        }
        if (head.state != SlotState::DONE && head.state != SlotState::FAILED) {
          head_done_.wait(lock);
          continue;
        }
        if (head.out_of_memory) {
          out_of_memory_ = true;
          stop_admitting(retired_);
          return PipelineStep::OUT_OF_MEMORY;
        }
        failed = head.state == SlotState::FAILED;
        handed_ = true;
        head_failed_ = failed;
        job = &head.job;
        if (limits_.paced) given_at_ns_ = now_ns();
        return PipelineStep::JOB;
      }
    } catch (...) {
      // Only a lock can throw here (std::system_error): the run ends.
      return PipelineStep::OUT_OF_MEMORY;
    }
  }

  // Stops the run: no stage starts after this, a waiting caller is woken,
  // and no pool thread works on the pipeline any more when stop() returns.
  void stop() noexcept {
    try {
      std::lock_guard lock(mutex_);
      shutdown_ = true;
      stopped_ = true;
    } catch (...) {
    }
    head_done_.notify_all();
    if (thread_pool_) pool_leave(*thread_pool_, client_);
  }

 private:
  Slot& slot(std::uint64_t index) { return *ring_[index % ring_.size()]; }

  bool admitted(std::uint64_t index) const { return index >= retired_ && index < admitted_; }

  PipelineStep end_step() const {
    return out_of_memory_ ? PipelineStep::OUT_OF_MEMORY : PipelineStep::END;
  }

  void stop_admitting(std::uint64_t index) {
    stopped_ = true;
    stop_index_ = std::min(stop_index_, index);
  }

  // The caller is done with the head: its slot is free for the next job.
  void give_back_head() {
    Slot& head = slot(retired_);
    in_flight_bytes_ -= head.bytes;
    head.state = SlotState::FREE;
    free_slots_.push_back(&head);
    ++retired_;
    handed_ = false;
    // Nothing after a failed job starts; stages still running finish before
    // stop() returns and their jobs are dropped.
    if (head_failed_) stop_admitting(retired_ - 1);
  }

  // Runs the head's next stage, which no worker has started, on the
  // caller's thread (and its synthesis after its entropy stage). The
  // caller's worker context exists from the start: the run goes on when no
  // pool thread comes or none can make its context.
  void help_with_head(std::unique_lock<std::mutex>& lock) {
    const std::uint64_t index = retired_;
    Slot& s = slot(index);
    if (s.state == SlotState::SYNTHESIS_READY) {
      run_synthesis(*caller_worker_, index, lock);
      return;
    }
    std::unique_ptr<Model> model = take_model(s);
    if (!run_entropy(*caller_worker_, model, index, lock)) return;
    if (hand_on(index, model)) {
      // The successor continues the model: a worker takes it on.
      slot(index + 1).model = std::move(model);
      wake_worker();
    }
    run_synthesis(*caller_worker_, index, lock);
  }

  // The job's entropy stage on `worker` and `model` (made here when null),
  // the lock released meanwhile. False, with the job finished as failed and
  // the model recycled, when the stage failed or the run was shut down.
  bool run_entropy(typename S::Worker& worker, std::unique_ptr<Model>& model, std::uint64_t index,
                   std::unique_lock<std::mutex>& lock) {
    Slot& s = slot(index);
    s.state = SlotState::ENTROPY;
    lock.unlock();
    const std::int64_t start = limits_.paced ? thread_cpu_ns() : 0;
    bool threw = false;
    const bool ok = run_stage(
        [&] {
          if (!model) model = std::make_unique<Model>();
          return stages_.entropy(worker, *model, s.job);
        },
        threw);
    if (limits_.paced) s.stage_ns = thread_cpu_ns() - start;
    lock.lock();
    if (ok && !shutdown_) return true;
    recycle(model);
    finish(index, false, threw);
    return false;
  }

  // The job's synthesis on `worker`, the lock released meanwhile.
  void run_synthesis(typename S::Worker& worker, std::uint64_t index,
                     std::unique_lock<std::mutex>& lock) {
    Slot& s = slot(index);
    s.state = SlotState::SYNTHESIS;
    lock.unlock();
    const std::int64_t start = limits_.paced ? thread_cpu_ns() : 0;
    bool threw = false;
    const bool ok = run_stage([&] { return stages_.synthesis(worker, s.job); }, threw);
    if (limits_.paced) s.stage_ns += thread_cpu_ns() - start;
    lock.lock();
    if (limits_.paced && ok) {
      stage_ns_ += s.stage_ns;
      ++stage_jobs_;
    }
    finish(index, ok, threw);
  }

  // The model a job's entropy stage runs on: one recycled for a fresh
  // model (null when none is left: the stage makes one), otherwise the one
  // its predecessor handed on.
  std::unique_ptr<Model> take_model(Slot& s) {
    std::unique_ptr<Model> model;
    if (!s.fresh) return std::move(s.model);
    if (!spare_models_.empty()) {
      model = std::move(spare_models_.back());
      spare_models_.pop_back();
    }
    return model;
  }

  // The clocks of pacing. A build without threads never runs a pipeline
  // (nor imports clocks from its host): there they read 0, which paces
  // nothing.
  static std::int64_t now_ns() {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    return 0;
#else
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
#endif
  }

  // The calling thread's CPU time (the wall clock where the system keeps
  // none per thread): a stage's cost without the time its thread waited
  // for a core, which more workers would only lengthen on a loaded machine.
  static std::int64_t thread_cpu_ns() {
#if defined(CLOCK_THREAD_CPUTIME_ID) && !(defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__))
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) == 0) {
      return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
    }
#endif
    return now_ns();
  }

  // The pool threads the pipeline keeps working at once, from the mean
  // times so far (a caller's time per job varies widely: a descheduled
  // caller, a write that waits for its pages).
  unsigned worker_cap() const {
    if (!limits_.paced || stage_jobs_ == 0 || caller_jobs_ == 0) return max_workers_;
    return paced_workers(stage_ns_ / stage_jobs_, caller_ns_ / caller_jobs_, max_workers_);
  }

  // One more pool thread for the pipeline, while fewer than it keeps are
  // working on it or on their way.
  void wake_worker() {
    if (!thread_pool_ || active_ + requested_ >= worker_cap()) return;
    ++requested_;
    pool_wake(*thread_pool_, client_);
  }

  void recycle(std::unique_ptr<Model>& model) {
    if (model && spare_models_.size() < spare_models_.capacity()) spare_models_.push_back(std::move(model));
    model.reset();
  }

  // Admits records while the bounds allow. A scan that throws ends the scan
  // there: the jobs admitted before are still given, then OUT_OF_MEMORY.
  void admit_while_room(std::unique_lock<std::mutex>& lock) {
    while (!scan_ended_ && !stopped_ && admitted_ - retired_ < slots_.size()) {
      if (!have_record_) {
        lock.unlock();
        bool scanned = false;
        bool threw = false;
        try {
          scanned = stages_.scan(record_);
        } catch (...) {
          threw = true;
        }
        lock.lock();
        if (threw) out_of_memory_ = true;
        if (!scanned) {
          scan_ended_ = true;
          recycle(parked_model_);
          break;
        }
        have_record_ = true;
      }
      const std::uint64_t bytes = std::max<std::uint64_t>(1, stages_.job_bytes(record_));
      if (in_flight_bytes_ > 0 && in_flight_bytes_ + bytes > limits_.byte_budget) break;
      admit(bytes);
      have_record_ = false;
    }
  }

  void admit(std::uint64_t bytes) {
    const std::uint64_t index = admitted_++;
    // The slot given back last: its buffers are the warmest, and a run that
    // keeps few jobs in flight touches few slots' buffers at all.
    ring_[index % ring_.size()] = free_slots_.back();
    free_slots_.pop_back();
    Slot& s = slot(index);
    s.job.record = record_;
    s.state = SlotState::WAITING;
    s.fresh = stages_.starts_fresh(record_);
    s.out_of_memory = false;
    s.bytes = bytes;
    in_flight_bytes_ += bytes;
    if (parked_model_ && parked_index_ == index) {
      if (s.fresh) {
        recycle(parked_model_);
      } else {
        s.model = std::move(parked_model_);
      }
    } else if (index == 0 && !s.fresh) {
      // The first job continues a model that was never prepared.
      try {
        s.model = std::make_unique<Model>();
      } catch (...) {
        s.state = SlotState::FAILED;
        s.out_of_memory = true;
        stop_index_ = std::min(stop_index_, index);
        return;
      }
    }
    wake_worker();
  }

  bool entropy_ready(const Slot& s) const {
    return s.state == SlotState::WAITING && (s.fresh || s.model != nullptr);
  }

  // The lowest-indexed job with a stage that can start, or NO_INDEX.
  std::uint64_t next_task() {
    if (shutdown_) return NO_INDEX;
    const std::uint64_t end = std::min(admitted_, stop_index_ == NO_INDEX ? NO_INDEX : stop_index_ + 1);
    for (std::uint64_t i = retired_; i < end; ++i) {
      const Slot& s = slot(i);
      if (s.state == SlotState::SYNTHESIS_READY || entropy_ready(s)) return i;
    }
    return NO_INDEX;
  }

  void finish(std::uint64_t index, bool ok, bool out_of_memory) {
    Slot& s = slot(index);
    s.state = ok ? SlotState::DONE : SlotState::FAILED;
    s.out_of_memory = out_of_memory;
    if constexpr (requires { stages_.kept_bytes(s.job); }) {
      const std::uint64_t kept = std::min<std::uint64_t>(s.bytes, stages_.kept_bytes(s.job));
      in_flight_bytes_ -= s.bytes - kept;
      s.bytes = kept;
    }
    if (!ok) stop_index_ = std::min(stop_index_, index);
    head_done_.notify_one();
  }

  // Passes the model on after `index`'s entropy stage. Gives true when the
  // successor has taken it and its entropy stage may run on this worker.
  bool hand_on(std::uint64_t index, std::unique_ptr<Model>& model) {
    const std::uint64_t next = index + 1;
    if (shutdown_ || (stop_index_ != NO_INDEX && next > stop_index_)) {
      recycle(model);
      return false;
    }
    if (admitted(next)) {
      Slot& s = slot(next);
      if (!s.fresh && s.state == SlotState::WAITING) return true;
      recycle(model);
      return false;
    }
    if (scan_ended_ || stopped_) {
      recycle(model);
    } else {
      recycle(parked_model_);
      parked_model_ = std::move(model);
      parked_index_ = next;
    }
    return false;
  }

  // A stage call; a throw (an allocation failure) fails the job.
  template <class Call>
  static bool run_stage(Call call, bool& threw) noexcept {
    try {
      return call();
    } catch (...) {
      threw = true;
      return false;
    }
  }

  // A pool thread's turn: the stages that can start, until none can.
  static void run_tasks(void* pipeline) noexcept {
    try {
      static_cast<OrderedPipeline*>(pipeline)->work();
    } catch (...) {
      // Only a lock can throw outside the stages; whatever this worker held
      // is dropped with the run, which the caller ends by stop().
    }
  }

  void work() {
    std::unique_lock lock(mutex_);
    if (requested_ > 0) --requested_;
    if (shutdown_) return;
    ++active_;
    // The worker contexts stay with the pipeline, from one turn to the next.
    std::unique_ptr<typename S::Worker> worker;
    if (!spare_workers_.empty()) {
      worker = std::move(spare_workers_.back());
      spare_workers_.pop_back();
    } else {
      lock.unlock();
      try {
        worker = std::make_unique<typename S::Worker>();
      } catch (...) {
        // The stages wait for another worker, or for the caller.
      }
      lock.lock();
      if (!worker) {
        --active_;
        return;
      }
    }
    work_with(*worker, lock);
    --active_;
    if (spare_workers_.size() < spare_workers_.capacity()) spare_workers_.push_back(std::move(worker));
  }

  void work_with(typename S::Worker& worker, std::unique_lock<std::mutex>& lock) {
    for (;;) {
      // A worker beyond what the pipeline keeps goes back to the pool.
      if (active_ > worker_cap()) return;
      std::uint64_t index = next_task();
      if (index == NO_INDEX) return;
      Slot* s = &slot(index);
      if (s->state == SlotState::SYNTHESIS_READY) {
        run_synthesis(worker, index, lock);
        continue;
      }
      std::unique_ptr<Model> model = take_model(*s);
      // Entropy stages along one model: this worker follows the chain for
      // as long as the next job continues it.
      for (;;) {
        if (!run_entropy(worker, model, index, lock)) break;
        if (!hand_on(index, model)) {
          run_synthesis(worker, index, lock);
          break;
        }
        if constexpr (requires { stages_.hand_over(worker, s->job); }) stages_.hand_over(worker, s->job);
        s->state = SlotState::SYNTHESIS_READY;
        wake_worker();
        // A caller waiting for this job runs the synthesis itself unless a
        // worker comes for it first.
        if (index == retired_) head_done_.notify_one();
        ++index;
        s = &slot(index);
      }
    }
  }

  S& stages_;
  const PipelineLimits limits_;
  std::vector<Slot> slots_;
  std::vector<Slot*> ring_;        // the slot of job i at i % window, while it is in flight
  std::vector<Slot*> free_slots_;  // the slots not in flight, the one given back last on top
  std::vector<std::unique_ptr<Model>> spare_models_;
  std::unique_ptr<typename S::Worker> caller_worker_;  // the caller's, for the stages it runs
  std::vector<std::unique_ptr<typename S::Worker>> spare_workers_;  // between pool turns
  std::shared_ptr<ThreadPool> thread_pool_;
  PoolClient client_;
  unsigned max_workers_ = 0;

  std::mutex mutex_;
  std::condition_variable head_done_;   // a job finished its stages, or shutdown
  unsigned active_ = 0;                 // pool threads working on the pipeline
  // Paced: the time the jobs' stages took and the time the caller spent
  // between next() calls, with the jobs each covers; when the caller was
  // given its last job.
  std::int64_t stage_ns_ = 0;
  std::int64_t stage_jobs_ = 0;
  std::int64_t caller_ns_ = 0;
  std::int64_t caller_jobs_ = 0;
  std::int64_t given_at_ns_ = 0;
  unsigned requested_ = 0;              // pool threads asked for, not yet come
  typename S::Record record_{};         // scanned, not yet admitted
  bool have_record_ = false;
  std::uint64_t admitted_ = 0;          // jobs admitted so far (the next index)
  std::uint64_t retired_ = 0;           // jobs given back so far (the head's index)
  std::uint64_t in_flight_bytes_ = 0;
  std::uint64_t stop_index_ = NO_INDEX;  // no stage starts beyond it
  bool handed_ = false;                  // the head is the caller's
  bool head_failed_ = false;
  bool scan_ended_ = false;
  bool stopped_ = false;
  bool shutdown_ = false;
  bool out_of_memory_ = false;
  std::unique_ptr<Model> parked_model_;  // for the job not yet admitted
  std::uint64_t parked_index_ = NO_INDEX;
};

enum class PipelineRun {
  NO_THREAD,      // not one worker could start (or the pipeline could not be made); nothing done
  FINISHED,       // every job was retired, or a failed job or retire ended the run
  OUT_OF_MEMORY,  // the run ended at a job a stage or the pipeline could not allocate for
};

// Runs the pipeline to its end on `limits.workers` threads plus the caller's,
// which retires the jobs in record order.
template <RetiringStages S>
[[nodiscard]] PipelineRun run_ordered_pipeline(S& stages, const PipelineLimits& limits) noexcept {
  std::unique_ptr<OrderedPipeline<S>> pipeline;
  try {
    pipeline = std::make_unique<OrderedPipeline<S>>(stages, limits);
  } catch (...) {
    return PipelineRun::NO_THREAD;
  }
  if (!pipeline->start()) return PipelineRun::NO_THREAD;
  for (;;) {
    typename S::Job* job = nullptr;
    bool failed = false;
    const PipelineStep step = pipeline->next(job, failed);
    if (step == PipelineStep::END) return PipelineRun::FINISHED;
    if (step == PipelineStep::OUT_OF_MEMORY) return PipelineRun::OUT_OF_MEMORY;
    if (!stages.retire(*job) || failed) return PipelineRun::FINISHED;
  }
}

}  // namespace tamrak
