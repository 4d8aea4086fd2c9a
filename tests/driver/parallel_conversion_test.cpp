// The conversion on several threads against the serial loop: for every
// stream below, 2, 3 and 8 threads must give the same output bytes, console
// text, error text, exit code and report as one thread, with and without a
// WAV size limit that stops the run midway; the tamrak program must do the
// same under TAMRAK_THREADS; and the packet data in flight must not grow
// with the thread count.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "driver/convert.h"
#include "encoder/audio_encoder.h"
#include "tests/roundtrip/audio_files.h"
#include "tests/support/packets.h"
#include "tests/support/peak_memory.h"
#include "tests/support/scratch.h"

namespace tamrak::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t PACKETS = 40;
constexpr std::uint32_t PACKET_FRAMES = 4096;

Bytes encoded(std::uint32_t channels, bool fresh_every_packet, std::uint32_t seed) {
  EncoderOptions options;
  options.position_degree = 10;
  options.packet_samples = PACKET_FRAMES;
  options.fresh_model_every_packet = fresh_every_packet;
  Bytes mio;
  EXPECT_EQ(encode_audio(mio, options, channels, 44100,
                         tones_and_noise(PACKETS * PACKET_FRAMES, channels, seed)),
            0);
  return mio;
}

// Random packets of many sizes, packets of no samples among them, with runs
// of packets that continue the model and owed zeros carried between them.
Bytes mixed_packets(std::uint32_t channels) {
  const SoundInfo info = stream_info(channels, 9);
  std::mt19937 rng(31);
  std::vector<PacketContent> packets;
  for (std::uint32_t i = 0; i < 48; ++i) {
    const std::uint32_t count = i % 11 == 5 ? 0 : 1 + rng() % 6000;
    PacketContent p = random_packet(info, count, random_codes(info, count, i), 100 + i);
    p.fresh_model = i == 0 || rng() % 3 == 0;
    packets.push_back(std::move(p));
  }
  Bytes mio;
  EXPECT_EQ(write_mio_file(mio, info, packets, true), 0);
  return mio;
}

Bytes plain_stream(const SoundInfo& info, std::uint32_t packets) {
  std::vector<PacketContent> content;
  for (std::uint32_t i = 0; i < packets; ++i) {
    content.push_back(random_packet(info, 2000, random_codes(info, 2000, i), 200 + i));
  }
  Bytes mio;
  EXPECT_EQ(write_mio_file(mio, info, content), 0);
  return mio;
}

std::size_t record_at(const Bytes& mio, std::uint32_t record) {
  std::size_t at = FIRST_RECORD_OFFSET;
  for (std::uint32_t r = 0; r < record; ++r) at += RECORD_HEADER_SIZE + read_le32(mio.data() + at + 8);
  return at;
}

Bytes with_first_marker_set(Bytes mio, std::uint32_t record) {
  mio[record_at(mio, record) + RECORD_HEADER_SIZE + PACKET_HEADER_SIZE] |= 0x80;
  return mio;
}

Bytes with_noise(Bytes mio, std::uint32_t record) {
  const std::size_t at = record_at(mio, record) + RECORD_HEADER_SIZE + PACKET_HEADER_SIZE + 200;
  std::mt19937 rng(record);
  for (std::size_t i = 0; i < 64; ++i) mio[at + i] = static_cast<std::uint8_t>(rng());
  return mio;
}

Bytes with_sample_count(Bytes mio, std::uint32_t record, std::uint32_t sample_count) {
  write_le32(mio.data() + record_at(mio, record) + RECORD_HEADER_SIZE + 4, sample_count);
  return mio;
}

Bytes with_payload_length(Bytes mio, std::uint32_t record, std::uint32_t length) {
  write_le32(mio.data() + record_at(mio, record) + 8, length);
  return mio;
}

Bytes cut(Bytes mio, double fraction) {
  mio.resize(static_cast<std::size_t>(static_cast<double>(mio.size()) * fraction));
  return mio;
}

struct Case {
  std::string name;
  Bytes mio;
  std::string output = "out.wav";
};

std::vector<Case> cases() {
  const Bytes fresh = encoded(2, true, 1);
  const Bytes continued = encoded(2, false, 2);
  return {
      {"fresh_model_every_packet", fresh},
      {"one_model_for_the_file", continued},
      {"mono_one_model", encoded(1, false, 3)},
      {"mixed_sizes_and_models", mixed_packets(2)},
      {"damaged_packet_in_the_middle", with_first_marker_set(fresh, 20)},
      {"damaged_continued_packet", with_first_marker_set(continued, 20)},
      {"noise_in_a_continued_packet", with_noise(continued, 20)},
      {"noise_in_a_fresh_packet", with_noise(fresh, 20)},
      {"cut_short", cut(fresh, 0.6)},
      {"cut_short_one_model", cut(continued, 0.6)},
      {"payload_length_past_the_end", with_payload_length(fresh, 15, 0xFFFFFFF0u)},
      {"claim_of_2_32_samples", with_sample_count(fresh, 20, 0xFFFFFFFFu)},
      {"claim_just_past_the_bound", with_sample_count(continued, 20, (1u << 22) + 1)},
      {"refused_stereo_0x105", plain_stream(stream_info(2, 10, TRANSFORM_LAPPED_0X105), 6)},
      {"mono_0x105", plain_stream(stream_info(1, 10, TRANSFORM_LAPPED_0X105), 12)},
      {"refused_lossless", plain_stream(stream_info(1, 10, TRANSFORM_LOSSLESS, CODER_HUFFMAN_ALT), 6)},
      {"nemesis", plain_stream(stream_info(2, 10, TRANSFORM_LAPPED, CODER_NEMESIS), 6)},
      {"refused_information_block", Bytes(150, 0)},
      {"full_device", fresh, "/dev/full"},
  };
}

// ---- In process: every case, every thread count, the report too ---------

std::string read_back(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string bytes;
  char chunk[65536];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
  return bytes;
}

std::string report_text(const ConvertReport& r) {
  return "end " + std::to_string(static_cast<int>(r.end)) + ", result " +
         std::to_string(r.result) + ", event " + std::to_string(r.event) + ", records " + std::to_string(r.records_decoded) +
         ", stop " + std::to_string(r.stop_record_index) + " at " + std::to_string(r.stop_record_offset) +
         ", frames " + std::to_string(r.samples_per_channel) + ", clipped " +
         std::to_string(r.clipped_samples) + ", exit " + std::to_string(r.exit_code);
}

struct Converted {
  int exit_code = -1;
  std::string wav, console, errors, report;
};

// The input is a file (the parallel loop reads by position), as the program's is.
Converted convert_in_process(const Bytes& mio, unsigned threads, std::uint64_t max_data_bytes) {
  std::FILE* files[4] = {std::tmpfile(), std::tmpfile(), std::tmpfile(), std::tmpfile()};
  Converted c;
  for (std::FILE* f : files) {
    if (f == nullptr) {
      ADD_FAILURE() << "cannot open the conversion's files";
      return c;
    }
  }
  auto [input, output, console, errors] = files;
  EXPECT_EQ(std::fwrite(mio.data(), 1, mio.size(), input), mio.size());
  std::rewind(input);
  ConvertOptions options;
  options.threads = threads;
  options.max_data_bytes = max_data_bytes;
  options.output_name = "out.wav";
  ConvertReport report;
  c.exit_code = convert_stream(input, output, console, errors, options, &report);
  c.wav = read_back(output);
  c.console = read_back(console);
  c.errors = read_back(errors);
  c.report = report_text(report);
  for (std::FILE* f : files) std::fclose(f);
  return c;
}

TEST(ParallelConversion, EveryThreadCountGivesTheSerialResult) {
  for (const Case& c : cases()) {
    if (c.output != "out.wav") continue;
    const Converted whole = convert_in_process(c.mio, 1, MAX_WAV_DATA_BYTES);
    // The size limit half-way through the output, where there is one.
    for (const std::uint64_t limit : {MAX_WAV_DATA_BYTES, (whole.wav.size() - 44) / 2}) {
      SCOPED_TRACE(c.name + ", size limit " + std::to_string(limit));
      const Converted serial = limit == MAX_WAV_DATA_BYTES ? whole : convert_in_process(c.mio, 1, limit);
      for (const unsigned threads : {2u, 3u, 8u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const Converted parallel = convert_in_process(c.mio, threads, limit);
        EXPECT_EQ(parallel.exit_code, serial.exit_code);
        EXPECT_EQ(parallel.console, serial.console);
        EXPECT_EQ(parallel.errors, serial.errors);
        EXPECT_EQ(parallel.report, serial.report);
        EXPECT_TRUE(parallel.wav == serial.wav) << "output bytes differ";
      }
    }
  }
}

// Where the system starts no thread (here: an address space with no room
// for a thread's stack), the conversion runs the serial loop.
TEST(ParallelConversion, WithoutRoomForAThreadTheSerialLoopConverts) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers reserve address space of their own";
#endif
  const Bytes mio = encoded(2, true, 5);
  const Converted serial = convert_in_process(mio, 1, MAX_WAV_DATA_BYTES);
  const pid_t pid = fork();
  if (pid == 0) {
    // Threads get 9 MiB stacks whatever the caller's ulimit -s (from which
    // they take their size by default), so that the 6 MiB of room below
    // never holds one; and no stack the C library keeps from the threads of
    // earlier tests in this process fits them (it hands out again only a
    // kept stack at least as large and at most four times as large).
    pthread_attr_t stacks;
    if (pthread_attr_init(&stacks) != 0 || pthread_attr_setstacksize(&stacks, 9u << 20) != 0 ||
        pthread_setattr_default_np(&stacks) != 0) {
      _exit(3);
    }
    const long size_kib = status_field_kib("VmSize");
    const rlimit limit{static_cast<rlim_t>(size_kib + 6 * 1024) * 1024,
                       static_cast<rlim_t>(size_kib + 6 * 1024) * 1024};
    if (size_kib < 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    const Converted parallel = convert_in_process(mio, 4, MAX_WAV_DATA_BYTES);
    const bool same = parallel.exit_code == serial.exit_code && parallel.wav == serial.wav &&
                      parallel.console == serial.console && parallel.errors == serial.errors &&
                      parallel.report == serial.report;
    try {
      std::thread([] {}).join();
      _exit(2);  // a thread could start: the case was not made
    } catch (const std::system_error&) {
    }
    _exit(same ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another result; 2: a thread could start; 3: no limit set";
}

// The case above holds under every stack limit a caller may have set.
TEST(ParallelConversion, WithoutRoomForAThreadWhateverTheStackLimit) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers reserve address space of their own";
#endif
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  self[length] = '\0';
  for (const char* stack : {"2048", "4096", "8192", "65536", "unlimited"}) {
    SCOPED_TRACE(stack);
    std::string command = "ulimit -s ";
    command.append(stack).append(" && exec '").append(self).append(
        "' --gtest_filter=ParallelConversion.WithoutRoomForAThreadTheSerialLoopConverts "
        ">/dev/null 2>&1");
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
}

// ---- The program: TAMRAK_THREADS, a pipe, a full device -------------------

struct Outcome {
  CommandResult result;
  Bytes wav;
};

Outcome convert_with_threads(const ScratchDir& dir, const std::string& threads, const std::string& output) {
  Outcome run;
  run.result = run_program("/usr/bin/env", {"TAMRAK_THREADS=" + threads, tamrak_program().string(),
                                            "in.mio", output},
                           dir.path());
  if (output == "out.wav" && fs::exists(dir / output)) {
    run.wav = read_file(dir / output);
    fs::remove(dir / output);
  }
  return run;
}

void expect_same(const Outcome& serial, const Outcome& parallel) {
  EXPECT_EQ(parallel.result.exit_code, serial.result.exit_code);
  EXPECT_EQ(parallel.result.out, serial.result.out);
  EXPECT_EQ(parallel.result.err, serial.result.err);
  EXPECT_TRUE(parallel.wav == serial.wav) << "output bytes differ";
}

TEST(ParallelConversion, TheProgramGivesTheSerialResultOnEveryThreadCount) {
  for (const Case& c : cases()) {
    if (c.name != "one_model_for_the_file" && c.name != "damaged_packet_in_the_middle" &&
        c.name != "nemesis" && c.name != "claim_just_past_the_bound" && c.name != "full_device") {
      continue;
    }
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir / "in.mio", c.mio);
    const Outcome serial = convert_with_threads(dir, "1", c.output);
    for (const char* threads : {"2", "8"}) {
      SCOPED_TRACE(std::string("threads ") + threads);
      expect_same(serial, convert_with_threads(dir, threads, c.output));
    }
  }
}

TEST(ParallelConversion, ThreadCountsThatAreNoNumberGiveTheSerialResult) {
  ScratchDir dir;
  write_file(dir / "in.mio", mixed_packets(1));
  const Outcome serial = convert_with_threads(dir, "1", "out.wav");
  for (const char* threads : {"", "0", "-3", "four", "4x", "99999999999999999999"}) {
    SCOPED_TRACE(std::string("TAMRAK_THREADS=") + threads);
    expect_same(serial, convert_with_threads(dir, threads, "out.wav"));
  }
}

// tamrak refuses an input that cannot seek, whatever the thread count.
TEST(ParallelConversion, AnInputFromAPipeGivesTheSameResult) {
  ScratchDir dir;
  write_file(dir / "in.mio", encoded(2, true, 4));
  const auto piped = [&](const std::string& threads) {
    Outcome run;
    run.result = run_program("/bin/sh",
                             {"-c", "cat in.mio | TAMRAK_THREADS=" + threads + " \"$0\" /dev/stdin out.wav",
                              tamrak_program().string()},
                             dir.path());
    run.wav = read_file(dir / "out.wav");
    fs::remove(dir / "out.wav");
    return run;
  };
  const Outcome serial = piped("1");
  EXPECT_EQ(serial.result.exit_code, 1);
  EXPECT_TRUE(serial.wav.empty());
  expect_same(serial, piped("4"));
}

// ---- Memory -------------------------------------------------------------

// A packet of `sample_count` samples whose coefficients are all zero: a few
// bytes of zero runs, however large the packet.
PacketContent silent_packet(const SoundInfo& info, std::uint32_t sample_count) {
  PacketContent p = random_packet(info, sample_count, random_codes(info, sample_count, 7), 7);
  std::fill(p.coefficients.begin(), p.coefficients.end(), 0);
  return p;
}

long conversion_growth_kib(const Bytes& mio, unsigned threads) {
  std::FILE* input = std::tmpfile();
  if (input == nullptr || std::fwrite(mio.data(), 1, mio.size(), input) != mio.size()) return -1;
  std::rewind(input);
  const long growth = peak_growth_kib([&] {
    std::FILE* output = std::fopen("/dev/null", "wb");
    ConvertOptions options;
    options.threads = threads;
    return output != nullptr && convert_stream(input, output, output, output, options) == 0 ? 0 : 1;
  });
  std::fclose(input);
  return growth;
}

TEST(ParallelConversion, PacketDataInFlightDoesNotGrowWithTheThreadCount) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' shadow memory and quarantine swamp the conversion's own";
#endif
  const SoundInfo stereo = stream_info(2, 10);
  struct Stream {
    const char* name;
    std::uint32_t samples;  // per packet
    std::uint32_t packets;
    std::uint32_t chain;    // packets per model: the first starts a fresh one
    unsigned threads;
    long bound_kib;
  };
  // Packets of 2^21 coefficients take some 16 MiB each with their samples,
  // so that two fit the budget together; packets at the coefficient bound
  // (some 80 MiB) are decoded one at a time. Eight threads decoding eight
  // packets at once would need 128 MiB and 640 MiB. Packets of 2^20
  // coefficients in chains of three that keep the model: the worker that
  // reads a chain keeps no record of some 6 MiB after it, or 32 workers
  // would hold some 190 MiB.
  const Stream streams[] = {
      {"large_packets", 1u << 20, 8, 1, 8, 80 * 1024},
      {"packets_at_the_bound", 1u << 22, 2, 1, 8, 144 * 1024},
      {"chains_of_large_packets", 1u << 19, 192, 3, 32, 144 * 1024},
  };
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.name);
    std::vector<PacketContent> packets(s.packets, silent_packet(stereo, s.samples));
    for (std::size_t i = 0; i < packets.size(); ++i) packets[i].fresh_model = i % s.chain == 0;
    Bytes mio;
    ASSERT_EQ(write_mio_file(mio, stereo, packets), 0);
    const long growth = conversion_growth_kib(mio, s.threads);
    EXPECT_GE(growth, 16 * 1024);  // the measurement sees the buffers
    EXPECT_LT(growth, s.bound_kib);
    std::printf("resident growth, %s on %u threads: %ld KiB\n", s.name, s.threads, growth);
  }
}


// ---- A read error: the same outcome whatever the threads ------------------

// A FILE* over `bytes` with a bad sector from byte `bad` on: a read that
// reaches it gives the bytes before it, then fails.
struct BadSector {
  const Bytes* bytes;
  std::uint64_t bad = 0;
  std::uint64_t position = 0;
};

ssize_t bad_sector_read(void* cookie, char* buffer, std::size_t size) {
  auto& in = *static_cast<BadSector*>(cookie);
  if (in.position >= in.bad && in.position < in.bytes->size()) {
    errno = EIO;
    return -1;
  }
  const std::uint64_t end = std::min<std::uint64_t>(in.bytes->size(), in.bad);
  const std::size_t n = in.position >= end ? 0 : std::min<std::size_t>(size, end - in.position);
  std::memcpy(buffer, in.bytes->data() + in.position, n);
  in.position += n;
  return static_cast<ssize_t>(n);
}

int bad_sector_seek(void* cookie, off64_t* offset, int whence) {
  auto& in = *static_cast<BadSector*>(cookie);
  const std::int64_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? static_cast<std::int64_t>(in.position)
                                                 : static_cast<std::int64_t>(in.bytes->size());
  if (base + *offset < 0) return -1;
  in.position = static_cast<std::uint64_t>(base + *offset);
  *offset = static_cast<off64_t>(in.position);
  return 0;
}

struct FailedRun {
  int exit_code = -1;
  ConvertReport report;
  std::string wav;
};

FailedRun convert_with_bad_sector(const Bytes& mio, std::uint64_t bad, unsigned threads,
                                  TamrakThreadPool* pool) {
  BadSector source{&mio, bad};
  std::FILE* input = fopencookie(&source, "rb",
                                 cookie_io_functions_t{bad_sector_read, nullptr, bad_sector_seek, nullptr});
  std::FILE* output = std::tmpfile();
  std::FILE* console = std::fopen("/dev/null", "w");
  std::FILE* errors = std::fopen("/dev/null", "w");
  FailedRun run;
  if (input == nullptr || output == nullptr || console == nullptr || errors == nullptr) {
    ADD_FAILURE() << "cannot open the conversion's streams";
    return run;
  }
  ConvertOptions options;
  options.threads = threads;
  options.pool = pool;
  run.exit_code = convert_stream(input, output, console, errors, options, &run.report);
  run.wav = read_back(output);
  for (std::FILE* f : {input, output, console, errors}) std::fclose(f);
  return run;
}

// Everything before the failing byte decodes, and the run ends with the
// same record, byte and words, on 1, 2, 4 and 8 threads and on a pool: the
// threads' reads ahead, which meet the bad sector first, change nothing.
TEST(ParallelConversion, AReadErrorEndsAtTheSameRecordWhateverTheThreads) {
  TamrakThreadPool* pool = nullptr;
  ASSERT_EQ(tamrak_thread_pool_create(&pool, 4), TAMRAK_OK);
  for (const bool fresh : {true, false}) {
    const Bytes mio = encoded(2, fresh, 5);
    const Converted whole = convert_in_process(mio, 1, MAX_WAV_DATA_BYTES);
    // Inside record 1's header, record 12's packet header, the middle of
    // record 20's payload and of the last record's.
    const std::uint32_t last = PACKETS - 1;
    const std::pair<std::uint32_t, std::uint64_t> bad_bytes[] = {
        {1, record_at(mio, 1) + 6},
        {12, record_at(mio, 12) + RECORD_HEADER_SIZE + 5},
        {20, (record_at(mio, 20) + record_at(mio, 21)) / 2},
        {last, (record_at(mio, last) + mio.size()) / 2},
    };
    for (const auto& [record, bad] : bad_bytes) {
      const std::string words = "reading the input failed at record " + std::to_string(record) +
                                " (byte " + std::to_string(record_at(mio, record)) + ")";
      for (const unsigned threads : {1u, 2u, 4u, 8u, 0u}) {
        const bool on_pool = threads == 0;
        SCOPED_TRACE(std::string(fresh ? "fresh models" : "one model") + ", bad byte " +
                     std::to_string(bad) + (on_pool ? ", on a pool" : ", threads " + std::to_string(threads)));
        const FailedRun run = convert_with_bad_sector(mio, bad, on_pool ? 1 : threads, on_pool ? pool : nullptr);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.report.records_decoded, record);
        EXPECT_EQ(run.report.stop_record_index, record);
        EXPECT_EQ(run.report.samples_per_channel, std::uint64_t{record} * PACKET_FRAMES);
        EXPECT_EQ(std::string(run.report.status.text), words);
        // The samples are the whole stream's up to there.
        ASSERT_GE(run.wav.size(), 44u);
        EXPECT_TRUE(run.wav.compare(44, std::string::npos, whole.wav, 44, run.wav.size() - 44) == 0);
      }
    }
  }
  tamrak_thread_pool_free(pool);
}

}  // namespace
}  // namespace tamrak::testing
