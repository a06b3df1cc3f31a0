#pragma once
// The qxe1 command line: qxe1 <key: 64 hex digits> <identifier> <plain file> <output file>
// Returns the process exit status; messages go to `err`.
#include <cstdio>
#include <string>

int Qxe1ToolMain(int argc, const char* const* argv, FILE* err);

namespace qxe1tool {

// Encrypts the file `plainPath` (at most qxe1::kMaxFileSize bytes, a regular
// file) into `encryptedPath` under a fresh random nonce, written whole; the
// two paths may be the same. False with the reason in `error`.
bool EncryptFile(const std::string& keyHex, const std::string& identifier,
                 const std::string& plainPath, const std::string& encryptedPath,
                 std::string* error);

}  // namespace qxe1tool
