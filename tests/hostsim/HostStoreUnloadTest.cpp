// The host platform's property store is shared by the library and the two
// stand-ins and goes away with the last of them: loading and unloading them
// again and again leaves no descriptor and no inotify watch behind. This
// binary links nothing of the host platform itself, so that unloading the
// libraries unloads the store too.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ProcessDescriptors.h"
#include "QxActionAssessment.h"

namespace {

using hostsim_test::CountInotifyWatches;
using hostsim_test::CountOpenDescriptors;

bool Mapped(const std::string& fileName) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(fileName) != std::string::npos) return true;
  }
  return false;
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  return in.good() && out.good();
}

class HostStoreUnload : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qxaa-store-unload-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    mDir = pattern;
    // The decryption library where the library looks for it: every Init
    // loads it and it reads its key property.
    const std::string lib64 = mDir + "/root/vendor/lib64";
    ASSERT_EQ(system(("mkdir -p '" + lib64 + "'").c_str()), 0);
    ASSERT_TRUE(CopyFile(QXAA_TEST_TESSEL_LIBRARY, lib64 + "/libTessel.so"));
    std::ofstream(mDir + "/properties.txt") << "host.tessel.key=" << std::string(64, '0') << "\n";
    setenv("QXAA_SYSROOT", (mDir + "/root").c_str(), 1);
    setenv("QXAA_PROPERTIES", (mDir + "/properties.txt").c_str(), 1);
    setenv("QXAA_LOG_FILE", (mDir + "/log.txt").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QXAA_SYSROOT");
    unsetenv("QXAA_PROPERTIES");
    unsetenv("QXAA_LOG_FILE");
    if (!mDir.empty()) (void)!system(("rm -rf '" + mDir + "'").c_str());
  }
  std::string mDir;
};

using InitFunction = int32_t (*)(void**, const ActionAssessInitParams*, uint64_t);
using DeinitFunction = int32_t (*)(void**);
using DecryptFunction = bool (*)(const char*, const char*, unsigned char**, uint32_t*);
using CreateManagerFunction = void* (*)(const void*);

// The watches the store held while the library was loaded, last time.
int gWatchesWhileLoaded = -1;

// The library loaded, initialised (which loads the decryption library from
// the sysroot, and that reads a property) and unloaded.
void LoadTheLibrary() {
  void* library = dlopen(QXAA_TEST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto init = reinterpret_cast<InitFunction>(dlsym(library, "ActionAssessAlgoInit"));
  const auto deinit = reinterpret_cast<DeinitFunction>(dlsym(library, "ActionAssessAlgoDeinit"));
  ASSERT_NE(init, nullptr);
  ASSERT_NE(deinit, nullptr);
  ActionAssessInitParams params{};
  void* handle = nullptr;
  init(&handle, &params, sizeof(params));
  deinit(&handle);
  gWatchesWhileLoaded = CountInotifyWatches();
  ASSERT_EQ(dlclose(library), 0);
}

// The decryption stand-in on its own, reading its key property.
void LoadTheDecryptionLibrary() {
  void* tessel = dlopen(QXAA_TEST_TESSEL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(tessel, nullptr) << dlerror();
  const auto decrypt = reinterpret_cast<DecryptFunction>(dlsym(tessel, "DecryptFile"));
  ASSERT_NE(decrypt, nullptr);
  unsigned char* buffer = nullptr;
  uint32_t length = 0;
  EXPECT_FALSE(decrypt("id", "/no/such/file", &buffer, &length));
  ASSERT_EQ(dlclose(tessel), 0);
}

// The NN adapter stand-in on its own, reading its fault-injection property.
void LoadTheAdapter() {
  void* adapter = dlopen(QXAA_TEST_NNADAPTER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(adapter, nullptr) << dlerror();
  const auto create =
      reinterpret_cast<CreateManagerFunction>(dlsym(adapter, "NNModelManagerCreateWithConfig"));
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create(nullptr), nullptr);
  ASSERT_EQ(dlclose(adapter), 0);
}

TEST_F(HostStoreUnload, AThousandLoadsLeaveNoDescriptorOrWatchBehind) {
  const int descriptors = CountOpenDescriptors();
  const int watches = CountInotifyWatches();
  ASSERT_GE(descriptors, 0);
  // Each in turn, so that each unload is the last user's and closes the
  // store's inotify instance (which takes the kernel a millisecond or so).
  void (*const loads[])() = {LoadTheLibrary, LoadTheDecryptionLibrary, LoadTheAdapter};
  int firstWatchesWhileLoaded = -1;
  for (int round = 0; round < 1000; ++round) {
    loads[round % 3]();
    if (HasFatalFailure()) return;
    if (round == 0) firstWatchesWhileLoaded = gWatchesWhileLoaded;
    if (round < 3 || round == 999) {
      SCOPED_TRACE(round);
      EXPECT_EQ(CountOpenDescriptors(), descriptors);
      EXPECT_EQ(CountInotifyWatches(), watches);
      EXPECT_EQ(gWatchesWhileLoaded, firstWatchesWhileLoaded);
      EXPECT_FALSE(Mapped(QXAA_TEST_HOST_PLATFORM_NAME)) << "the store was not unloaded";
    }
  }
}

}  // namespace
