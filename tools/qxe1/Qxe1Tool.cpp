/*
 * Turns four command-line operands into one encrypted file. Qxe1ToolMain checks the operands and
 * hands them in order to EncryptFile, which parses the key, reads the plain file whole, draws a
 * nonce, encrypts in memory and writes the result last. The first failure ends the run, with its
 * reason in a string that Qxe1ToolMain prints before returning 1.
 */
#include "Qxe1Tool.h"

#include <openssl/rand.h>

#include <string>
#include <vector>

#include "formats/Qxe1Format.h"
#include "toolcommon/FileIO.h"
#include "toolcommon/Options.h"

int Qxe1ToolMain(int argc, const char* const* argv, FILE* err) {
  const toolcommon::OptionTable table(
      "usage: qxe1 <key: 64 hex digits> <identifier> <plain file> <output file>\n"
      "Writes the plain file as a QXE1 file (AES-256-GCM, the identifier as\n"
      "additional authenticated data, a random nonce).\n",
      0, {});
  std::vector<std::string> operands;
  int exitCode = 0;
  if (!toolcommon::ParseWithOperands(table, argc, argv, "qxe1", 4, &operands, err, &exitCode)) {
    return exitCode;
  }
  std::string error;
  if (!qxe1tool::EncryptFile(operands[0], operands[1], operands[2], operands[3], &error)) {
    std::fprintf(err, "qxe1: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

namespace qxe1tool {

bool EncryptFile(const std::string& keyHex, const std::string& identifier,
                 const std::string& plainPath, const std::string& encryptedPath,
                 std::string* error) {
  qxe1::Key key;
  if (!qxe1::ParseKey(keyHex, key)) {
    *error = "the key must be 64 hexadecimal digits";
    return false;
  }
  std::string text;
  if (!toolcommon::ReadFileBounded(plainPath, qxe1::kMaxFileSize, &text, error)) return false;
  qxe1::Nonce nonce;
  // GCM needs a nonce that is never repeated under one key, so a failed draw ends the run rather
  // than going on with unset bytes.
  if (RAND_bytes(nonce, static_cast<int>(qxe1::kNonceSize)) != 1) {
    *error = "no random nonce";
    return false;
  }
  const std::vector<unsigned char> plain(text.begin(), text.end());
  std::vector<unsigned char> file;
  if (!qxe1::Encrypt(key, nonce, identifier, plain, file)) {
    *error = "encryption failed";
    return false;
  }
  return toolcommon::WriteFileAtomic(encryptedPath, file.data(), file.size(), error);
}

}  // namespace qxe1tool
