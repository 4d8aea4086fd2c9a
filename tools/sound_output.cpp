/*
 * Picks a sound format from an output name, writes decoded 16-bit samples in it through
 * libsndfile, and tells whether an existing sound file is complete. A SoundFormat chosen by name
 * or by kind is what write_sound needs to convert a PCM stream into a descriptor. RF64 output can
 * instead be turned into plain WAV in place, without a second file. The functions share no state
 * and report failure in their return values: a text, an error number or -1.
 */
#include "tools/sound_output.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "driver/wav_header.h"

namespace tamrak {
namespace {

// A dot counts only inside the last path component and not as its first character: "a/b.WAV" gives
// "wav", while "a.b/c" and "a/.wav" give an empty string.
std::string lower_extension(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot == (slash == std::string::npos ? 0 : slash + 1)) {
    return "";
  }
  std::string ext = path.substr(dot + 1);
  // tolower is undefined for negative values other than EOF, which a signed char can hold, hence
  // the cast to unsigned char.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Reads a little-endian number from its last byte down, whatever the host's byte order: 2C 01
// gives 1, then 1 * 256 + 44 = 300. `count` may be at most 8.
std::uint64_t le(const std::uint8_t* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

SoundFormat sound_format(SoundKind kind) {
  if (kind == SoundKind::FLAC) return {SoundKind::FLAC, SF_FORMAT_FLAC, "FLAC"};
  return {SoundKind::WAV, SF_FORMAT_WAV, "WAV"};
}

int format_for_name(const std::string& path, SoundFormat& format, std::string& problem) {
  const std::string ext = lower_extension(path);
  if (ext == "wav") {
    format = {SoundKind::WAV, SF_FORMAT_WAV, "WAV"};
    return 0;
  }
  if (ext == "rf64") {
    format = {SoundKind::RF64, SF_FORMAT_RF64, "RF64"};
    return 0;
  }
  if (ext == "flac") {
    format = {SoundKind::FLAC, SF_FORMAT_FLAC, "FLAC"};
    return 0;
  }
  if (!ext.empty() && ext != "mio") {
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
      SF_FORMAT_INFO info{};
      // libsndfile takes the index in `format` and replaces it with the format's code, which the
      // probe below uses.
      info.format = i;
      if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0) continue;
      const std::string known = info.extension != nullptr ? info.extension : "";
      if (known != ext && !(ext == "aif" && known == "aiff")) continue;
      SF_INFO probe{};
      probe.channels = 2;
      probe.samplerate = 44100;
      probe.format = info.format | SF_FORMAT_PCM_16;
      // The first format with this extension decides. If it cannot take 16-bit stereo at 44100 Hz,
      // the search ends and the name is refused.
      if (sf_format_check(&probe) == 0) break;
      format = {SoundKind::OTHER, info.format, info.name != nullptr ? info.name : ext};
      return 0;
    }
  }
  problem = ext.empty() ? "the output name has no extension to tell its format"
                        : "." + ext + " names no format that 16-bit samples can be written in";
  problem += " (.wav, .flac, .aiff, .caf, .w64, .rf64...)";
  return 1;
}

std::string write_sound(std::FILE* pcm, std::uint64_t offset, std::uint64_t frames,
                        std::uint32_t channels, std::uint32_t rate, const SoundFormat& format, int fd) {
  // The flush puts buffered samples into the file, and the seek is also what C requires between
  // writing a stream and reading it.
  if (std::fflush(pcm) != 0 || fseeko(pcm, static_cast<off_t>(offset), SEEK_SET) != 0) {
    return std::string("reading the decoded samples failed: ") + std::strerror(errno);
  }
  SF_INFO out_format{};
  // SF_INFO holds the rate as a signed int, so a rate above 0x7FFFFFFF is clamped rather than
  // turned negative. The message below still names the stream's own rate.
  out_format.samplerate = static_cast<int>(std::min<std::uint32_t>(rate, 0x7FFFFFFF));
  out_format.channels = static_cast<int>(channels);
  out_format.format = format.major | SF_FORMAT_PCM_16;
  if (sf_format_check(&out_format) == 0) {
    return format.name + " cannot hold this stream (" + std::to_string(channels) + " channels at " +
           std::to_string(rate) + " Hz)";
  }
  // SF_FALSE leaves `fd` open after sf_close, so closing it stays with the caller.
  SNDFILE* out = sf_open_fd(fd, SFM_WRITE, &out_format, SF_FALSE);
  if (out == nullptr) return "cannot write " + format.name + ": " + sf_strerror(nullptr);
  // libsndfile writes a FLAC header with the first samples: a file of none
  // gets it now.
  if (frames == 0) sf_command(out, SFC_UPDATE_HEADER_NOW, nullptr, SF_FALSE);
  std::string problem;
  constexpr std::uint64_t CHUNK_FRAMES = 4096;
  std::vector<std::int16_t> samples(CHUNK_FRAMES * channels);
  std::vector<std::uint8_t> bytes(samples.size() * 2);
  for (std::uint64_t done = 0; done < frames && problem.empty();) {
    // The last round takes what is left: 10000 frames go as 4096, 4096 and 1808.
    const std::uint64_t n = std::min(CHUNK_FRAMES, frames - done);
    const std::size_t values = static_cast<std::size_t>(n * channels);
    if (std::fread(bytes.data(), 2, values, pcm) != values) {
      problem = "reading the decoded samples failed";
      break;
    }
    for (std::size_t i = 0; i < values; ++i) {
      // The bytes are joined low byte first on any host: 00 80 becomes 0x8000, which is -32768 as
      // a 16-bit sample.
      samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    if (sf_writef_short(out, samples.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n)) {
      problem = "writing " + format.name + " failed: " + sf_strerror(out);
    }
    done += n;
  }
  // Closing can still write data and headers, so its result counts, but an earlier problem is kept
  // because it is the cause. The handle is closed after a failure too.
  if (sf_close(out) != 0 && problem.empty()) problem = "writing " + format.name + " failed";
  return problem;
}

// Gives 0 or an error number. `data_bytes` must fit the WAV header's 32-bit size field, since it
// is narrowed to that below.
int rf64_to_wav(std::FILE* file, std::uint64_t data_bytes, std::uint32_t channels,
                std::uint32_t rate) {
  // pread and pwrite bypass the stream's buffer, so anything still in it must reach the file
  // first.
  if (std::fflush(file) != 0) return errno;
  const int fd = ::fileno(file);
  std::vector<std::uint8_t> buffer(1 << 16);
  // Moved towards the start, so each block is read before it is overwritten.
  for (std::uint64_t done = 0; done < data_bytes;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), data_bytes - done));
    const off_t from = static_cast<off_t>(RF64_HEADER_SIZE + done);
    if (::pread(fd, buffer.data(), n, from) != static_cast<ssize_t>(n)) return errno != 0 ? errno : EIO;
    if (::pwrite(fd, buffer.data(), n, static_cast<off_t>(WAV_HEADER_SIZE + done)) != static_cast<ssize_t>(n)) {
      return errno != 0 ? errno : EIO;
    }
    done += n;
  }
  // The file can be cut only after the move, because its tail holds the last samples until then.
  // The cut drops the bytes left over from the longer RF64 header.
  WavHeader header = wav_header_for(channels, rate);
  header.data_size = static_cast<std::uint32_t>(data_bytes);
  const auto bytes = wav_header_bytes(header);
  if (::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()) ||
      ::ftruncate(fd, static_cast<off_t>(WAV_HEADER_SIZE + data_bytes)) != 0) {
    return errno != 0 ? errno : EIO;
  }
  // Leaves the stream at the new end, since the descriptor calls did not move its position.
  return fseeko(file, 0, SEEK_END) == 0 ? 0 : errno;
}

// Gives the frame count of a complete sound file, where 0 is a valid count, or -1 if it cannot be
// opened or is not whole. WAV and RF64 are checked by their chunk sizes, other formats by reading
// their last frame.
std::int64_t whole_sound_frames(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return -1;
  struct stat status {};
  std::uint8_t head[12] = {};
  const bool read = ::fstat(::fileno(file), &status) == 0 && S_ISREG(status.st_mode) &&
                    std::fread(head, 1, sizeof head, file) == sizeof head;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const bool riff = read && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
  const bool rf64 = read && std::memcmp(head, "RF64", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
  if (riff || rf64) {
    // The chunks from byte 12: ds64 (RF64), fmt, data; the data chunk must
    // end where the file ends, as the RIFF size must.
    std::uint64_t riff_size = le(head + 4, 4);
    std::uint64_t data64 = 0;
    std::uint64_t frame_bytes = 0;
    std::int64_t frames = -1;
    for (std::uint64_t at = 12; at + 8 <= size;) {
      std::uint8_t chunk[36] = {};
      // Eight bytes are enough for a chunk's name and length; a short chunk at the end of the file
      // leaves the rest of the buffer zero.
      if (fseeko(file, static_cast<off_t>(at), SEEK_SET) != 0 ||
          std::fread(chunk, 1, sizeof chunk, file) < 8) {
        break;
      }
      std::uint64_t length = le(chunk + 4, 4);
      if (rf64 && std::memcmp(chunk, "ds64", 4) == 0 && length >= 28) {
        riff_size = le(chunk + 8, 8);
        data64 = le(chunk + 16, 8);
      } else if (std::memcmp(chunk, "fmt ", 4) == 0 && length >= 16) {
        frame_bytes = le(chunk + 20, 2);
      } else if (std::memcmp(chunk, "data", 4) == 0) {
        if (rf64 && length == 0xFFFFFFFFu) length = data64;
        // `frame_bytes` is still 0 if no fmt chunk came first, which also rules out a division by
        // zero. With a 44-byte header and 705600 bytes of 16-bit stereo, `at` is 36, 36 + 8 +
        // 705600 is the file size, and 705600 / 4 gives 176400 frames.
        if (at + 8 + length == size && frame_bytes != 0 && length % frame_bytes == 0) {
          frames = static_cast<std::int64_t>(length / frame_bytes);
        }
        break;
      }
      // Chunks start at even offsets, so an odd length is followed by a pad byte: a length of 5
      // advances by 14.
      at += 8 + length + (length & 1);
    }
    std::fclose(file);
    // The RIFF size leaves out its own 8-byte chunk header, hence the 8.
    return riff_size + 8 == size ? frames : -1;
  }
  std::fclose(file);
  SF_INFO info{};
  SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info);
  if (sound == nullptr) return -1;
  std::int64_t frames = info.frames;
  if (frames > 0) {
    std::vector<short> last(static_cast<std::size_t>(std::max(1, info.channels)));
    // The count comes from the file's header, so the last frame is read to show that the data
    // reaches that far.
    if (sf_seek(sound, frames - 1, SEEK_SET) != frames - 1 || sf_readf_short(sound, last.data(), 1) != 1) {
      frames = -1;
    }
  }
  sf_close(sound);
  return frames;
}

}  // namespace tamrak
