/*
 * Turns a plain text, an identifier and a hex key into the bytes of a QXE1 file, returned as a
 * string that tests can write out or corrupt byte by byte.
 */
#include "hostsim/Qxe1TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

#include "formats/Qxe1Format.h"

namespace qxe1test {

const char* const kTestKey = "000102030405060708090a0b0c0d0e0f101112131415161718191A1B1C1D1E1F";

std::string EncryptForTest(const std::string& plain, const std::string& identifier,
                           const std::string& keyHex) {
  qxe1::Key key;
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
  EXPECT_TRUE(qxe1::ParseKey(keyHex, key));
  const qxe1::Nonce nonce = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};
  std::vector<unsigned char> file;
  EXPECT_TRUE(qxe1::Encrypt(key, nonce, identifier,
                            std::vector<unsigned char>(plain.begin(), plain.end()), file));
  return std::string(file.begin(), file.end());
}

}  // namespace qxe1test
