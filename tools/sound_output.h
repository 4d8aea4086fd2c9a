#pragma once
// The sound files miotool decode writes besides tamrak's WAV: the format an
// output's name asks for (libsndfile's formats), the samples of a finished
// conversion written in it, RF64 for WAV data past 4 GiB, and whether an
// existing output is whole.

#include <cstdint>
#include <cstdio>
#include <string>

namespace tamrak {

// The output's format: WAV is tamrak's (RF64 past 4 GiB, as is RF64 always);
// OTHER is a libsndfile major format (`major`, SF_FORMAT_*).
enum class SoundKind { WAV, RF64, FLAC, OTHER };

struct SoundFormat {
  SoundKind kind = SoundKind::WAV;
  int major = 0;  // SF_FORMAT_* for FLAC and OTHER
  std::string name;  // "WAV", "FLAC", "AIFF"...
};

// The WAV or FLAC format (kind WAV or FLAC).
SoundFormat sound_format(SoundKind kind);

// The format named by the extension of `path` (any case): .wav, .rf64,
// .flac, or one that libsndfile writes as 16-bit PCM (.aiff, .aif, .caf,
// .w64, .au...). Gives 0, or 1 with `problem` saying why none fits.
int format_for_name(const std::string& path, SoundFormat& format, std::string& problem);

// Writes `frames` frames of 16-bit little-endian samples, found in `pcm`
// from byte `offset` on, as a file of `format` to the seekable descriptor
// `fd` through libsndfile. A file of no frames is a valid empty file (for
// FLAC a header without audio frames). Gives "" or what went wrong.
std::string write_sound(std::FILE* pcm, std::uint64_t offset, std::uint64_t frames,
                        std::uint32_t channels, std::uint32_t rate, const SoundFormat& format, int fd);

// Rewrites a finished RF64 file whose data fits a WAV file as tamrak's WAV
// file: its data moved to byte 44 behind the 44-byte header. Gives 0, or
// errno.
int rf64_to_wav(std::FILE* file, std::uint64_t data_bytes, std::uint32_t channels,
                std::uint32_t rate);

// The frames of the existing sound file `path` when it is whole: a WAV or
// RF64 file whose header's sizes match the file's, or another file that
// libsndfile reads to its last frame. -1 when it is not whole or not a
// sound file.
std::int64_t whole_sound_frames(const std::string& path);

}  // namespace tamrak
