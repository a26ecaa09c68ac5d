// Texts stored enciphered in the program and restored at run time. The key
// is a build setting; each text has its own nonce.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

struct SealedText {
  const unsigned char* data;
  std::size_t size;
  std::uint64_t nonce;
};

// XORs `data` with the keystream SHA-256(key || nonce || block counter).
// Sealing and unsealing are the same operation.
std::string apply_seal(std::string_view key, std::uint64_t nonce, std::string_view data);

// Restores a text sealed with the build's key.
std::string unseal(const SealedText& text);

}  // namespace velmora
