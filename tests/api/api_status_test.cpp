// What the library says a stream is (tamrak_status, tamrak_info_from_bytes):
// every conformance vector and the ways a file is cut or damaged, against
// the independent implementation's output and values worked out by hand.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tamrak/tamrak.h"
#include "tests/api/api_streams.h"

namespace tamrak::testing {
namespace {

// Shared by the vector loop and the lookup of each matching WAV.
const fs::path VECTORS = fs::path(TAMRAK_SOURCE_DIR) / "tests" / "vectors";

// Little-endian. The top byte is widened before the shift, because a byte of 0x80 or more shifted
// by 24 would not fit in an int.
std::uint64_t read_u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint64_t{b[at + 3]} << 24);
}

// The frames the independent implementation's WAV holds.
std::uint64_t wav_frames(const fs::path& wav) {
  const std::vector<std::uint8_t> bytes = read_file(wav);
  // Byte 22 of a WAV header holds the channel count and byte 40 the length of the data chunk. With
  // 2 bytes a sample, 12288 bytes of stereo make 12288 / 4 = 3072 frames. A channel count of 0
  // gives 0 instead of a division by zero.
  const std::uint64_t channels = bytes[22] | (bytes[23] << 8);
  return channels == 0 ? 0 : read_u32(bytes, 40) / (2 * channels);
}

TamrakStatus status_of(TamrakStream* s) {
  TamrakStatus st;
  // EXPECT and not ASSERT, since a fatal check cannot be used in a function that returns a value.
  EXPECT_EQ(tamrak_status(s, &st), TAMRAK_OK);
  return st;
}

// Packets to the end, then the status.
TamrakStatus decoded_status(const std::vector<std::uint8_t>& mio) {
  Stream s = open_memory(mio);
  TamrakPacket p;
  // The loop stops on any result other than OK, so a normal end, damage and a refusal all lead to
  // the status below.
  while (tamrak_decode_packet(s.get(), &p) == TAMRAK_OK) {
  }
  return status_of(s.get());
}

// Status, kind and problem are held as the library's names and not as enum values, so each
// comparison checks the naming functions too. `record` and `byte` are 0 where no place in the file
// is at fault.
struct Expected {
  const char* status;
  const char* kind;
  const char* problem;
  std::uint64_t record;
  std::uint64_t byte;
  std::string text;
};

void expect_status(const TamrakStatus& st, const Expected& e) {
  EXPECT_STREQ(tamrak_status_name(st.status), e.status);
  EXPECT_STREQ(tamrak_kind_name(st.kind), e.kind);
  EXPECT_STREQ(tamrak_problem_name(st.problem), e.problem);
  EXPECT_EQ(st.record_index, e.record);
  EXPECT_EQ(st.byte_offset, e.byte);
  EXPECT_EQ(std::string(st.text), e.text);
}

// Checks each vector twice over: the status after decoding against the table, and the verdict on
// the information block alone against the one that opening gives.
TEST(Status, EveryVectorAsTheIndependentOutputHasIt) {
  struct Case {
    const char* name;
    Expected decoded;
  };
  // Lists edge vectors by file stem. A vector missing from this table is expected to be whole,
  // through the default set in the loop.
  const Case edges[] = {
      {"e01_lossless", {"refused", "lossless", "refused_kind", 0, 0, "lossless stream"}},
      {"e04_stereo_0x105",
       {"refused", "stereo_0x105", "refused_kind", 0, 0, "stereo stream with transform code 0x105"}},
      {"e05_mono_0x105", {"ok", "lapped", "none", 0, 0, ""}},
      {"e06_nemesis", {"refused", "nemesis", "refused_kind", 0, 0, "NEMESIS-coded stream"}},
      {"e09_tiny_0",
       {"refused", "not_mio", "not_mio", 0, 0,
        "not a MIO stream: 0 bytes, too short for the information block"}},
      {"e12_tiny_168",
       {"refused", "not_mio", "not_mio", 0, 0,
        "not a MIO stream: 168 bytes, too short for the information block"}},
      {"e16_first_marker_1",
       {"damaged", "lapped", "packet_failed", 1, 1459, "decoding stopped at record 1 (byte 1459)"}},
      {"e18_truncated_1",
       {"damaged", "lapped", "packet_failed", 0, 188, "decoding stopped at record 0 (byte 188)"}},
      {"e21_zero_fill_tail", {"ok", "lapped", "none", 0, 0, ""}},
      {"e23_length_past_end",
       {"damaged", "lapped", "cut_payload", 1, 1463, "the file ends inside record 1 (byte 1463)"}},
      {"e27_sample_count_zero", {"ok", "lapped", "none", 0, 0, ""}},
      {"e33_zero_scale", {"ok", "lapped", "none", 0, 0, ""}},
      {"e35_refuse_posdeg7",
       {"refused", "lapped", "refused_block", 0, 0, "position degree 7 (8 to 12 only)"}},
      {"e40_refuse_ch0",
       {"refused", "lapped", "refused_block", 0, 0, "channel count 0 (1 or 2 only)"}},
      {"e44_degree5", {"ok", "lapped", "none", 0, 0, ""}},
  };
  std::size_t seen = 0;
  for (const auto& entry : fs::directory_iterator(VECTORS)) {
    if (entry.path().extension() != ".mio") continue;
    const std::string name = entry.path().stem().string();
    SCOPED_TRACE(name);
    ++seen;
    const std::vector<std::uint8_t> mio = read_file(entry.path());
    Expected expected{"ok", "lapped", "none", 0, 0, ""};  // the r and s vectors are whole
    for (const Case& c : edges) {
      if (name == c.name) expected = c.decoded;
    }
    const TamrakStatus st = decoded_status(mio);
    expect_status(st, expected);
    EXPECT_EQ(st.decoded, 1);
    // The number of frames decoded before the stop must equal what the reference WAV holds, also
    // for damaged and refused vectors.
    EXPECT_EQ(st.decoded_frames, wav_frames(VECTORS / (name + ".wav")));
    EXPECT_EQ(st.input_size, mio.size());
    // The information block alone, judged as opening judges it.
    TamrakInfo opened{};
    TamrakInfo judged{};
    Stream s = open_memory(mio);
    ASSERT_EQ(tamrak_info(s.get(), &opened), TAMRAK_OK);
    // The block is up to 40 bytes from offset 132. A file of 168 bytes gives 36 of them, one of
    // 132 or fewer gives none, and then a null pointer is passed with length 0.
    const std::size_t block = mio.size() > 132 ? std::min<std::size_t>(40, mio.size() - 132) : 0;
    ASSERT_EQ(tamrak_info_from_bytes(&judged, block == 0 ? nullptr : mio.data() + 132, block),
              TAMRAK_OK);
    EXPECT_EQ(judged.kind, opened.kind);
    EXPECT_EQ(judged.decodable, opened.decodable);
    EXPECT_EQ(judged.kind, st.kind);
  }
  // Guards against a missing or half-filled folder, where the loop would check little or nothing.
  EXPECT_GE(seen, 29u);
}

// A whole stream of three records, and the byte offsets of its records.
struct Made {
  std::vector<std::uint8_t> mio;
  std::vector<std::uint64_t> records;
};

// Finds the offsets by walking the record headers, with no decoding; each record gives the offset
// of the next, and the walk ends at the first result other than OK.
Made three_records() {
  Made m;
  m.mio = encoded_tone(3 * 1024, 1024, false);
  Stream s = open_memory(m.mio);
  TamrakRecord r;
  for (std::uint64_t at = tamrak_first_record(s.get()); tamrak_record_at(s.get(), at, &r) == TAMRAK_OK;
       at = r.next_offset) {
    m.records.push_back(at);
  }
  return m;
}

// `n` must not be larger than the number of bytes, as the range is not clamped.
std::vector<std::uint8_t> first(const std::vector<std::uint8_t>& bytes, std::uint64_t n) {
  return {bytes.begin(), bytes.begin() + static_cast<long>(n)};
}

// Compares two views of the same bytes: the status of a freshly opened stream, which knows only
// the headers, and the status after decoding to the end. Damage inside a packet shows only in the
// second.
TEST(Status, CutsAndDamageBeforeAndAfterDecoding) {
  const Made m = three_records();
  // Fatal, since the offsets of records 1 and 2 are taken from this list.
  ASSERT_EQ(m.records.size(), 3u);
  const std::uint64_t r1 = m.records[1];
  const std::uint64_t r2 = m.records[2];
  const std::string at1 = "record 1 (byte " + std::to_string(r1) + ")";
  const std::string at2 = "record 2 (byte " + std::to_string(r2) + ")";
  std::vector<std::uint8_t> too_large = m.mio;
  // The packet header follows the 16-byte record header, and its frame count is the four bytes
  // from offset 4 on.
  for (int i = 0; i < 4; ++i) too_large[r1 + 16 + 4 + i] = 0xFF;  // 2^32 - 1 frames
  std::vector<std::uint8_t> marker = m.mio;
  // 16 bytes of record header and 8 of packet header put the first byte of coded bits at offset
  // 24.
  marker[r1 + 24] |= 0x80;  // the packet's first marker bit set
  // 400 bytes are more than the 172 that the information block needs, so the text is refused for
  // its content and not for being too short.
  std::vector<std::uint8_t> text(400, 'a');
  struct Case {
    const char* name;
    std::vector<std::uint8_t> mio;
    Expected before;  // from the headers alone
    Expected after;   // decoded to the end
    // Counts whole packets before the problem: damage in record 1 leaves 1024 frames, damage in
    // record 2 leaves 2048.
    std::uint64_t frames;
  };
  const std::string cut_text = "the file ends inside ";
  // The cuts follow from the layout. The information block ends at 132 + 40 = 172, so 180 bytes
  // hold it with no record, while 170 cut it. Within record 2 the headers take 24 bytes, so a cut
  // at 10 falls in them and one at 40 in the payload. That last case changes its problem once
  // decoded: the headers show a cut payload, then the packet itself fails.
  const Case cases[] = {
      {"no records", first(m.mio, 180), {"ok", "lapped", "none", 0, 0, ""},
       {"ok", "lapped", "none", 0, 0, ""}, 0},
      {"whole", m.mio, {"ok", "lapped", "none", 0, 0, ""}, {"ok", "lapped", "none", 0, 0, ""}, 3072},
      {"inside the information block", first(m.mio, 170),
       {"damaged", "lapped", "cut_information_block", 0, 132,
        "the file ends inside the information block (byte 132)"},
       {"damaged", "lapped", "cut_information_block", 0, 132,
        "the file ends inside the information block (byte 132)"},
       0},
      {"inside a record's headers", first(m.mio, r2 + 10),
       {"damaged", "lapped", "cut_headers", 2, r2, (cut_text + at2)},
       {"damaged", "lapped", "cut_headers", 2, r2, (cut_text + at2)},
       2048},
      {"inside a payload", first(m.mio, r2 + 40),
       {"damaged", "lapped", "cut_payload", 2, r2, (cut_text + at2)},
       {"damaged", "lapped", "packet_failed", 2, r2, ("decoding stopped at " + at2)},
       2048},
      {"a packet that fails", marker, {"ok", "lapped", "none", 0, 0, ""},
       {"damaged", "lapped", "packet_failed", 1, r1, ("decoding stopped at " + at1)},
       1024},
      {"a packet too large", too_large, {"ok", "lapped", "none", 0, 0, ""},
       {"damaged", "lapped", "packet_too_large", 1, r1,
        ("decoding stopped at " + at1 + ": a packet too large to decode")},
       1024},
      {"text", text,
       {"refused", "not_mio", "not_mio", 0, 0, "not a lapped-transform MIO stream"},
       {"refused", "not_mio", "not_mio", 0, 0, "not a lapped-transform MIO stream"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This stream is never decoded; decoded_status() opens its own, so the first status cannot be
    // affected by the second.
    Stream s = open_memory(c.mio);
    const TamrakStatus before = status_of(s.get());
    expect_status(before, c.before);
    EXPECT_EQ(before.decoded, 0);
    const TamrakStatus after = decoded_status(c.mio);
    expect_status(after, c.after);
    EXPECT_EQ(after.decoded, 1);
    EXPECT_EQ(after.decoded_frames, c.frames);
  }
}

// Values outside the enums must still give a printable name, so callers can pass the result
// straight to a format string.
TEST(Status, NamesAreStableAndNeverNull) {
  EXPECT_STREQ(tamrak_kind_name(99), "unknown");
  EXPECT_STREQ(tamrak_status_name(-5), "unknown");
  EXPECT_STREQ(tamrak_problem_name(42), "unknown");
  EXPECT_STREQ(tamrak_status_name(TAMRAK_STATUS_FAILED), "error");
  EXPECT_EQ(tamrak_status(nullptr, nullptr), TAMRAK_INVALID_ARGUMENT);
  TamrakInfo info;
  // Only the output pointer is null here, and only the data pointer in the next call, so each
  // check is tested alone.
  EXPECT_EQ(tamrak_info_from_bytes(nullptr, "", 0), TAMRAK_INVALID_ARGUMENT);
  EXPECT_EQ(tamrak_info_from_bytes(&info, nullptr, 4), TAMRAK_INVALID_ARGUMENT);
  // A null pointer with length 0 is valid input: an empty block is judged as not being a MIO
  // stream and is not an error of the caller's.
  ASSERT_EQ(tamrak_info_from_bytes(&info, nullptr, 0), TAMRAK_OK);
  EXPECT_EQ(info.kind, TAMRAK_KIND_NOT_MIO);
  EXPECT_EQ(info.decodable, TAMRAK_NOT_LAPPED_STREAM);
}

}  // namespace
}  // namespace tamrak::testing
