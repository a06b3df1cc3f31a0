#pragma once
// QXE1, the encrypted file format of the host decryption stand-in:
//   offset 0       4 bytes  magic "QXE1"
//   offset 4      12 bytes  nonce
//   offset 16      n bytes  ciphertext
//   offset 16 + n 16 bytes  authentication tag
// AES-256-GCM; the identifier's bytes (without NUL) are the additional
// authenticated data.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qxe1 {

constexpr size_t kMagicSize = 4;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kHeaderSize = kMagicSize + kNonceSize;
constexpr size_t kKeySize = 32;
// Files above this size are refused rather than read into memory.
constexpr size_t kMaxFileSize = size_t{64} * 1024 * 1024;

using Key = unsigned char[kKeySize];
using Nonce = unsigned char[kNonceSize];

// Exactly 64 hexadecimal digits (either case) into a key; false otherwise.
bool ParseKey(const std::string& hex, Key key);

// True when `file` begins with the magic.
bool HasMagic(const std::vector<unsigned char>& file);

// Builds a complete QXE1 file from `plain` with the given nonce.
bool Encrypt(const Key key, const Nonce nonce, const std::string& identifier,
             const std::vector<unsigned char>& plain, std::vector<unsigned char>& file);

// Authenticates and decrypts a complete QXE1 file; false (with `plain`
// untouched) for a file that is too short, lacks the magic or fails
// authentication.
bool Decrypt(const Key key, const std::string& identifier, const std::vector<unsigned char>& file,
             std::vector<unsigned char>& plain);

// Reads a whole file of at most kMaxFileSize bytes (the path as given).
bool ReadFile(const std::string& path, std::vector<unsigned char>& bytes);

// Encrypts the file `plainPath` into `encryptedPath` under a fresh random
// nonce. On failure returns false with a reason in `error`.
bool EncryptFile(const std::string& keyHex, const std::string& identifier,
                 const std::string& plainPath, const std::string& encryptedPath,
                 std::string& error);

}  // namespace qxe1
