#pragma once
// QXE1 files for tests: a fixed key and encryption under a fixed nonce, so
// the bytes are the same on every run.
#include <string>

namespace qxe1test {

// A test key of 64 hexadecimal digits (both cases, as a property may hold).
extern const char* const kTestKey;

// The QXE1 encryption of `plain` for `identifier` under `keyHex` with a fixed
// nonce.
std::string EncryptForTest(const std::string& plain, const std::string& identifier,
                           const std::string& keyHex = kTestKey);

}  // namespace qxe1test
