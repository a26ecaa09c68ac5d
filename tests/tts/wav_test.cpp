/*
 * Checks the bytes of the WAV encoder and the data URL built from them. Header fields are read
 * back at their fixed offsets with two little-endian readers, samples are compared after
 * conversion from float to 16 bits, and the Base64 text is checked against known strings and by
 * decoding a large input. The expected numbers are written out rather than computed by the
 * encoder's own code.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tts/wav.h"

namespace velmora {
namespace {

// Reads from the highest byte down: 22 56 00 00 in hex gives 0x5622 = 22050. The cast to unsigned
// char keeps bytes from 0x80 up from being sign-extended into the higher bits.
std::uint32_t u32_at(const std::string& b, std::size_t offset) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[offset + i]);
  return v;
}

std::uint16_t u16_at(const std::string& b, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[offset]) |
                                    (static_cast<unsigned char>(b[offset + 1]) << 8));
}

TEST(EncodeWav, HeaderFor22050Hz) {
  const std::vector<float> samples = {0.0f, 0.5f, -0.5f};
  const std::string wav = encode_wav(samples, 22050);
  ASSERT_EQ(wav.size(), 44u + 6u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // The RIFF size leaves out the first 8 bytes of the file: 50 - 8 = 42.
  EXPECT_EQ(u32_at(wav, 4), 36u + 6u);
  EXPECT_EQ(wav.substr(8, 4), "WAVE");
  EXPECT_EQ(wav.substr(12, 4), "fmt ");
  EXPECT_EQ(u32_at(wav, 16), 16u);
  EXPECT_EQ(u16_at(wav, 20), 1u);
  EXPECT_EQ(u16_at(wav, 22), 1u);
  EXPECT_EQ(u32_at(wav, 24), 22050u);
  // Bytes per second: 22050 samples of one channel at 2 bytes each.
  EXPECT_EQ(u32_at(wav, 28), 44100u);
  EXPECT_EQ(u16_at(wav, 32), 2u);
  EXPECT_EQ(u16_at(wav, 34), 16u);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(u32_at(wav, 40), 6u);
  EXPECT_EQ(static_cast<std::int16_t>(u16_at(wav, 44)), 0);
  // 0.5 * 32767 = 16383.5 is cut toward zero, so both signs lose the half.
  EXPECT_EQ(static_cast<std::int16_t>(u16_at(wav, 46)), 16383);
  EXPECT_EQ(static_cast<std::int16_t>(u16_at(wav, 48)), -16383);
}

TEST(EncodeWav, NoSamplesGiveTheBareHeader) {
  const std::string wav = encode_wav({}, 16000);
  ASSERT_EQ(wav.size(), 44u);
  EXPECT_EQ(u32_at(wav, 4), 36u);
  EXPECT_EQ(u32_at(wav, 24), 16000u);
  EXPECT_EQ(u32_at(wav, 28), 32000u);
  EXPECT_EQ(u32_at(wav, 40), 0u);
}

TEST(EncodeWav, SampleConversionClampsScalesAndTruncates) {
  // Values are clamped to -1..1 and scaled by 32767, so -32768 does not occur even for negative
  // infinity. NaN has no place in that range and becomes silence.
  struct Case {
    float in;
    std::int16_t out;
  } cases[] = {
      {1.5f, 32767},
      {-2.0f, -32767},
      {1.0f, 32767},
      {-1.0f, -32767},
      {0.5f, 16383},
      {-0.5f, -16383},
      {0.0f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {-std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32767},
      {1.0f / 32767.0f * 0.999f, 0},
  };
  std::vector<float> samples;
  for (const auto& c : cases) {
    EXPECT_EQ(pcm16_sample(c.in), c.out) << c.in;
    samples.push_back(c.in);
  }
  const std::string wav = encode_wav(samples, 22050);
  for (std::size_t i = 0; i < samples.size(); ++i)
    EXPECT_EQ(static_cast<std::int16_t>(u16_at(wav, 44 + 2 * i)), cases[i].out) << i;
}

TEST(WavDataUrl, StandardBase64WithPadding) {
  EXPECT_EQ(wav_data_url(""), "data:audio/wav;base64,");
  EXPECT_EQ(wav_data_url("a"), "data:audio/wav;base64,YQ==");
  EXPECT_EQ(wav_data_url("ab"), "data:audio/wav;base64,YWI=");
  EXPECT_EQ(wav_data_url("abc"), "data:audio/wav;base64,YWJj");
  // These three bytes split into the values 62, 63, 63, 62, which covers both "+" and "/" of the
  // standard alphabet.
  EXPECT_EQ(wav_data_url(std::string("\xfb\xff\xfe", 3)), "data:audio/wav;base64,+//+");
}

TEST(WavDataUrl, LargeInputsRoundTripWithoutLineBreaks) {
  // Longer than one encoding chunk and not a multiple of three.
  std::string bytes((3u << 20) * 2 + 4, '\0');
  // 131 is odd, so the low byte takes 256 different values before it repeats, and a misplaced or
  // repeated chunk is likely to show.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
  const std::string url = wav_data_url(bytes);
  const std::string_view body = std::string_view(url).substr(kWavDataUrlPrefix.size());
  // 6,291,460 bytes make 2,097,154 groups, the last one padded, or 8,388,616 characters. Padding
  // in the middle, from a chunk not divisible by three, would break this length.
  ASSERT_EQ(body.size(), (bytes.size() + 2) / 3 * 4);
  EXPECT_EQ(body.find('\n'), std::string_view::npos);
  EXPECT_EQ(body.find('\0'), std::string_view::npos);
  std::string decoded(body.size() / 4 * 3, '\0');
  ASSERT_GT(EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                            reinterpret_cast<const unsigned char*>(body.data()),
                            static_cast<int>(body.size())),
            0);
  decoded.resize(bytes.size());  // EVP_DecodeBlock keeps the padding bytes as zeros
  EXPECT_EQ(decoded, bytes);
}

}  // namespace
}  // namespace velmora
