#include "tts/wav.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

char* put_u16(char* p, std::uint16_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>(v >> 8);
  return p + 2;
}

char* put_u32(char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return p + 4;
}

char* put_tag(char* p, const char (&tag)[5]) {
  return std::copy(tag, tag + 4, p);
}

}  // namespace

std::int16_t pcm16_sample(float sample) {
  if (std::isnan(sample)) return 0;
  const float clamped = std::clamp(sample, -1.0f, 1.0f);
  return static_cast<std::int16_t>(clamped * 32767.0f);
}

std::string encode_wav(std::span<const float> samples, std::uint32_t sample_rate) {
  const auto data_size = static_cast<std::uint32_t>(samples.size() * 2);
  std::string wav(kWavHeaderSize + samples.size() * 2, '\0');
  char* p = wav.data();
  p = put_tag(p, "RIFF");
  p = put_u32(p, 36 + data_size);
  p = put_tag(p, "WAVE");
  p = put_tag(p, "fmt ");
  p = put_u32(p, 16);
  p = put_u16(p, 1);  // PCM
  p = put_u16(p, 1);  // one channel
  p = put_u32(p, sample_rate);
  p = put_u32(p, sample_rate * 2);  // byte rate: 16 bits per sample
  p = put_u16(p, 2);                // block align
  p = put_u16(p, 16);               // bits per sample
  p = put_tag(p, "data");
  p = put_u32(p, data_size);
  for (float s : samples) p = put_u16(p, static_cast<std::uint16_t>(pcm16_sample(s)));
  return wav;
}

std::string wav_data_url(std::string_view bytes) {
  const std::size_t encoded = (bytes.size() + 2) / 3 * 4;
  std::string url(kWavDataUrlPrefix.size() + encoded, '\0');
  std::copy(kWavDataUrlPrefix.begin(), kWavDataUrlPrefix.end(), url.begin());
  // EVP_EncodeBlock takes an int length: encode in chunks of whole 3-byte groups.
  constexpr std::size_t kChunk = 3 << 20;
  auto* out = reinterpret_cast<unsigned char*>(url.data() + kWavDataUrlPrefix.size());
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  while (left > 0) {
    const std::size_t n = std::min(left, kChunk);
    // Writes 4 * ceil(n / 3) characters and a NUL, which lands on the next
    // chunk's first character or on the string's own terminator.
    out += EVP_EncodeBlock(out, in, static_cast<int>(n));
    in += n;
    left -= n;
  }
  return url;
}

}  // namespace velmora
