// The host decryption stand-in, loaded the way the library loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/TestSupport.h"
#include "hostsim/Qxe1TestSupport.h"

namespace {

// The one function the stand-in exports, with C linkage.
using DecryptFileFunction = bool (*)(const char* identifier, const char* path,
                                     unsigned char** buffer, uint32_t* length);

// Owns one dlopen handle. A pointer from Function() is usable only while the object lives, because
// the destructor may unload the code it points to.
class StandIn {
 public:
  // RTLD_NOW resolves undefined functions at load, so a missing dependency gives a null handle
  // here instead of a failure in the middle of a call.
  StandIn() : mHandle(dlopen(QXAA_TEST_TESSEL_LIBRARY, RTLD_NOW)) {}
  ~StandIn() {
    if (mHandle != nullptr) dlclose(mHandle);
  }
  DecryptFileFunction Function() const {
    // A failed load is caught before dlsym, because glibc takes a null handle as RTLD_DEFAULT and
    // would search the symbols already loaded in the process.
    return mHandle == nullptr
               ? nullptr
               : reinterpret_cast<DecryptFileFunction>(dlsym(mHandle, "DecryptFile"));
  }
  // A copy would close the same handle a second time.
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

 private:
  void* mHandle;
};

const char* const kPath = "/odm/etc/x.xml";
const std::string kId = "QxActionAssessment";
const std::string kPlain = "<ORVIK_ALGO_CONFIG/>";

struct TesselCase {
  const char* label = nullptr;
  std::optional<std::string> file;  // bytes at kPath below the sysroot
  std::optional<std::string> key;   // host.tessel.key
  const char* path = nullptr;
  // No value means the call must fail; an empty string means it must succeed with length 0.
  std::optional<std::string> plain;  // the expected text when it succeeds
};

TEST(TesselStandIn, DecryptsOrLeavesTheOutputsUntouched) {
  const std::string good = qxe1test::EncryptForTest(kPlain, kId);
  std::string badTag = good;
  badTag.back() = static_cast<char>(badTag.back() ^ 0x80);
  std::string badHeader = good;
  badHeader[5] = static_cast<char>(badHeader[5] ^ 0x01);  // inside the nonce
  const std::string otherKey(64, 'e');
  const std::string key = qxe1test::kTestKey;
  const TesselCase cases[] = {
      {"good file", good, key, kPath, kPlain},
      {"key digits in either case", good,
       "000102030405060708090A0B0C0D0E0F101112131415161718191a1b1c1d1e1f", kPath, kPlain},
      {"empty plain text", qxe1test::EncryptForTest("", kId), key, kPath, std::string()},
      {"missing file", {}, key, kPath, {}},
      {"plain file without the magic", kPlain, key, kPath, {}},
      {"magic only", std::string("QXE1"), key, kPath, {}},
      {"no key property", good, {}, kPath, {}},
      {"key of 63 digits", good, key.substr(1), kPath, {}},
      {"key with a non-hex digit", good, "g" + key.substr(1), kPath, {}},
      {"another key", good, otherKey, kPath, {}},
      {"tampered tag", badTag, key, kPath, {}},
      {"tampered nonce", badHeader, key, kPath, {}},
      {"another identifier", qxe1test::EncryptForTest(kPlain, "Other"), key, kPath, {}},
      {"null path", good, key, nullptr, {}},
  };
  // One load serves all cases, so each call has to pick up the property file and sysroot set for
  // its own case.
  StandIn library;
  const DecryptFileFunction decrypt = library.Function();
  ASSERT_NE(decrypt, nullptr) << dlerror();
  for (const TesselCase& c : cases) {
    SCOPED_TRACE(c.label);
    testsupport::TempDir sysroot;
    // Dropping the leading slash gives odm/etc/x.xml inside the temporary sysroot. Without a file
    // value nothing is written there.
    if (c.file) testsupport::WriteTextFile(sysroot.File(std::string(kPath).substr(1)), *c.file);
    testsupport::TempDir dir;
    const std::string properties = dir.File("properties");
    // Without a key the property file still exists but is empty.
    testsupport::WriteTextFile(properties, c.key ? "host.tessel.key=" + *c.key + "\n" : "");
    testsupport::ScopedEnv propertiesEnv("QXAA_PROPERTIES", properties);
    testsupport::ScopedEnv sysrootEnv("QXAA_SYSROOT", sysroot.path());

    // The outputs start at recognisable values, the address of a local and 777, so a failing call
    // that writes either one is noticed below.
    unsigned char sentinel = 0;
    unsigned char* buffer = &sentinel;
    uint32_t length = 777;
    const bool ok = decrypt(kId.c_str(), c.path, &buffer, &length);
    EXPECT_EQ(ok, c.plain.has_value());
    if (ok && c.plain) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), length), *c.plain);
      // On success the buffer belongs to the caller and is released as an array.
      delete[] buffer;
    } else {
      EXPECT_EQ(buffer, &sentinel);
      EXPECT_EQ(length, 777u);
    }
  }
}

}  // namespace
