// The ordered pipeline against a plain loop over the same stages: for chains
// of model-continuing jobs, failures in either stage, a retirement that stops
// the run, windows and byte budgets of every size, stages that leave their
// result with the worker or hold fewer bytes once done, the results retired
// must be exactly the loop's, and the jobs in flight must stay within the
// bounds, paced or not. Jobs that no worker starts are run by the caller. A
// paced pipeline keeps only the workers its caller can take the jobs of.

#include "api/ordered_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tamrak::testing {
namespace {

constexpr std::uint64_t NEVER = UINT64_MAX;

struct Script {
  std::vector<bool> fresh;
  std::vector<std::uint64_t> bytes;
  std::uint64_t entropy_fails_at = NEVER;
  std::uint64_t synthesis_fails_at = NEVER;
  std::uint64_t retire_stops_at = NEVER;
  // Allocation failures injected into the stages (std::bad_alloc thrown).
  std::uint64_t scan_throws_at = NEVER;
  std::uint64_t entropy_throws_at = NEVER;
  std::uint64_t synthesis_throws_at = NEVER;
};

// Models that may be made before the next one fails to allocate; negative:
// no limit. Set only while a pipeline runs.
std::atomic<int> models_left{-1};

struct Retired {
  std::uint64_t index;
  bool ok;
  std::uint64_t value;
  bool operator==(const Retired&) const = default;
};

std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  std::uint64_t x = a * 0x9E3779B97F4A7C15ull + b + 1;
  x ^= x >> 31;
  return x * 0xBF58476D1CE4E5B9ull;
}

// A model value after the entropy stage of `index`: a chain hash from the
// job that started the model, or a mark for a model never prepared.
struct FakeModel {
  FakeModel() {
    if (models_left.load() == 0) throw std::bad_alloc();
    if (models_left.load() > 0) --models_left;
  }
  bool prepared = false;
  std::uint64_t value = 0;
  std::uint64_t last_index = NEVER;
};

struct FakeRecord {
  std::uint64_t index = 0;
};

struct FakeJob {
  FakeRecord record;
  bool ok = true;
  std::uint64_t value = 0;
  bool handed = false;  // HandingStages: the entropy result is in the job
};

// Stage bodies shared by the pipeline and the plain loop.
bool fake_entropy(const Script& script, FakeModel& model, FakeJob& job, std::atomic<int>& chain_breaks) {
  const std::uint64_t i = job.record.index;
  if (script.fresh[i]) {
    model.prepared = true;
    model.value = mix(i, 7);
  } else if (model.prepared) {
    if (model.last_index != i - 1) ++chain_breaks;
    model.value = mix(model.value, i);
  }
  model.last_index = i;
  job.value = model.prepared ? model.value : 0xDEAD;
  job.ok = i != script.entropy_fails_at;
  return job.ok;
}

bool fake_synthesis(const Script& script, FakeJob& job) {
  std::uint64_t v = job.value;
  for (int k = 0; k < 200; ++k) v = mix(v, static_cast<std::uint64_t>(k));
  job.value = v;
  if (job.record.index % 5 == 0) std::this_thread::yield();
  job.ok = job.record.index != script.synthesis_fails_at;
  return job.ok;
}

struct FakeStages {
  using Record = FakeRecord;
  using Job = FakeJob;
  using Model = FakeModel;
  struct Worker {};

  explicit FakeStages(const Script& s) : script(s) {}

  const Script& script;
  std::uint64_t scanned = 0;
  std::vector<Retired> retired;
  std::atomic<int> chain_breaks{0};
  // Bytes of the jobs between the start of their entropy stage and their
  // retirement, and the most seen at once.
  std::atomic<std::uint64_t> live_bytes{0};
  std::atomic<std::uint64_t> most_live_bytes{0};
  std::atomic<int> running{0};
  std::atomic<int> most_running{0};

  bool scan(Record& record) {
    if (scanned == script.fresh.size()) return false;
    if (scanned == script.scan_throws_at) throw std::bad_alloc();
    record.index = scanned++;
    return true;
  }
  std::uint64_t job_bytes(const Record& record) const { return script.bytes[record.index]; }
  bool starts_fresh(const Record& record) const { return script.fresh[record.index]; }

  void enter(std::uint64_t bytes) {
    const std::uint64_t live = live_bytes += bytes;
    std::uint64_t most = most_live_bytes;
    while (live > most && !most_live_bytes.compare_exchange_weak(most, live)) {}
  }
  void count_running(int delta) {
    const int now = running += delta;
    int most = most_running;
    while (now > most && !most_running.compare_exchange_weak(most, now)) {}
  }

  bool entropy(Worker&, Model& model, Job& job) {
    if (job.record.index == script.entropy_throws_at) throw std::bad_alloc();
    enter(script.bytes[job.record.index]);
    count_running(1);
    const bool ok = fake_entropy(script, model, job, chain_breaks);
    count_running(-1);
    return ok;
  }
  bool synthesis(Worker&, Job& job) {
    if (job.record.index == script.synthesis_throws_at) {
      live_bytes -= script.bytes[job.record.index];
      throw std::bad_alloc();
    }
    count_running(1);
    const bool ok = fake_synthesis(script, job);
    count_running(-1);
    return ok;
  }
  bool retire(Job& job) {
    live_bytes -= script.bytes[job.record.index];
    retired.push_back({job.record.index, job.ok, job.value});
    return job.ok && job.record.index != script.retire_stops_at;
  }
};

// Stages that leave the entropy stage's result with the worker, as the
// decoder leaves a packet's record, and hand it to the job only when another
// worker runs the synthesis; a job that is done holds a quarter of its bytes.
struct HandingStages : FakeStages {
  struct Worker {
    std::uint64_t value = 0;
    std::uint64_t of = NEVER;  // the job whose result it holds
  };
  using FakeStages::FakeStages;
  std::atomic<int> lost_results{0};  // a synthesis without its job's result

  std::uint64_t kept_bytes(const Job& job) const {
    const std::uint64_t bytes = script.bytes[job.record.index];
    return job.ok ? bytes / 4 : bytes;
  }
  bool entropy(Worker& worker, Model& model, Job& job) {
    FakeStages::Worker unused;
    job.handed = false;
    const bool ok = FakeStages::entropy(unused, model, job);
    // A failed job goes to the caller as it is.
    if (!ok) return false;
    worker.value = job.value;
    worker.of = job.record.index;
    job.value = 0;
    return true;
  }
  void hand_over(Worker& worker, Job& job) {
    job.value = worker.value;
    job.handed = true;
    worker.of = NEVER;
  }
  bool synthesis(Worker& worker, Job& job) {
    if (!job.handed) {
      if (worker.of != job.record.index) ++lost_results;
      job.value = worker.value;
    }
    FakeStages::Worker unused;
    const bool ok = FakeStages::synthesis(unused, job);
    // What the pipeline stops counting once the job is done.
    live_bytes -= script.bytes[job.record.index] - kept_bytes(job);
    return ok;
  }
  bool retire(Job& job) {
    live_bytes -= kept_bytes(job);
    retired.push_back({job.record.index, job.ok, job.value});
    return job.ok && job.record.index != script.retire_stops_at;
  }
};

std::vector<Retired> plain_loop(const Script& script) {
  std::vector<Retired> retired;
  FakeModel model;
  std::atomic<int> breaks{0};
  for (std::uint64_t i = 0; i < script.fresh.size(); ++i) {
    FakeJob job;
    job.record.index = i;
    const bool ok = fake_entropy(script, model, job, breaks) && fake_synthesis(script, job);
    retired.push_back({i, ok, job.value});
    if (!ok || i == script.retire_stops_at) break;
  }
  return retired;
}

enum class Pattern { ALL_FRESH, ALL_CONTINUED, MIXED, FIRST_CONTINUED };

Script make_script(Pattern pattern, std::size_t count, std::mt19937& rng) {
  Script s;
  for (std::size_t i = 0; i < count; ++i) {
    bool fresh = true;
    if (pattern == Pattern::ALL_CONTINUED) fresh = i == 0;
    if (pattern == Pattern::MIXED) fresh = i == 0 || rng() % 4 == 0;
    if (pattern == Pattern::FIRST_CONTINUED) fresh = i != 0 && rng() % 3 == 0;
    s.fresh.push_back(fresh);
    s.bytes.push_back(1 + rng() % 100);
  }
  return s;
}

// 1 to 8 workers, a window of `window` to `window + window_span - 1` jobs and
// a budget of `budget` to `budget + budget_span - 1` bytes; paced when the
// window is even.
PipelineLimits random_limits(std::mt19937& rng, unsigned window, unsigned window_span,
                             std::uint64_t budget, std::uint64_t budget_span) {
  PipelineLimits limits;
  limits.workers = 1 + static_cast<unsigned>(rng() % 8);
  limits.window = window + static_cast<unsigned>(rng() % window_span);
  limits.byte_budget = budget + rng() % budget_span;
  limits.paced = limits.window % 2 == 0;
  return limits;
}

std::string describe(int run, std::size_t count, const PipelineLimits& limits) {
  return "run " + std::to_string(run) + ": " + std::to_string(count) + " jobs, " +
         std::to_string(limits.workers) + " workers, window " + std::to_string(limits.window) +
         ", budget " + std::to_string(limits.byte_budget) + (limits.paced ? ", paced" : "");
}

TEST(OrderedPipeline, RetiresExactlyWhatAPlainLoopDoes) {
  std::mt19937 rng(12);
  int runs_in_parallel = 0;
  for (int run = 0; run < 160; ++run) {
    const auto pattern = static_cast<Pattern>(run % 4);
    const std::size_t count = 1 + rng() % 60;
    Script script = make_script(pattern, count, rng);
    const int failure = static_cast<int>(rng() % 4);
    if (failure == 1) script.entropy_fails_at = rng() % count;
    if (failure == 2) script.synthesis_fails_at = rng() % count;
    if (failure == 3) script.retire_stops_at = rng() % count;
    if (run % 7 == 0) script.bytes[rng() % count] = 1000;  // larger than any budget below

    const PipelineLimits limits = random_limits(rng, 1, 20, 50, 400);
    SCOPED_TRACE(describe(run, count, limits));

    FakeStages stages(script);
    ASSERT_EQ(run_ordered_pipeline(stages, limits), PipelineRun::FINISHED);
    EXPECT_EQ(stages.retired, plain_loop(script));
    EXPECT_EQ(stages.chain_breaks, 0);
    EXPECT_LE(stages.most_live_bytes, std::max<std::uint64_t>(limits.byte_budget, 1000));
    if (stages.most_running > 1) ++runs_in_parallel;
  }
  // The comparison means something only if stages did overlap.
  EXPECT_GT(runs_in_parallel, 0);
}

// Windows far larger than the jobs a tiny budget allows, with stages that
// keep their result on the worker and give back bytes once done: the same
// results, every result found by its synthesis, the bytes within the budget.
TEST(OrderedPipeline, ResultsLeftWithTheWorkerReachTheirSynthesis) {
  std::mt19937 rng(21);
  for (int run = 0; run < 120; ++run) {
    const auto pattern = static_cast<Pattern>(run % 4);
    const std::size_t count = 1 + rng() % 80;
    Script script = make_script(pattern, count, rng);
    if (run % 3 == 1) script.entropy_fails_at = rng() % count;
    if (run % 3 == 2) script.synthesis_fails_at = rng() % count;
    const PipelineLimits limits = random_limits(rng, 64, 64, 100, 100);
    SCOPED_TRACE(describe(run, count, limits));
    HandingStages stages(script);
    ASSERT_EQ(run_ordered_pipeline(stages, limits), PipelineRun::FINISHED);
    EXPECT_EQ(stages.retired, plain_loop(script));
    EXPECT_EQ(stages.lost_results, 0);
    EXPECT_EQ(stages.chain_breaks, 0);
    EXPECT_LE(stages.most_live_bytes, limits.byte_budget);
  }
}

std::thread::id caller_thread;

// The stages with worker contexts of another kind, counting the stages run
// off the caller's thread.
template <class W>
struct CallerWatchedStages : FakeStages {
  using Worker = W;
  using FakeStages::FakeStages;
  std::atomic<int> off_the_caller{0};
  bool entropy(Worker&, Model& model, Job& job) {
    if (std::this_thread::get_id() != caller_thread) ++off_the_caller;
    FakeStages::Worker unused;
    return FakeStages::entropy(unused, model, job);
  }
  bool synthesis(Worker&, Job& job) {
    if (std::this_thread::get_id() != caller_thread) ++off_the_caller;
    FakeStages::Worker unused;
    return FakeStages::synthesis(unused, job);
  }
};

// Workers that are slow to start (here: never, until the last job is
// retired) leave the caller to run the fresh-model jobs itself.
std::atomic<bool> workers_may_start{true};

struct LateWorker {
  LateWorker() {
    if (std::this_thread::get_id() == caller_thread) return;
    while (!workers_may_start.load()) std::this_thread::yield();
  }
};

struct LateWorkerStages : CallerWatchedStages<LateWorker> {
  using CallerWatchedStages::CallerWatchedStages;
  bool retire(Job& job) {
    if (job.record.index + 1 == script.fresh.size()) workers_may_start = true;
    return FakeStages::retire(job);
  }
};

TEST(OrderedPipeline, TheCallerRunsFreshJobsNoWorkerHasStarted) {
  std::mt19937 rng(5);
  Script script = make_script(Pattern::ALL_FRESH, 30, rng);
  LateWorkerStages stages(script);
  caller_thread = std::this_thread::get_id();
  workers_may_start = false;
  const PipelineRun outcome = run_ordered_pipeline(stages, PipelineLimits{4, 16, 1000, nullptr});
  workers_may_start = true;
  ASSERT_EQ(outcome, PipelineRun::FINISHED);
  EXPECT_EQ(stages.retired, plain_loop(script));
  EXPECT_EQ(stages.off_the_caller, 0);
}

TEST(OrderedPipeline, AJobLargerThanTheBudgetRunsAlone) {
  Script script;
  for (int i = 0; i < 12; ++i) {
    script.fresh.push_back(true);
    script.bytes.push_back(i % 3 == 1 ? 500 : 10);
  }
  FakeStages stages(script);
  ASSERT_EQ(run_ordered_pipeline(stages, PipelineLimits{4, 8, 100, nullptr}), PipelineRun::FINISHED);
  EXPECT_EQ(stages.retired, plain_loop(script));
  EXPECT_LE(stages.most_live_bytes, 500u);
}

// Allocation failures in the ordering thread (the scan, the model of a
// first job that continues one) and in a worker (either stage, a model for
// a fresh chain): the run ends with OUT_OF_MEMORY after retiring exactly the
// jobs before the failing one; no hang, no termination.
TEST(OrderedPipeline, AnAllocationFailureEndsTheRunWithAResult) {
  std::mt19937 rng(3);
  for (int run = 0; run < 120; ++run) {
    const auto pattern = static_cast<Pattern>(run % 4);
    const std::size_t count = 2 + rng() % 40;
    Script script = make_script(pattern, count, rng);
    const std::uint64_t at = rng() % count;
    const int where = run % 3;
    if (where == 0) script.scan_throws_at = at;
    if (where == 1) script.entropy_throws_at = at;
    if (where == 2) script.synthesis_throws_at = at;
    PipelineLimits limits{1 + static_cast<unsigned>(rng() % 8), 1 + static_cast<unsigned>(rng() % 12),
                          1000, nullptr};
    SCOPED_TRACE("run " + std::to_string(run) + ": failure at job " + std::to_string(at) + " of " +
                 std::to_string(count) + " in " + (where == 0 ? "scan" : where == 1 ? "entropy" : "synthesis"));
    FakeStages stages(script);
    EXPECT_EQ(run_ordered_pipeline(stages, limits), PipelineRun::OUT_OF_MEMORY);
    std::vector<Retired> expected = plain_loop(script);
    expected.resize(at);
    EXPECT_EQ(stages.retired, expected);
  }
  struct ModelCase {
    const char* name;
    bool first_fresh;
    int models;
  };
  for (const ModelCase& c : {ModelCase{"ordering thread", false, 0}, ModelCase{"worker", true, 0}}) {
    SCOPED_TRACE(c.name);
    Script script;
    for (int i = 0; i < 10; ++i) {
      script.fresh.push_back(i == 0 ? c.first_fresh : i % 2 == 0);
      script.bytes.push_back(1);
    }
    FakeStages stages(script);
    models_left = c.models;
    const PipelineRun outcome = run_ordered_pipeline(stages, PipelineLimits{3, 6, 100, nullptr});
    models_left = -1;
    EXPECT_EQ(outcome, PipelineRun::OUT_OF_MEMORY);
    EXPECT_TRUE(stages.retired.empty());
  }
}

// Worker contexts that cannot be made (std::bad_alloc): none at all, and
// none but the caller's. The pipeline cannot be made without the caller's;
// with only that one, the caller runs every stage itself.
std::atomic<int> workers_left{-1};  // negative: no limit

struct ScarceWorker {
  ScarceWorker() {
    if (workers_left.load() == 0) throw std::bad_alloc();
    if (workers_left.load() > 0) --workers_left;
  }
};
using ScarceWorkerStages = CallerWatchedStages<ScarceWorker>;

TEST(OrderedPipeline, WorkerContextsThatCannotBeMadeEndNoRunInAHang) {
  struct Case {
    int contexts;
    PipelineRun outcome;
  };
  std::mt19937 rng(14);
  for (const Case c : {Case{0, PipelineRun::NO_THREAD}, Case{1, PipelineRun::FINISHED}}) {
    SCOPED_TRACE(std::to_string(c.contexts) + " worker contexts");
    for (const Pattern pattern : {Pattern::ALL_FRESH, Pattern::MIXED, Pattern::FIRST_CONTINUED}) {
      const Script script = make_script(pattern, 20, rng);
      ScarceWorkerStages stages(script);
      caller_thread = std::this_thread::get_id();
      workers_left = c.contexts;
      const PipelineRun outcome = run_ordered_pipeline(stages, PipelineLimits{3, 8, 1000, nullptr});
      workers_left = -1;
      EXPECT_EQ(outcome, c.outcome);
      const std::vector<Retired> expected =
          c.outcome == PipelineRun::FINISHED ? plain_loop(script) : std::vector<Retired>{};
      EXPECT_EQ(stages.retired, expected);
      EXPECT_EQ(stages.off_the_caller, 0);
    }
  }
}

// The one pool thread follows a chain of model-continuing jobs from the
// first on; once it hands the model on, the head's synthesis is ready and
// is the caller's to run: here the thread's next entropy stage waits for
// it. The scan holds the caller back until the thread has started the
// first job, whose entropy stage waits until the second job is admitted.
struct ChainStages : FakeStages {
  using FakeStages::FakeStages;
  std::mutex mutex;
  std::condition_variable changed;
  bool first_started = false;
  bool second_admitted = false;
  bool head_synthesized = false;
  bool waited_in_vain = false;  // what a stage waited for never came

  template <class Done>
  void wait_for(Done done) {
    std::unique_lock lock(mutex);
    // Long enough never to run out while the pipeline works as it should.
    if (!changed.wait_for(lock, std::chrono::seconds(20), done)) waited_in_vain = true;
  }
  void note(bool& flag) {
    {
      std::lock_guard lock(mutex);
      flag = true;
    }
    changed.notify_all();
  }

  bool scan(Record& record) {
    if (scanned == 1) wait_for([&] { return first_started; });
    if (scanned == 2) note(second_admitted);
    return FakeStages::scan(record);
  }
  bool entropy(Worker& worker, Model& model, Job& job) {
    const bool on_the_caller = std::this_thread::get_id() == caller_thread;
    if (job.record.index == 0 && !on_the_caller) {
      note(first_started);
      wait_for([&] { return second_admitted; });
    }
    if (job.record.index == 1) wait_for([&] { return head_synthesized; });
    return FakeStages::entropy(worker, model, job);
  }
  bool synthesis(Worker& worker, Job& job) {
    const bool ok = FakeStages::synthesis(worker, job);
    if (job.record.index == 0) note(head_synthesized);
    return ok;
  }
};

TEST(OrderedPipeline, TheCallerRunsTheHeadsSynthesisWhileTheWorkerFollowsTheChain) {
  std::mt19937 rng(6);
  const Script script = make_script(Pattern::ALL_CONTINUED, 6, rng);
  ChainStages stages(script);
  caller_thread = std::this_thread::get_id();
  PipelineLimits limits{1, 6, 1000, make_thread_pool(1)};
  ASSERT_EQ(pool_size(*limits.pool), 1u);
  ASSERT_EQ(run_ordered_pipeline(stages, limits), PipelineRun::FINISHED);
  EXPECT_EQ(stages.retired, plain_loop(script));
  EXPECT_TRUE(stages.first_started);
  EXPECT_FALSE(stages.waited_in_vain);
}

// A caller that stops taking jobs midway ends the run at once: the workers
// are stopped and joined, however many jobs were still in flight.
TEST(OrderedPipeline, StoppingMidwayJoinsEveryWorker) {
  std::mt19937 rng(8);
  for (int run = 0; run < 40; ++run) {
    Script script = make_script(static_cast<Pattern>(run % 4), 200, rng);
    FakeStages stages(script);
    OrderedPipeline<FakeStages> pipeline(stages, PipelineLimits{4, 10, 1000, nullptr});
    ASSERT_TRUE(pipeline.start());
    const int take = static_cast<int>(rng() % 30);
    const std::vector<Retired> expected = plain_loop(script);
    for (int i = 0; i < take; ++i) {
      FakeJob* job = nullptr;
      bool failed = true;
      ASSERT_EQ(pipeline.next(job, failed), PipelineStep::JOB);
      EXPECT_FALSE(failed);
      EXPECT_EQ(job->record.index, static_cast<std::uint64_t>(i));
      EXPECT_EQ(job->value, expected[static_cast<std::size_t>(i)].value);
    }
    pipeline.stop();
    FakeJob* job = nullptr;
    bool failed = false;
    EXPECT_EQ(pipeline.next(job, failed), PipelineStep::END);
  }
}

// Pipelines on one pool of 1 to 3 threads, run at once from four callers
// (with failures and early stops): each retires exactly what a plain loop
// does, whatever the pool's threads do for the others meanwhile.
TEST(OrderedPipeline, PipelinesSharingAPoolEachRetireWhatAPlainLoopDoes) {
  for (std::uint32_t pool_threads = 1; pool_threads <= 3; ++pool_threads) {
    SCOPED_TRACE("a pool of " + std::to_string(pool_threads));
    const std::shared_ptr<ThreadPool> pool = make_thread_pool(pool_threads);
    ASSERT_EQ(pool_size(*pool), pool_threads);
    constexpr int CALLERS = 4;
    constexpr int RUNS = 80;
    std::vector<std::thread> callers;
    std::vector<int> mismatches(CALLERS, 0);
    std::vector<int> off_caller(CALLERS, 0);
    for (int c = 0; c < CALLERS; ++c) {
      callers.emplace_back([&, c] {
        std::mt19937 rng(100 + static_cast<unsigned>(c));
        for (int run = 0; run < RUNS; ++run) {
          const std::size_t count = 1 + rng() % 50;
          Script script = make_script(static_cast<Pattern>(run % 4), count, rng);
          const int failure = static_cast<int>(rng() % 4);
          if (failure == 1) script.entropy_fails_at = rng() % count;
          if (failure == 2) script.synthesis_fails_at = rng() % count;
          if (failure == 3) script.retire_stops_at = rng() % count;
          PipelineLimits limits = random_limits(rng, 1, 12, 50, 400);
          limits.workers = pool_threads;
          limits.pool = pool;
          FakeStages stages(script);
          const PipelineRun outcome = run_ordered_pipeline(stages, limits);
          if (outcome != PipelineRun::FINISHED || stages.retired != plain_loop(script) ||
              stages.chain_breaks != 0) {
            ++mismatches[static_cast<std::size_t>(c)];
          }
          if (stages.most_running > 1) ++off_caller[static_cast<std::size_t>(c)];
        }
      });
    }
    for (std::thread& t : callers) t.join();
    int overlapped = 0;
    for (int c = 0; c < CALLERS; ++c) {
      EXPECT_EQ(mismatches[static_cast<std::size_t>(c)], 0) << "caller " << c;
      overlapped += off_caller[static_cast<std::size_t>(c)];
    }
    // The pool's threads did run stages beside the callers.
    EXPECT_GT(overlapped, 0);
  }
}

// A pipeline whose caller takes nothing for a while holds no pool thread:
// once its window is decoded, the one thread of the pool works for another
// pipeline.
struct ThreadCountingStages : FakeStages {
  using FakeStages::FakeStages;
  std::atomic<int> synthesized{0};
  std::atomic<int> off_the_caller{0};
  bool synthesis(Worker& worker, Job& job) {
    if (std::this_thread::get_id() != caller_thread) ++off_the_caller;
    const bool ok = FakeStages::synthesis(worker, job);
    ++synthesized;
    return ok;
  }
};

TEST(OrderedPipeline, AnIdlePipelineKeepsNoThreadOfItsPool) {
  const std::shared_ptr<ThreadPool> pool = make_thread_pool(1);
  ASSERT_EQ(pool_size(*pool), 1u);
  std::mt19937 rng(9);
  const Script idle_script = make_script(Pattern::MIXED, 200, rng);
  ThreadCountingStages idle_stages(idle_script);
  caller_thread = std::this_thread::get_id();
  OrderedPipeline<ThreadCountingStages> idle(idle_stages, PipelineLimits{1, 6, 1000, pool});
  ASSERT_TRUE(idle.start());
  FakeJob* job = nullptr;
  bool failed = false;
  ASSERT_EQ(idle.next(job, failed), PipelineStep::JOB);
  // Its window decoded, nothing more can start until its caller comes back.
  while (idle_stages.synthesized < 6) std::this_thread::yield();

  const Script script = make_script(Pattern::ALL_FRESH, 300, rng);
  ThreadCountingStages stages(script);
  OrderedPipeline<ThreadCountingStages> busy(stages, PipelineLimits{1, 8, 1000, pool});
  ASSERT_TRUE(busy.start());
  std::vector<Retired> retired;
  for (;;) {
    const PipelineStep step = busy.next(job, failed);
    if (step != PipelineStep::JOB) break;
    retired.push_back({job->record.index, job->ok, job->value});
    // The caller is slower than the pool's thread: it leaves it jobs to run.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  EXPECT_EQ(retired, plain_loop(script));
  EXPECT_GT(stages.off_the_caller, 0);
  // The idle pipeline goes on as if nothing happened.
  for (std::uint64_t i = 1; i < 20; ++i) {
    ASSERT_EQ(idle.next(job, failed), PipelineStep::JOB);
    EXPECT_EQ(job->record.index, i);
    EXPECT_EQ(job->value, plain_loop(idle_script)[i].value);
  }
}

// Worked by hand: one job per caller's time needs ceil(stage / caller)
// workers, one more for the spread, within 1 to `most`.
TEST(OrderedPipeline, PacedWorkersKeepTheCallerBusyAndNoMore) {
  struct Case {
    std::int64_t stage_ns, caller_ns;
    unsigned most, workers;
  };
  const Case cases[] = {
      {0, 100, 14, 14},          // no stage measured yet: every worker
      {1000, 0, 14, 14},         // no caller's time measured yet
      {1'000'000, 250'000, 14, 5},  // 4 make one job per caller's time, and 1
      {1'000'000, 300'000, 14, 5},  // 3.33: 4, and 1
      {1'370'000, 100'000, 14, 14}, // 13.7: 14, and 1, cut to 14
      {1'370'000, 160'000, 14, 10}, // 8.56: 9, and 1
      {10, 1'000'000, 14, 2},    // a caller far slower than the stages
      {1'000'000, 1, 256, 256},
      {1'000'000, 250'000, 1, 1},
      {1'000'000, 250'000, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paced_workers(c.stage_ns, c.caller_ns, c.most), c.workers)
        << c.stage_ns << " ns a job, " << c.caller_ns << " ns the caller's, at most " << c.most;
  }
}

// Stages that wait 10 ms without using the CPU, as a worker does that waits
// for a core, and a caller that takes 1 ms for each job: an unpaced pipeline
// keeps its 8 workers on the jobs, a paced one, once it has measured that,
// only 2 (with the caller, 3 stages at most run at once).
struct WaitingStages : FakeStages {
  using FakeStages::FakeStages;
  static constexpr std::uint64_t COUNTED_FROM = 24;  // the job whose retirement starts the count
  bool entropy(Worker& worker, Model& model, Job& job) {
    count_running(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count_running(-1);
    return FakeStages::entropy(worker, model, job);
  }
  bool retire(Job& job) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (job.record.index == COUNTED_FROM) most_running = running.load();
    return FakeStages::retire(job);
  }
};

TEST(OrderedPipeline, APacedPipelineKeepsOnlyTheWorkersItsCallerCanTake) {
  std::mt19937 rng(5);
  const Script script = make_script(Pattern::ALL_FRESH, 64, rng);
  for (const bool paced : {false, true}) {
    SCOPED_TRACE(paced ? "paced" : "not paced");
    PipelineLimits limits{8, 48, 1'000'000, nullptr};
    limits.paced = paced;
    WaitingStages stages(script);
    ASSERT_EQ(run_ordered_pipeline(stages, limits), PipelineRun::FINISHED);
    EXPECT_EQ(stages.retired, plain_loop(script));
    if (paced) {
      EXPECT_LE(stages.most_running, 3);
    } else {
      EXPECT_GT(stages.most_running, 3);
    }
  }
}

}  // namespace
}  // namespace tamrak::testing
