// The ordered pipeline against a plain loop over the same stages: for chains
// of model-continuing jobs, failures in either stage, a retirement that stops
// the run, windows and byte budgets of every size, the results retired must
// be exactly the loop's, and the jobs in flight must stay within the bounds.

#include "driver/ordered_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tamrak::testing {
namespace {

// Marks an event that does not happen: job indices stay below the script's length, so no job
// matches it.
constexpr std::uint64_t NEVER = UINT64_MAX;

// Describes one run. The two vectors run in parallel, indexed by job, and must have the same
// length; the three indices each choose the job at which something goes wrong or stops.
struct Script {
  std::vector<bool> fresh;
  std::vector<std::uint64_t> bytes;
  std::uint64_t entropy_fails_at = NEVER;
  std::uint64_t synthesis_fails_at = NEVER;
  std::uint64_t retire_stops_at = NEVER;
};

struct Retired {
  std::uint64_t index;
  bool ok;
  std::uint64_t value;
  bool operator==(const Retired&) const = default;
};

// Not symmetric in its arguments, so a chain of calls depends on order: jobs applied to a model
// out of turn, twice or not at all end in a different value.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  std::uint64_t x = a * 0x9E3779B97F4A7C15ull + b + 1;
  x ^= x >> 31;
  return x * 0xBF58476D1CE4E5B9ull;
}

// A model value after the entropy stage of `index`: a chain hash from the
// job that started the model, or a mark for a model never prepared.
struct FakeModel {
  bool prepared = false;
  std::uint64_t value = 0;
  // Lets a continuing job check that its direct predecessor was the last to use this model.
  std::uint64_t last_index = NEVER;
};

struct FakeRecord {
  std::uint64_t index = 0;
};

struct FakeJob {
  FakeRecord record;
  bool ok = true;
  std::uint64_t value = 0;
};

// Stage bodies shared by the pipeline and the plain loop.
bool fake_entropy(const Script& script, FakeModel& model, FakeJob& job, std::atomic<int>& chain_breaks) {
  const std::uint64_t i = job.record.index;
  if (script.fresh[i]) {
    model.prepared = true;
    model.value = mix(i, 7);
  } else if (model.prepared) {
    // A job 5 that finds the model last used by job 3 counts as a break. The count is atomic
    // because stages may run on several threads.
    if (model.last_index != i - 1) ++chain_breaks;
    model.value = mix(model.value, i);
  }
  model.last_index = i;
  // Set even when the job is about to fail, so the retired value of a failed job can be compared
  // too. 0xDEAD stands for a continuing job with no model before it.
  job.value = model.prepared ? model.value : 0xDEAD;
  job.ok = i != script.entropy_fails_at;
  return job.ok;
}

// Hashes on from the entropy stage's value, so skipping this stage or running it twice shows in
// the result. The 200 rounds and the occasional yield give jobs time to overlap and finish out of
// order.
bool fake_synthesis(const Script& script, FakeJob& job) {
  std::uint64_t v = job.value;
  for (int k = 0; k < 200; ++k) v = mix(v, static_cast<std::uint64_t>(k));
  job.value = v;
  if (job.record.index % 5 == 0) std::this_thread::yield();
  job.ok = job.record.index != script.synthesis_fails_at;
  return job.ok;
}

// The stages handed to the pipeline, which also record what it does with them. The scan position
// and the retired list are plain members without a lock, so scan and retire must each run one call
// at a time; the counters touched by entropy and synthesis are atomic.
struct FakeStages {
  using Record = FakeRecord;
  using Job = FakeJob;
  using Model = FakeModel;
  struct Worker {};

  explicit FakeStages(const Script& s) : script(s) {}

  // Held by reference, so the script must outlive the stages.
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
    record.index = scanned++;
    return true;
  }
  std::uint64_t job_bytes(const Record& record) const { return script.bytes[record.index]; }
  bool starts_fresh(const Record& record) const { return script.fresh[record.index]; }

  void enter(std::uint64_t bytes) {
    const std::uint64_t live = live_bytes += bytes;
    std::uint64_t most = most_live_bytes;
    // A failed exchange reloads the maximum, so the loop ends once this total is stored or another
    // thread has stored one at least as large.
    while (live > most && !most_live_bytes.compare_exchange_weak(most, live)) {}
  }
  void count_running(int delta) {
    const int now = running += delta;
    int most = most_running;
    while (now > most && !most_running.compare_exchange_weak(most, now)) {}
  }

  bool entropy(Worker&, Model& model, Job& job) {
    enter(script.bytes[job.record.index]);
    count_running(1);
    const bool ok = fake_entropy(script, model, job, chain_breaks);
    count_running(-1);
    return ok;
  }
  bool synthesis(Worker&, Job& job) {
    count_running(1);
    const bool ok = fake_synthesis(script, job);
    count_running(-1);
    return ok;
  }
  bool retire(Job& job) {
    live_bytes -= script.bytes[job.record.index];
    retired.push_back({job.record.index, job.ok, job.value});
    // The job is recorded before the stop is reported, so a failing or stopping job is still the
    // last entry, as in the plain loop.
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
    // A failed entropy stage skips synthesis, leaving the entropy value in the retired entry.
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
    // Job 0 has no model to continue, so it and its followers up to the first fresh job take the
    // unprepared path.
    if (pattern == Pattern::FIRST_CONTINUED) fresh = i != 0 && rng() % 3 == 0;
    s.fresh.push_back(fresh);
    s.bytes.push_back(1 + rng() % 100);
  }
  return s;
}

TEST(OrderedPipeline, RetiresExactlyWhatAPlainLoopDoes) {
  std::mt19937 rng(12);
  int runs_in_parallel = 0;
  for (int run = 0; run < 160; ++run) {
    const auto pattern = static_cast<Pattern>(run % 4);
    const std::size_t count = 1 + rng() % 60;
    Script script = make_script(pattern, count, rng);
    // 0 leaves the script without a failure or stop.
    const int failure = static_cast<int>(rng() % 4);
    if (failure == 1) script.entropy_fails_at = rng() % count;
    if (failure == 2) script.synthesis_fails_at = rng() % count;
    if (failure == 3) script.retire_stops_at = rng() % count;
    if (run % 7 == 0) script.bytes[rng() % count] = 1000;  // larger than any budget below

    PipelineLimits limits;
    limits.workers = 1 + static_cast<unsigned>(rng() % 8);
    limits.window = 1 + static_cast<unsigned>(rng() % 20);
    limits.byte_budget = 50 + rng() % 400;
    SCOPED_TRACE("run " + std::to_string(run) + ": " + std::to_string(count) + " jobs, " +
                 std::to_string(limits.workers) + " workers, window " + std::to_string(limits.window) +
                 ", budget " + std::to_string(limits.byte_budget));

    FakeStages stages(script);
    ASSERT_TRUE(run_ordered_pipeline(stages, limits));
    EXPECT_EQ(stages.retired, plain_loop(script));
    EXPECT_EQ(stages.chain_breaks, 0);
    // A job over the budget must still run, so the bound leaves room for the 1000-byte one.
    EXPECT_LE(stages.most_live_bytes, std::max<std::uint64_t>(limits.byte_budget, 1000));
    if (stages.most_running > 1) ++runs_in_parallel;
  }
  // The comparison means something only if stages did overlap.
  EXPECT_GT(runs_in_parallel, 0);
}

TEST(OrderedPipeline, AJobLargerThanTheBudgetRunsAlone) {
  Script script;
  for (int i = 0; i < 12; ++i) {
    script.fresh.push_back(true);
    script.bytes.push_back(i % 3 == 1 ? 500 : 10);
  }
  FakeStages stages(script);
  ASSERT_TRUE(run_ordered_pipeline(stages, PipelineLimits{4, 8, 100}));
  EXPECT_EQ(stages.retired, plain_loop(script));
  // One large job exactly: a 10-byte neighbour live beside it would make 510.
  EXPECT_LE(stages.most_live_bytes, 500u);
}

}  // namespace
}  // namespace tamrak::testing
