// The built library exports the five entry points and defines nothing else
// in its dynamic symbol table (undefined references do not count).
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/TestSupport.h"

namespace {

// Copies a T out of the file image, or returns false and leaves *value untouched when the T would
// run past the end. The offset is compared first so that the unsigned subtraction cannot wrap, and
// memcpy is used because a file offset need not be aligned for T.
template <typename T>
bool ReadAt(const std::vector<unsigned char>& file, uint64_t offset, T* value) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  std::memcpy(value, file.data() + offset, sizeof(T));
  return true;
}

// The names of the defined global and weak symbols of .dynsym.
bool DefinedDynamicSymbols(const std::string& path, std::set<std::string>* names,
                           std::string* error) {
  const std::vector<unsigned char> file = testsupport::ReadBinaryFile(path);
  Elf64_Ehdr header;
  // The order matters: a file shorter than the header fails the read first, so the uninitialised
  // header is not looked at.
  if (!ReadAt(file, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB) {
    *error = "not a 64-bit little-endian ELF file";
    return false;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  for (size_t i = 0; i < sections.size(); ++i) {
    // The step between headers is the size the file states, while the bytes copied are always one
    // Elf64_Shdr.
    if (!ReadAt(file, header.e_shoff + i * header.e_shentsize, &sections[i])) {
      *error = "truncated section table";
      return false;
    }
  }
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_type != SHT_DYNSYM) continue;
    // For a dynamic symbol section, sh_link is the index of its string table. The entry size must
    // match because the loop below steps by sizeof(Elf64_Sym).
    if (section.sh_link >= sections.size() || section.sh_entsize != sizeof(Elf64_Sym)) {
      *error = "malformed .dynsym";
      return false;
    }
    const Elf64_Shdr& strings = sections[section.sh_link];
    // The condition asks for a whole entry, so a partial one at the end of the section is not
    // read.
    for (uint64_t offset = 0; offset + sizeof(Elf64_Sym) <= section.sh_size;
         offset += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      if (!ReadAt(file, section.sh_offset + offset, &symbol)) return false;
      const unsigned bind = ELF64_ST_BIND(symbol.st_info);
      // The reserved first entry of the table is undefined as well, so it drops out here with the
      // imports.
      if (symbol.st_shndx == SHN_UNDEF || bind == STB_LOCAL) continue;
      if (symbol.st_name >= strings.sh_size) {
        *error = "symbol name outside .dynstr";
        return false;
      }
      const char* name =
          reinterpret_cast<const char*>(file.data() + strings.sh_offset) + symbol.st_name;
      names->insert(std::string(name, strnlen(name, strings.sh_size - symbol.st_name)));
    }
    // The first dynamic symbol section decides the result; later sections are not visited.
    return true;
  }
  *error = "no .dynsym";
  return false;
}

TEST(SymbolTable, OnlyTheFiveEntryPointsAreDefined) {
  std::set<std::string> names;
  std::string error;
  ASSERT_TRUE(DefinedDynamicSymbols(QXAA_TEST_LIBRARY, &names, &error)) << error;
  const std::set<std::string> expected = {"ActionAssessAlgoInit", "ActionAssessAlgoProcess",
                                          "ActionAssessAlgoReset", "ActionAssessAlgoDeinit",
                                          "GetVersion"};
  // Set equality fails both ways: on a missing entry point and on an extra export.
  EXPECT_EQ(names, expected);
}

}  // namespace
