#include "Qxe1Tool.h"

#include <string>

#include "formats/Qxe1Format.h"

int Qxe1ToolMain(int argc, const char* const* argv, FILE* err) {
  if (argc != 5) {
    std::fprintf(err,
                 "usage: qxe1 <key: 64 hex digits> <identifier> <plain file> <output file>\n"
                 "Writes the plain file as a QXE1 file (AES-256-GCM, the identifier as\n"
                 "additional authenticated data, a random nonce).\n");
    return 2;
  }
  std::string error;
  if (!qxe1::EncryptFile(argv[1], argv[2], argv[3], argv[4], error)) {
    std::fprintf(err, "qxe1: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
