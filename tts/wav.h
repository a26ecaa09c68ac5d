// 16-bit mono PCM WAV files and their Base64 data URLs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::size_t kWavHeaderSize = 44;
inline constexpr std::string_view kWavDataUrlPrefix = "data:audio/wav;base64,";

// One 32-bit float sample as 16-bit PCM: clamped to [-1, 1], times 32767,
// truncated toward zero; NaN gives 0.
std::int16_t pcm16_sample(float sample);

// A 44-byte RIFF/WAVE header (PCM, one channel, 16 bits) and the samples,
// little-endian, in one buffer allocated at its final size.
std::string encode_wav(std::span<const float> samples, std::uint32_t sample_rate);

// "data:audio/wav;base64," and the standard Base64 form of `bytes` (with "="
// padding, no line breaks), in one allocation.
std::string wav_data_url(std::string_view bytes);

}  // namespace velmora
