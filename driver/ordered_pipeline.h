#pragma once
// A pool of worker threads that decodes a run of packets ahead of a single
// ordering thread (the caller's), which takes the results back strictly in
// record order.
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
// Bounds: at most `window` jobs are in flight (admitted, not yet retired),
// and the `job_bytes` of the jobs in flight stay within `byte_budget`, except
// that a job larger than the budget is admitted alone. The first job whose
// stage fails, or that `retire` declines to go past, ends the run: nothing
// after it is retired, and work already done on later jobs is dropped.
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
//   bool retire(Job&)            ordering thread, in record order; false:
//                                the run ends after this job
// Everything the stages share between threads must be read-only; the
// pipeline's own state is guarded by one mutex.

#include <algorithm>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tamrak {

template <class S>
concept PipelineStages = requires(S& s, typename S::Record& record, typename S::Job& job,
                                  typename S::Worker& worker, typename S::Model& model) {
  { s.scan(record) } -> std::same_as<bool>;
  { s.job_bytes(record) } -> std::convertible_to<std::uint64_t>;
  { s.starts_fresh(record) } -> std::same_as<bool>;
  { s.entropy(worker, model, job) } -> std::same_as<bool>;
  { s.synthesis(worker, job) } -> std::same_as<bool>;
  { s.retire(job) } -> std::same_as<bool>;
  job.record = record;
};

struct PipelineLimits {
  unsigned workers = 1;
  unsigned window = 4;              // jobs in flight, at least 1
  std::uint64_t byte_budget = 1;    // summed job_bytes of the jobs in flight
};

namespace pipeline_detail {

enum class SlotState { FREE, WAITING, ENTROPY, SYNTHESIS_READY, SYNTHESIS, DONE, FAILED };

template <class S>
struct Slot {
  typename S::Job job;
  SlotState state = SlotState::FREE;
  bool fresh = false;
  std::uint64_t bytes = 0;
  std::unique_ptr<typename S::Model> model;  // handed on by the predecessor
};

constexpr std::uint64_t NO_INDEX = UINT64_MAX;

template <class S>
class Pipeline {
 public:
  Pipeline(S& stages, const PipelineLimits& limits)
      : stages_(stages), limits_(limits), slots_(std::max(1u, limits.window)) {}

  // False, with nothing done, when not one worker thread could be started.
  bool run() {
    std::vector<std::jthread> threads;
    try {
      threads.reserve(std::max(1u, limits_.workers));
      for (unsigned i = 0; i < std::max(1u, limits_.workers); ++i) {
        threads.emplace_back([this] { work(); });
      }
    } catch (const std::system_error&) {
      // The system's limit on threads: go on with those that started.
    } catch (const std::bad_alloc&) {
    }
    if (threads.empty()) return false;
    order();
    {
      std::lock_guard lock(mutex_);
      shutdown_ = true;
    }
    work_ready_.notify_all();
    // jthread joins on destruction: every worker has left its stage.
    return true;
  }

 private:
  Slot<S>& slot(std::uint64_t index) { return slots_[index % slots_.size()]; }

  bool admitted(std::uint64_t index) const { return index >= retired_ && index < admitted_; }

  // The ordering thread: admit records while the bounds allow, retire the
  // oldest job once its stages are done, until the run ends.
  void order() {
    typename S::Record record{};
    bool have_record = false;
    std::unique_lock lock(mutex_);
    for (;;) {
      while (!scan_ended_ && !stopped_ && admitted_ - retired_ < slots_.size()) {
        if (!have_record) {
          lock.unlock();
          have_record = stages_.scan(record);
          lock.lock();
          if (!have_record) {
            scan_ended_ = true;
            if (parked_model_) pool_.push_back(std::move(parked_model_));
            break;
          }
        }
        const std::uint64_t bytes = std::max<std::uint64_t>(1, stages_.job_bytes(record));
        if (in_flight_bytes_ > 0 && in_flight_bytes_ + bytes > limits_.byte_budget) break;
        admit(record, bytes);
        have_record = false;
      }
      if (retired_ == admitted_ && (scan_ended_ || stopped_)) return;

      Slot<S>& head = slot(retired_);
      if (head.state != SlotState::DONE && head.state != SlotState::FAILED) {
        head_done_.wait(lock);
        continue;
      }
      const bool failed = head.state == SlotState::FAILED;
      lock.unlock();
      const bool go_on = stages_.retire(head.job) && !failed;
      lock.lock();
      in_flight_bytes_ -= head.bytes;
      head.state = SlotState::FREE;
      ++retired_;
      if (!go_on) {
        // Nothing after this job starts; stages still running finish before
        // run() returns (the workers are joined) and their jobs are dropped.
        stopped_ = true;
        stop_index_ = std::min(stop_index_, retired_ - 1);
        return;
      }
    }
  }

  void admit(const typename S::Record& record, std::uint64_t bytes) {
    const std::uint64_t index = admitted_++;
    Slot<S>& s = slot(index);
    s.job.record = record;
    s.state = SlotState::WAITING;
    s.fresh = stages_.starts_fresh(record);
    s.bytes = bytes;
    in_flight_bytes_ += bytes;
    if (parked_model_ && parked_index_ == index) {
      if (s.fresh) {
        pool_.push_back(std::move(parked_model_));
      } else {
        s.model = std::move(parked_model_);
      }
    } else if (index == 0 && !s.fresh) {
      // The first job continues a model that was never prepared.
      s.model = std::make_unique<typename S::Model>();
    }
    work_ready_.notify_one();
  }

  bool entropy_ready(const Slot<S>& s) const {
    return s.state == SlotState::WAITING && (s.fresh || s.model != nullptr);
  }

  // The lowest-indexed job with a stage that can start, or NO_INDEX.
  std::uint64_t next_task() {
    const std::uint64_t end = std::min(admitted_, stop_index_ == NO_INDEX ? NO_INDEX : stop_index_ + 1);
    for (std::uint64_t i = retired_; i < end; ++i) {
      const Slot<S>& s = slot(i);
      if (s.state == SlotState::SYNTHESIS_READY || entropy_ready(s)) return i;
    }
    return NO_INDEX;
  }

  void finish(std::uint64_t index, bool ok) {
    slot(index).state = ok ? SlotState::DONE : SlotState::FAILED;
    if (!ok) stop_index_ = std::min(stop_index_, index);
    head_done_.notify_one();
  }

  // Passes the model on after `index`'s entropy stage. Gives true when the
  // successor has taken it and its entropy stage may run on this worker.
  bool hand_on(std::uint64_t index, std::unique_ptr<typename S::Model>& model) {
    const std::uint64_t next = index + 1;
    if (stop_index_ != NO_INDEX && next > stop_index_) {
      pool_.push_back(std::move(model));
      return false;
    }
    if (admitted(next)) {
      Slot<S>& s = slot(next);
      if (!s.fresh && s.state == SlotState::WAITING) return true;
      pool_.push_back(std::move(model));
      return false;
    }
    if (scan_ended_ || stopped_) {
      pool_.push_back(std::move(model));
    } else {
      parked_model_ = std::move(model);
      parked_index_ = next;
    }
    return false;
  }

  void work() {
    typename S::Worker worker{};
    std::unique_lock lock(mutex_);
    for (;;) {
      std::uint64_t index = next_task();
      while (index == NO_INDEX && !shutdown_) {
        work_ready_.wait(lock);
        index = next_task();
      }
      if (index == NO_INDEX) return;
      Slot<S>* s = &slot(index);
      if (s->state == SlotState::SYNTHESIS_READY) {
        s->state = SlotState::SYNTHESIS;
        lock.unlock();
        const bool ok = stages_.synthesis(worker, s->job);
        lock.lock();
        finish(index, ok);
        continue;
      }
      std::unique_ptr<typename S::Model> model;
      if (s->fresh) {
        if (!pool_.empty()) {
          model = std::move(pool_.back());
          pool_.pop_back();
        }
      } else {
        model = std::move(s->model);
      }
      // Entropy stages along one model: this worker follows the chain for
      // as long as the next job continues it.
      for (;;) {
        s->state = SlotState::ENTROPY;
        lock.unlock();
        if (!model) model = std::make_unique<typename S::Model>();
        bool ok = stages_.entropy(worker, *model, s->job);
        lock.lock();
        if (!ok) {
          pool_.push_back(std::move(model));
          finish(index, false);
          break;
        }
        if (!hand_on(index, model)) {
          s->state = SlotState::SYNTHESIS;
          lock.unlock();
          ok = stages_.synthesis(worker, s->job);
          lock.lock();
          finish(index, ok);
          break;
        }
        s->state = SlotState::SYNTHESIS_READY;
        work_ready_.notify_one();
        ++index;
        s = &slot(index);
      }
    }
  }

  S& stages_;
  const PipelineLimits limits_;
  std::vector<Slot<S>> slots_;

  std::mutex mutex_;
  std::condition_variable work_ready_;  // a stage can start, or shutdown
  std::condition_variable head_done_;   // a job finished its stages
  std::uint64_t admitted_ = 0;          // jobs admitted so far (the next index)
  std::uint64_t retired_ = 0;           // jobs retired so far (the head's index)
  std::uint64_t in_flight_bytes_ = 0;
  std::uint64_t stop_index_ = NO_INDEX;  // no stage starts beyond it
  bool scan_ended_ = false;
  bool stopped_ = false;
  bool shutdown_ = false;
  std::unique_ptr<typename S::Model> parked_model_;  // for the job not yet admitted
  std::uint64_t parked_index_ = NO_INDEX;
  std::vector<std::unique_ptr<typename S::Model>> pool_;
};

}  // namespace pipeline_detail

// Runs the pipeline to its end on `limits.workers` threads plus the caller's
// (fewer where the system allows fewer). Gives false, having called no stage,
// when not one worker thread could be started.
template <PipelineStages S>
[[nodiscard]] bool run_ordered_pipeline(S& stages, const PipelineLimits& limits) {
  std::unique_ptr<pipeline_detail::Pipeline<S>> pipeline;
  try {
    pipeline = std::make_unique<pipeline_detail::Pipeline<S>>(stages, limits);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return pipeline->run();
}

}  // namespace tamrak
