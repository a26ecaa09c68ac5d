#include "core/sealed.h"

#include <openssl/evp.h>

#ifndef VELMORA_SEAL_KEY
#error "VELMORA_SEAL_KEY must be set by the build"
#endif

namespace velmora {

std::string apply_seal(std::string_view key, std::uint64_t nonce, std::string_view data) {
  std::string out(data);
  unsigned char block[32];
  std::uint64_t counter = 0;
  for (std::size_t i = 0; i < out.size(); i += sizeof block, ++counter) {
    unsigned char tail[16];
    for (int b = 0; b < 8; ++b) {
      tail[b] = static_cast<unsigned char>(nonce >> (8 * b));
      tail[8 + b] = static_cast<unsigned char>(counter >> (8 * b));
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, key.data(), key.size());
    EVP_DigestUpdate(ctx, tail, sizeof tail);
    EVP_DigestFinal_ex(ctx, block, nullptr);
    EVP_MD_CTX_free(ctx);
    for (std::size_t k = 0; k < sizeof block && i + k < out.size(); ++k)
      out[i + k] = static_cast<char>(out[i + k] ^ block[k]);
  }
  return out;
}

std::string unseal(const SealedText& text) {
  return apply_seal(VELMORA_SEAL_KEY, text.nonce,
                    std::string_view(reinterpret_cast<const char*>(text.data), text.size));
}

}  // namespace velmora
