/*
 * Encrypts and decrypts whole in-memory files with AES-256-GCM through OpenSSL's EVP interface,
 * and wraps this in a file-to-file helper. EncryptFile drives the encrypting path: it parses the
 * hex key, reads the plain file, draws a nonce, calls Encrypt and writes the result. Decrypt takes
 * the nonce and tag out of the file itself, so a caller supplies just the key and the same
 * identifier. Functions report failure by returning false, and results are built in local buffers
 * and swapped into the caller's vector at the end.
 */
#include "formats/Qxe1Format.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

namespace qxe1 {

namespace {

constexpr unsigned char kMagic[kMagicSize] = {'Q', 'X', 'E', '1'};

// Lets unique_ptr release the cipher context on every early return in Encrypt and Decrypt.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Returns 0 to 15, or -1 for a character that is no hexadecimal digit, which ParseKey tests for as
// a negative value.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// OpenSSL counts bytes in int.
bool FitsInt(size_t size) { return size <= static_cast<size_t>(INT_MAX); }

}  // namespace

bool ParseKey(const std::string& hex, Key key) {
  if (hex.size() != 2 * kKeySize) return false;
  // Digits go into a local array first, so a bad digit near the end leaves the caller's key
  // unchanged.
  unsigned char parsed[kKeySize];
  for (size_t i = 0; i < kKeySize; ++i) {
    const int high = HexDigit(hex[2 * i]);
    const int low = HexDigit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // Two digits make one byte, high half first: "3f" gives 3 * 16 + 15 = 63.
    parsed[i] = static_cast<unsigned char>(high * 16 + low);
  }
  std::memcpy(key, parsed, kKeySize);
  return true;
}

bool HasMagic(const std::vector<unsigned char>& file) {
  // The size test comes first so that memcmp does not read past the end of a short file.
  return file.size() >= kMagicSize && std::memcmp(file.data(), kMagic, kMagicSize) == 0;
}

bool Encrypt(const Key key, const Nonce nonce, const std::string& identifier,
             const std::vector<unsigned char>& plain, std::vector<unsigned char>& file) {
  if (!FitsInt(plain.size()) || !FitsInt(identifier.size())) return false;
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) return false;
  // Sized for the finished file: 100 plain bytes give 16 + 100 + 16 = 132. GCM adds no padding, so
  // the ciphertext is as long as the text.
  std::vector<unsigned char> out(kHeaderSize + plain.size() + kTagSize);
  std::memcpy(out.data(), kMagic, kMagicSize);
  std::memcpy(out.data() + kMagicSize, nonce, kNonceSize);
  int written = 0;
  // Set up in stages: the cipher is chosen first, then the nonce length, and the key and nonce
  // come last because the length must be known when the nonce is read.
  if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                          nullptr) != 1 ||
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key, nonce) != 1) {
    return false;
  }
  // A null output pointer makes OpenSSL take the bytes as additional authenticated data: they
  // affect the tag but are not stored in the file. This must come before the text is processed.
  if (!identifier.empty() &&
      EVP_EncryptUpdate(context.get(), nullptr, &written,
                        reinterpret_cast<const unsigned char*>(identifier.data()),
                        static_cast<int>(identifier.size())) != 1) {
    return false;
  }
  unsigned char* cipher = out.data() + kHeaderSize;
  int cipherLength = 0;
  if (!plain.empty()) {
    if (EVP_EncryptUpdate(context.get(), cipher, &written, plain.data(),
                          static_cast<int>(plain.size())) != 1) {
      return false;
    }
    // Taken from the text call alone, because the identifier call above also sets `written`.
    cipherLength = written;
  }
  // The tag can be fetched only after the final step. With an empty text the pointer passed here
  // still lies inside `out`, at the space reserved for the tag.
  if (EVP_EncryptFinal_ex(context.get(), cipher + cipherLength, &written) != 1) return false;
  cipherLength += written;
  if (static_cast<size_t>(cipherLength) != plain.size()) return false;
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          cipher + cipherLength) != 1) {
    return false;
  }
  file.swap(out);
  return true;
}

bool Decrypt(const Key key, const std::string& identifier, const std::vector<unsigned char>& file,
             std::vector<unsigned char>& plain) {
  // The smallest accepted file is 32 bytes, header plus tag with an empty text. This test also
  // keeps the subtraction below from wrapping around.
  if (file.size() < kHeaderSize + kTagSize || !HasMagic(file)) return false;
  const size_t cipherSize = file.size() - kHeaderSize - kTagSize;
  if (!FitsInt(cipherSize) || !FitsInt(identifier.size())) return false;
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) return false;
  const unsigned char* nonce = file.data() + kMagicSize;
  const unsigned char* cipher = file.data() + kHeaderSize;
  // The tag is handed to OpenSSL through a non-const pointer.
  unsigned char tag[kTagSize];
  std::memcpy(tag, cipher + cipherSize, kTagSize);
  int written = 0;
  if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                          nullptr) != 1 ||
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key, nonce) != 1) {
    return false;
  }
  // The identifier must match the one used for encryption byte for byte, otherwise the tag check
  // in the final step fails.
  if (!identifier.empty() &&
      EVP_DecryptUpdate(context.get(), nullptr, &written,
                        reinterpret_cast<const unsigned char*>(identifier.data()),
                        static_cast<int>(identifier.size())) != 1) {
    return false;
  }
  // One spare byte keeps the output pointer valid for an empty text.
  std::vector<unsigned char> out(cipherSize + 1);
  int plainLength = 0;
  if (cipherSize > 0) {
    if (EVP_DecryptUpdate(context.get(), out.data(), &written, cipher,
                          static_cast<int>(cipherSize)) != 1) {
      return false;
    }
    plainLength = written;
  }
  // The expected tag has to be set before the final call, which compares it with the computed one.
  // Until that call succeeds the decrypted bytes are unauthenticated, so they stay in the local
  // buffer.
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) !=
          1 ||
      EVP_DecryptFinal_ex(context.get(), out.data() + plainLength, &written) != 1) {
    return false;
  }
  plainLength += written;
  if (static_cast<size_t>(plainLength) != cipherSize) return false;
  // Drops the spare byte, so an empty text yields an empty vector.
  out.resize(cipherSize);
  plain.swap(out);
  return true;
}

bool ReadFile(const std::string& path, std::vector<unsigned char>& bytes) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  std::vector<unsigned char> data;
  unsigned char chunk[4096];
  bool ok = true;
  for (;;) {
    const size_t got = std::fread(chunk, 1, sizeof(chunk), in);
    if (got > 0) {
      // Checked before the chunk is appended, so `data` never grows beyond the limit. A file of
      // exactly kMaxFileSize bytes is accepted.
      if (data.size() + got > kMaxFileSize) {
        ok = false;
        break;
      }
      data.insert(data.end(), chunk, chunk + got);
    }
    // A short read means end of file or an error, and ferror tells them apart. A file whose length
    // is a multiple of 4096 ends with one extra read of 0 bytes.
    if (got < sizeof(chunk)) {
      ok = std::ferror(in) == 0;
      break;
    }
  }
  std::fclose(in);
  if (ok) bytes.swap(data);
  return ok;
}

bool EncryptFile(const std::string& keyHex, const std::string& identifier,
                 const std::string& plainPath, const std::string& encryptedPath,
                 std::string& error) {
  Key key;
  if (!ParseKey(keyHex, key)) {
    error = "the key must be 64 hexadecimal digits";
    return false;
  }
  std::vector<unsigned char> plain;
  if (!ReadFile(plainPath, plain)) {
    error = "cannot read " + plainPath;
    return false;
  }
  Nonce nonce;
  // GCM must not use a nonce twice under the same key, so a failing generator stops the work
  // instead of falling back to a fixed value.
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) {
    error = "no random nonce";
    return false;
  }
  std::vector<unsigned char> file;
  if (!Encrypt(key, nonce, identifier, plain, file)) {
    error = "encryption failed";
    return false;
  }
  FILE* out = std::fopen(encryptedPath.c_str(), "wb");
  if (out == nullptr) {
    error = "cannot create " + encryptedPath;
    return false;
  }
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  // fclose flushes buffered data, so a write error such as a full disk may show up only here. It
  // runs even after a short write, to release the handle.
  const bool closed = std::fclose(out) == 0;
  if (!written || !closed) {
    error = "cannot write " + encryptedPath;
    return false;
  }
  return true;
}

}  // namespace qxe1
