// The tamrakdec element inside GStreamer pipelines ending in an appsink:
// straight decodes, accurate seeks by time and by frame, segment seeks,
// damage, refusals and a pipe, each compared with the conformance vectors'
// WAV files. Runs under GStreamer's leaks tracer, which fails the run at
// gst_deinit if any object is left alive.
#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string VECTORS = TAMRAK_SOURCE_DIR "/tests/vectors/";

std::vector<std::uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t(bytes[at + 3]) << 24;
}

// A vector's expected samples: its WAV file's data chunk.
struct Pcm {
  std::vector<std::int16_t> samples;
  int rate = 0;
  int channels = 0;
  std::uint64_t frames() const { return channels ? samples.size() / channels : 0; }
};

Pcm expected_pcm(const std::string& name) {
  const std::vector<std::uint8_t> wav = file_bytes(VECTORS + name + ".wav");
  Pcm pcm;
  for (std::size_t at = 12; at + 8 <= wav.size();) {
    const std::uint32_t size = le32(wav, at + 4);
    if (std::memcmp(&wav[at], "fmt ", 4) == 0) {
      pcm.channels = wav[at + 10] | wav[at + 11] << 8;
      pcm.rate = static_cast<int>(le32(wav, at + 12));
    } else if (std::memcmp(&wav[at], "data", 4) == 0) {
      pcm.samples.resize(size / 2);
      for (std::size_t i = 0; i < pcm.samples.size(); ++i) {
        pcm.samples[i] = static_cast<std::int16_t>(wav[at + 8 + 2 * i] | wav[at + 9 + 2 * i] << 8);
      }
    }
    at += 8 + size + (size & 1);
  }
  return pcm;
}

GstClockTime frame_time(std::uint64_t frame, int rate) {
  return gst_util_uint64_scale_int(frame, GST_SECOND, rate);
}

// What a pipeline posted on its bus.
struct Messages {
  int warnings = 0;
  int errors = 0;
  std::string warning;  // the first warning's text
  std::string error;    // the first error's text
  std::string error_source;
  bool eos = false;
  bool segment_done = false;
};

// A pipeline from a gst-launch description with an appsink named "out" and
// (for most) a tamrakdec named "dec".
class Pipeline {
 public:
  explicit Pipeline(const std::string& description) {
    GError* error = nullptr;
    pipeline_ = gst_parse_launch(description.c_str(), &error);
    if (error != nullptr) {
      ADD_FAILURE() << description << ": " << error->message;
      g_error_free(error);
    }
    sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
    dec_ = gst_bin_get_by_name(GST_BIN(pipeline_), "dec");
    bus_ = gst_element_get_bus(pipeline_);
  }
  ~Pipeline() {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    if (sink_ != nullptr) gst_object_unref(sink_);
    if (dec_ != nullptr) gst_object_unref(dec_);
    gst_object_unref(bus_);
    gst_object_unref(pipeline_);
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  GstElement* element() { return pipeline_; }
  GstElement* dec() { return dec_; }

  // Changes state and waits for it (false when it fails).
  bool set(GstState state) {
    if (gst_element_set_state(pipeline_, state) == GST_STATE_CHANGE_FAILURE) return false;
    return gst_element_get_state(pipeline_, nullptr, nullptr, 60 * GST_SECOND) ==
           GST_STATE_CHANGE_SUCCESS;
  }

  bool seek(GstFormat format, GstSeekFlags flags, gint64 start, gint64 stop = -1) {
    if (!gst_element_seek(pipeline_, 1.0, format, flags, GST_SEEK_TYPE_SET, start,
                          stop < 0 ? GST_SEEK_TYPE_NONE : GST_SEEK_TYPE_SET, stop)) {
      return false;
    }
    return gst_element_get_state(pipeline_, nullptr, nullptr, 60 * GST_SECOND) ==
           GST_STATE_CHANGE_SUCCESS;
  }

  // Pulls samples (in PLAYING) until `values` are in, or the end; the first
  // buffer's timestamp and offset into `pts`, `offset`. Every buffer carries
  // the time, duration and frame offsets of its frames, one after another.
  template <typename Sample>
  std::vector<Sample> pull(std::size_t values, GstClockTime* pts = nullptr,
                           guint64* offset = nullptr) {
    std::vector<Sample> got;
    guint64 next = 0;
    while (got.size() < values) {
      GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 30 * GST_SECOND);
      if (sample == nullptr) break;
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      GstAudioInfo audio;
      EXPECT_TRUE(gst_audio_info_from_caps(&audio, gst_sample_get_caps(sample)));
      const int rate = GST_AUDIO_INFO_RATE(&audio);
      const guint64 first = GST_BUFFER_OFFSET(buffer);
      const guint64 frames = gst_buffer_get_size(buffer) / GST_AUDIO_INFO_BPF(&audio);
      if (got.empty()) {
        if (pts != nullptr) *pts = GST_BUFFER_PTS(buffer);
        if (offset != nullptr) *offset = first;
      } else {
        EXPECT_EQ(first, next) << "a gap or overlap between buffers";
      }
      EXPECT_EQ(GST_BUFFER_OFFSET_END(buffer), first + frames);
      EXPECT_EQ(GST_BUFFER_PTS(buffer), frame_time(first, rate));
      EXPECT_EQ(GST_BUFFER_DURATION(buffer), frame_time(first + frames, rate) - frame_time(first, rate));
      next = first + frames;
      GstMapInfo map;
      gst_buffer_map(buffer, &map, GST_MAP_READ);
      const Sample* data = reinterpret_cast<const Sample*>(map.data);
      got.insert(got.end(), data, data + map.size / sizeof(Sample));
      gst_buffer_unmap(buffer, &map);
      gst_sample_unref(sample);
    }
    if (got.size() > values) got.resize(values);
    return got;
  }

  // Reads the bus until EOS, an error or segment-done, or `wait` runs out.
  Messages messages(GstClockTime wait = 60 * GST_SECOND) {
    Messages seen;
    const auto kinds = static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR |
                                                   GST_MESSAGE_WARNING | GST_MESSAGE_SEGMENT_DONE);
    while (GstMessage* message = gst_bus_timed_pop_filtered(bus_, wait, kinds)) {
      const GstMessageType type = GST_MESSAGE_TYPE(message);
      if (type == GST_MESSAGE_WARNING || type == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gchar* debug = nullptr;
        if (type == GST_MESSAGE_WARNING) {
          gst_message_parse_warning(message, &error, &debug);
          if (seen.warnings++ == 0) seen.warning = error->message;
        } else {
          gst_message_parse_error(message, &error, &debug);
          if (seen.errors++ == 0) {
            seen.error = error->message;
            seen.error_source = GST_OBJECT_NAME(GST_MESSAGE_SRC(message));
          }
        }
        g_error_free(error);
        g_free(debug);
      }
      seen.eos |= type == GST_MESSAGE_EOS;
      seen.segment_done |= type == GST_MESSAGE_SEGMENT_DONE;
      gst_message_unref(message);
      if (type != GST_MESSAGE_WARNING) break;
    }
    return seen;
  }

 private:
  GstElement* pipeline_ = nullptr;
  GstElement* sink_ = nullptr;
  GstElement* dec_ = nullptr;
  GstBus* bus_ = nullptr;
};

// The appsink's queue has no bound and its EOS does not wait for the queue to
// be emptied, so that the pipeline can go from PLAYING back to PAUSED with
// samples not pulled (else the streaming thread would be held where the sink
// cannot preroll).
std::string decoding(const std::string& name, const std::string& caps = "",
                     const std::string& dec_options = "") {
  return "filesrc location=" + VECTORS + name + ".mio ! tamrakdec name=dec " + dec_options +
         " ! " + (caps.empty() ? "" : caps + " ! ") +
         "appsink name=out sync=false wait-on-eos=false";
}

// The whole stream, in PLAYING until EOS.
template <typename Sample>
std::vector<Sample> play_all(Pipeline& pipeline, Messages& seen) {
  EXPECT_TRUE(pipeline.set(GST_STATE_PLAYING));
  std::vector<Sample> got = pipeline.template pull<Sample>(SIZE_MAX);
  seen = pipeline.messages();
  return got;
}

TEST(GstElement, LeaksTracerWatches) {
  // Without the tracer a leak would go unnoticed.
  bool found = false;
  GList* tracers = gst_tracing_get_active_tracers();
  for (GList* at = tracers; at != nullptr; at = at->next) {
    found |= std::string(G_OBJECT_TYPE_NAME(at->data)) == "GstLeaksTracer";
  }
  g_list_free_full(tracers, gst_object_unref);
  EXPECT_TRUE(found) << "GStreamer's leaks tracer is not running";
}

class StraightDecode : public ::testing::TestWithParam<const char*> {};

TEST_P(StraightDecode, SamplesAndEosAsTheVector) {
  const Pcm expected = expected_pcm(GetParam());
  Pipeline pipeline(decoding(GetParam()));
  Messages seen;
  EXPECT_EQ(play_all<std::int16_t>(pipeline, seen), expected.samples);
  EXPECT_TRUE(seen.eos);
  EXPECT_EQ(seen.errors + seen.warnings, 0) << seen.error << seen.warning;
}

TEST_P(StraightDecode, FloatSamplesGiveTheVectorByThePcmRule) {
  const Pcm expected = expected_pcm(GetParam());
  Pipeline pipeline(decoding(GetParam(), "audio/x-raw,format=F32LE"));
  Messages seen;
  const std::vector<float> got = play_all<float>(pipeline, seen);
  ASSERT_EQ(got.size(), expected.samples.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // x 32768, rounded half away from zero, clamped.
    const double scaled = std::round(static_cast<double>(got[i]) * 32768.0);
    const double pcm = std::isnan(scaled) ? -32768.0 : std::fmin(std::fmax(scaled, -32768.0), 32767.0);
    ASSERT_EQ(pcm, expected.samples[i]) << "sample " << i;
  }
  EXPECT_TRUE(seen.eos);
}

TEST_P(StraightDecode, DecodingThreadsGiveTheSameSamples) {
  const Pcm expected = expected_pcm(GetParam());
  for (const char* threads : {"threads=0", "threads=3"}) {
    Pipeline pipeline(decoding(GetParam(), "", threads));
    Messages seen;
    EXPECT_EQ(play_all<std::int16_t>(pipeline, seen), expected.samples) << threads;
    EXPECT_TRUE(seen.eos);
  }
}

// Mono and stereo, 8, 22.05, 44.1 and 48 kHz, fresh models now and then.
INSTANTIATE_TEST_SUITE_P(Vectors, StraightDecode,
                         ::testing::Values("s06_sine_stereo_s10_code3", "s04_chirp_mono_s12_code0",
                                           "r07_mono_s11_dense", "r17_stereo_s12_big",
                                           "e44_degree5", "e27_sample_count_zero"),
                         [](const auto& info) { return std::string(info.param); });

struct SeekCase {
  const char* name;
  const char* options;  // tamrakdec's
};

void PrintTo(const SeekCase& c, std::ostream* out) { *out << c.name << ' ' << c.options; }

class AccurateSeek : public ::testing::TestWithParam<SeekCase> {};

// Seeks to random times and frames, each followed by reading a second (or to
// the end): the samples are that slice of the straight decode, the first
// buffer starts at the frame sought, and so does the pipeline's position.
TEST_P(AccurateSeek, LandsOnTheFrameAndReadsTheSlice) {
  const Pcm expected = expected_pcm(GetParam().name);
  const std::uint64_t frames = expected.frames();
  Pipeline pipeline(decoding(GetParam().name, "", GetParam().options));
  ASSERT_TRUE(pipeline.set(GST_STATE_PAUSED));
  std::mt19937_64 random(29);
  const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
  for (int step = 0; step < 12; ++step) {
    const bool by_time = step % 2 == 0;
    std::uint64_t frame;
    gint64 target;
    if (by_time) {
      target = static_cast<gint64>(random() % frame_time(frames, expected.rate));
      frame = gst_util_uint64_scale_int_ceil(static_cast<guint64>(target), expected.rate,
                                             GST_SECOND);
    } else {
      frame = random() % frames;
      target = static_cast<gint64>(frame);
    }
    SCOPED_TRACE((by_time ? "time " : "frame ") + std::to_string(target));
    ASSERT_TRUE(pipeline.seek(by_time ? GST_FORMAT_TIME : GST_FORMAT_DEFAULT, flags, target));
    gint64 position = -1;
    ASSERT_TRUE(gst_element_query_position(pipeline.element(), GST_FORMAT_TIME, &position));
    EXPECT_EQ(position, static_cast<gint64>(frame_time(frame, expected.rate)));

    ASSERT_TRUE(pipeline.set(GST_STATE_PLAYING));
    const std::uint64_t end = std::min<std::uint64_t>(frames, frame + expected.rate);
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    guint64 offset = 0;
    const std::vector<std::int16_t> got =
        pipeline.pull<std::int16_t>((end - frame) * expected.channels, &pts, &offset);
    ASSERT_TRUE(pipeline.set(GST_STATE_PAUSED));
    EXPECT_EQ(pts, frame_time(frame, expected.rate));
    EXPECT_EQ(offset, frame);
    const std::vector<std::int16_t> slice(expected.samples.begin() + frame * expected.channels,
                                          expected.samples.begin() + end * expected.channels);
    ASSERT_EQ(got.size(), slice.size());
    EXPECT_EQ(got.front(), slice.front());
    EXPECT_EQ(got, slice);
  }
}

INSTANTIATE_TEST_SUITE_P(Vectors, AccurateSeek,
                         ::testing::Values(SeekCase{"s06_sine_stereo_s10_code3", ""},
                                           SeekCase{"s04_chirp_mono_s12_code0", ""},
                                           SeekCase{"r07_mono_s11_dense", ""},
                                           SeekCase{"r17_stereo_s12_big", "threads=3"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GstElement, SegmentSeekPlaysTheSegmentThenSegmentDone) {
  const Pcm expected = expected_pcm("s06_sine_stereo_s10_code3");
  Pipeline pipeline(decoding("s06_sine_stereo_s10_code3"));
  ASSERT_TRUE(pipeline.set(GST_STATE_PAUSED));
  const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE |
                                               GST_SEEK_FLAG_SEGMENT);
  const std::uint64_t start = 22050, stop = 30001;  // frames
  ASSERT_TRUE(pipeline.seek(GST_FORMAT_DEFAULT, flags, start, stop));
  ASSERT_TRUE(pipeline.set(GST_STATE_PLAYING));
  const std::vector<std::int16_t> got = pipeline.pull<std::int16_t>((stop - start) * 2);
  const Messages seen = pipeline.messages();
  EXPECT_TRUE(seen.segment_done);
  EXPECT_FALSE(seen.eos);
  EXPECT_EQ(got, std::vector<std::int16_t>(expected.samples.begin() + start * 2,
                                           expected.samples.begin() + stop * 2));
  // Nothing after the segment's end.
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline.element()), "out");
  GstSample* more = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), GST_SECOND / 5);
  EXPECT_EQ(more, nullptr);
  if (more != nullptr) gst_sample_unref(more);
  gst_object_unref(sink);
}

TEST(GstElement, DurationAndPositionInTimeAndFrames) {
  Pipeline pipeline(decoding("r17_stereo_s12_big"));
  ASSERT_TRUE(pipeline.set(GST_STATE_PAUSED));
  gint64 frames = -1, time = -1;
  ASSERT_TRUE(gst_element_query_duration(pipeline.dec(), GST_FORMAT_DEFAULT, &frames));
  ASSERT_TRUE(gst_element_query_duration(pipeline.element(), GST_FORMAT_TIME, &time));
  EXPECT_EQ(frames, 73252);  // what the records claim (miotool info)
  EXPECT_EQ(time, static_cast<gint64>(frame_time(73252, 48000)));
  ASSERT_TRUE(pipeline.seek(GST_FORMAT_DEFAULT,
                            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                            40000));
  GstQuery* query = gst_query_new_seeking(GST_FORMAT_DEFAULT);
  ASSERT_TRUE(gst_element_query(pipeline.dec(), query));
  gboolean seekable = FALSE;
  gint64 end = 0;
  gst_query_parse_seeking(query, nullptr, &seekable, nullptr, &end);
  gst_query_unref(query);
  EXPECT_TRUE(seekable);
  EXPECT_EQ(end, 73252);
}

TEST(GstElement, DamagedStreamGivesTheSoundBeforeItOneWarningThenEos) {
  const std::string name = "e16_first_marker_1";
  // Where the second record starts: after the first one's header (16 bytes,
  // payload length at its byte 8) and payload.
  const std::vector<std::uint8_t> mio = file_bytes(VECTORS + name + ".mio");
  const std::uint64_t second = 188 + 16 + le32(mio, 188 + 8);
  const Pcm expected = expected_pcm(name);
  ASSERT_GT(expected.samples.size(), 0u);
  Pipeline pipeline(decoding(name));
  Messages seen;
  EXPECT_EQ(play_all<std::int16_t>(pipeline, seen), expected.samples);
  EXPECT_EQ(seen.warnings, 1);
  EXPECT_EQ(seen.warning, "The MIO stream is damaged: decoding stopped at record 1 (byte " +
                              std::to_string(second) + ").");
  EXPECT_EQ(seen.errors, 0);
  EXPECT_TRUE(seen.eos);
}

struct Refusal {
  const char* name;
  const char* reason;
};

void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, ElementErrorSaysWhy) {
  Pipeline pipeline(decoding(GetParam().name));
  gst_element_set_state(pipeline.element(), GST_STATE_PLAYING);
  const Messages seen = pipeline.messages();
  EXPECT_EQ(seen.errors, 1);
  EXPECT_EQ(seen.error_source, "dec");
  EXPECT_NE(seen.error.find(GetParam().reason), std::string::npos) << seen.error;
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, Refused,
    ::testing::Values(Refusal{"e01_lossless", "cannot be played: lossless stream"},
                      Refusal{"e04_stereo_0x105", "cannot be played: stereo stream with transform code 0x105"},
                      Refusal{"e06_nemesis", "cannot be played: NEMESIS-coded stream"},
                      Refusal{"e35_refuse_posdeg7", "Not MIO audio this decoder plays"},
                      Refusal{"e40_refuse_ch0", "Not MIO audio this decoder plays"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GstElement, InputReadStraightThroughIsAnErrorNotAHang) {
  const std::vector<std::uint8_t> mio = file_bytes(VECTORS + "s06_sine_stereo_s10_code3.mio");
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::signal(SIGPIPE, SIG_IGN);  // the writer learns of the closed pipe from write()
  std::thread writer([&] {
    // Until the reader is gone (the pipeline stopped): a write error then.
    for (std::size_t done = 0; done < mio.size();) {
      const ssize_t put = write(ends[1], mio.data() + done, mio.size() - done);
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    close(ends[1]);
  });
  {
    Pipeline pipeline("fdsrc fd=" + std::to_string(ends[0]) +
                      " ! tamrakdec name=dec ! appsink name=out sync=false");
    gst_element_set_state(pipeline.element(), GST_STATE_PLAYING);
    const Messages seen = pipeline.messages(30 * GST_SECOND);
    EXPECT_GE(seen.errors, 1);
    EXPECT_EQ(seen.error_source, "dec");
    EXPECT_NE(seen.error.find("needs an input that can be read at any position"),
              std::string::npos)
        << seen.error;
  }
  close(ends[0]);
  writer.join();
}

}  // namespace

// Under LeakSanitizer: what GLib allocates for its own types, the registry
// and the plug-ins it scans at start-up stays until the process ends, as GLib
// intends. Only blocks GLib's allocator made are let go; the element's and the
// library's own allocations are still reported (and GStreamer's objects are
// the leaks tracer's).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:g_malloc\nleak:g_malloc0\nleak:g_realloc\nleak:g_try_malloc\n";
}

int main(int argc, char** argv) {
  // The built plug-in, a registry of the tests' own, and the leaks tracer,
  // whose warning (as any other) is fatal.
  setenv("GST_PLUGIN_PATH", TAMRAK_GST_PLUGIN_DIR, 1);
  setenv("GST_REGISTRY", TAMRAK_GST_REGISTRY, 1);
  setenv("GST_TRACERS", "leaks", 1);
  // Plug-ins are looked at in this process, not in GStreamer's scanner
  // program: in a sanitizer build only this one has the runtime they need.
  setenv("GST_REGISTRY_FORK", "no", 1);
  g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL));
  gst_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // The leaks tracer reports what is still alive here.
  gst_deinit();
  return result;
}
