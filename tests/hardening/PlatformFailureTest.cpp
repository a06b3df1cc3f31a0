// Every platform call the library makes, failing: each NN adapter operation
// (host.nnadapter.fail) during Init, during a frame and during Deinit; the
// decryption library absent, without its entry point, refusing, and given a
// tampered file; the model and text-features files missing, unreadable,
// empty, truncated or a directory; the dump directory missing or not
// writable. Each case gives the result codes and messages of that failure,
// does not crash, gives back what it took (HeapCounter.h in a plain build,
// the leak check under AddressSanitizer) and leaves the library usable.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "HeapCounter.h"
#include "LibraryCase.h"
#include "Replay.h"
#include "formats/Qxe1Format.h"

namespace {

using hardening::CallerFrame;
using hardening::Child;
using hardening::ErrorLines;
using hardening::HasLine;
using hardening::InitLibrary;
using hardening::kError;
using hardening::kInitFailed;
using hardening::LibrarySysroot;

constexpr int32_t kFrameSize = 128;
constexpr const char* kDetectionConfig = replay::kDetectionConfigPath;
constexpr const char* kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* kDecryptLibrary = "/vendor/lib64/libTessel.so";

// One frame through the handle: the engine runs on the whole frame.
int32_t ProcessFrame(Child& c, void* handle, uint64_t timeStamp) {
  std::vector<uint8_t> pixels;
  replay::FillGreyNv12(200, kFrameSize, kFrameSize, &pixels);
  CallerFrame frame(pixels.data(), kFrameSize, kFrameSize,
                    replay::Box{0, 0, kFrameSize, kFrameSize, 2}, timeStamp);
  return c.api.process(handle, &frame.params, sizeof(frame.params));
}

// Blocks alive now, after the loader's last dlopen failure text is released.
long LiveBlocks() {
  // The first call hands out the pending error text, which stays allocated until the next call;
  // the second one lets it go. Without the pair, a case in which a dlopen fails would seem to
  // leave a block behind.
  dlerror();
  dlerror();
  return heapcount::Live();
}

// A clean Init, frame and Deinit, so that what lives as long as the process
// (the log printer, the switches) exists before a case counts its blocks.
void WarmUp(Child& c) {
  void* handle = nullptr;
  // Cases arranged to make Init fail pass through here too, so a failure just ends the warm-up and
  // is left for the case itself to check.
  if (InitLibrary(c, &handle) != 0) return;
  ProcessFrame(c, handle, 1);
  c.api.deinit(&handle);
}

// To be called after Deinit, with `before` taken from LiveBlocks after WarmUp. Any difference
// fails, a negative one included, which would mean that something older was released. Under a
// sanitizer nothing is compared, as the count would miss malloc's blocks.
void CheckNoBlocksLeft(Child& c, long before) {
  if (!heapcount::CountsMalloc() || !c.leakCheck) return;
  const long left = LiveBlocks() - before;
  c.checks.That(left == 0, std::to_string(left) + " blocks left behind", __LINE__);
}

// ---------------------------------------------------------------------------
// NN adapter operations

enum class Phase { kInit, kFrame, kDeinit };

// The text becomes part of a test name, where GoogleTest accepts letters, digits and underscores;
// the "?" is for a value outside the enum.
const char* PhaseName(Phase phase) {
  switch (phase) {
    case Phase::kInit:
      return "Init";
    case Phase::kFrame:
      return "Frame";
    case Phase::kDeinit:
      return "Deinit";
  }
  return "?";
}

// One operation made to fail in one phase, with what that phase must then give. An rc of 0 with a
// null message asks for a phase that succeeds as usual.
struct AdapterCase {
  const char* operation;
  Phase phase;
  int32_t rc;           // of the phase's entry point
  const char* message;  // among the phase's lines, or null
  // Set where a failed destroy leaves memory with the adapter, so that the block count is not
  // compared.
  bool adapterKeepsMemory;
};

void PrintTo(const AdapterCase& k, std::ostream* out) {
  *out << k.operation << " failing during " << PhaseName(k.phase);
}

const char* kOperations[] = {"NNModelManagerCreateWithConfig", "NNTensorBufferCreateWithConfig",
                             "NNModelLoadFromBuffer",          "NNSendRequestCmd",
                             "NNTensorBufferGetData",          "NNModelRun",
                             "NNTensorBufferDestroy",          "NNModelUnload",
                             "NNModelManagerDestroy"};

// What each operation's failure does in each phase; an operation a phase
// does not call changes nothing in it.
AdapterCase Expected(const char* operation, Phase phase) {
  // A std::string, because == between two const char* would compare addresses.
  const std::string op = operation;
  // Starts as a case where nothing goes wrong, and the branches below change what differs.
  // NNSendRequestCmd has no branch, so its three cases expect success; NNModelRun expects kError
  // in the frame and success in the other two phases.
  AdapterCase k{operation, phase, 0, nullptr, false};
  if (phase == Phase::kInit) {
    if (op == "NNModelManagerCreateWithConfig") {
      k.rc = kInitFailed;
      k.message = "HandleCreate modelManager create fail!";
    } else if (op == "NNTensorBufferCreateWithConfig") {
      k.rc = kInitFailed;
      k.message = "HandleCreate NNTensorBufferDesc_create failed! [(nil), (nil)]";
    } else if (op == "NNModelLoadFromBuffer") {
      k.rc = kInitFailed;
      k.message = "HandleCreate NNModelLoadFromBuffer error! nc = -100";
    }
  } else if (phase == Phase::kFrame) {
    if (op == "NNTensorBufferGetData") {
      k.rc = kError;
      k.message = "AlgoProcess ipuInputData is nullptr!";
    } else if (op == "NNModelRun") {
      k.rc = kError;
      k.message = "IpuProcessRun runModel Fail! ret=-100";
    }
  } else {
    if (op == "NNModelUnload") {
      // rc stays 0: a failed unload is reported in the log while Deinit still succeeds.
      k.message = "FreeAlgoHandle  Model Unload failed! NNErrorCode=-100";
    } else if (op == "NNTensorBufferDestroy" || op == "NNModelManagerDestroy") {
      k.adapterKeepsMemory = true;
    }
  }
  return k;
}

// Pairs each of the 9 operations with each of the 3 phases, 27 cases, including the pairs where
// the phase is expected not to notice.
std::vector<AdapterCase> AdapterCases() {
  std::vector<AdapterCase> cases;
  for (Phase phase : {Phase::kInit, Phase::kFrame, Phase::kDeinit}) {
    for (const char* operation : kOperations) cases.push_back(Expected(operation, phase));
  }
  return cases;
}

class AdapterFailureTest : public ::testing::TestWithParam<AdapterCase> {};

// The operation fails during one phase only; the phase gives its code and
// message, and the handle goes on: a frame after a failed one works, an Init
// after a failed one works.
TEST_P(AdapterFailureTest, ThePhaseFailsAloneAndTheLibraryGoesOn) {
  // One handle goes through Init, a frame and Deinit, with the failing property set around the
  // tested phase alone. The other phases are checked for plain success, so an effect that spreads
  // from one phase into another shows up.
  const AdapterCase k = GetParam();
  LibrarySysroot sysroot;
  std::string error;
  ASSERT_TRUE(sysroot.Write(&error)) << error;
  const std::string failing = std::string("host.nnadapter.fail=") + k.operation + "\n";

  sysroot.Run("", [&](Child& c) {
    WarmUp(c);
    c.leakCheck = !k.adapterKeepsMemory;
    const long before = LiveBlocks();
    // Called to discard: the lines logged by the warm-up are taken here, so that the next call
    // returns those of the phase and a message found there belongs to it.
    c.NewLogLines();
    void* handle = nullptr;
    if (k.phase == Phase::kInit) c.SetProperties(failing);
    const int32_t initRc = InitLibrary(c, &handle);
    // Cleared straight after the call, so that the checks and a second Init run without the
    // failure.
    c.SetProperties("");
    if (k.phase == Phase::kInit) {
      const std::vector<std::string> lines = c.NewLogLines();
      CHECK_EQ(c.checks, initRc, k.rc);
      if (k.message != nullptr) {
        c.checks.That(HasLine(lines, k.message),
                      std::string("no \"") + k.message + "\"; the errors:" + ErrorLines(lines),
                      __LINE__);
      }
      // A failed Init must leave no handle. The second Init runs with the property cleared and its
      // handle carries on below, so these cases go through a frame and a Deinit as well.
      if (initRc != 0) {
        CHECK_THAT(c.checks, handle == nullptr);
        CHECK_EQ(c.checks, InitLibrary(c, &handle), 0);
      }
    } else {
      CHECK_EQ(c.checks, initRc, 0);
    }
    if (handle == nullptr) return;

    c.NewLogLines();
    if (k.phase == Phase::kFrame) c.SetProperties(failing);
    const int32_t frameRc = ProcessFrame(c, handle, 2);
    c.SetProperties("");
    if (k.phase == Phase::kFrame) {
      const std::vector<std::string> lines = c.NewLogLines();
      CHECK_EQ(c.checks, frameRc, k.rc);
      if (k.message != nullptr) {
        c.checks.That(HasLine(lines, k.message),
                      std::string("no \"") + k.message + "\"; the errors:" + ErrorLines(lines),
                      __LINE__);
      }
      // The failure must not stick to the handle: with the property cleared, the same handle
      // processes a frame again.
      c.checks.Equal(ProcessFrame(c, handle, 3), 0, "the next frame", __LINE__);
    } else {
      CHECK_EQ(c.checks, frameRc, 0);
    }

    c.NewLogLines();
    if (k.phase == Phase::kDeinit) c.SetProperties(failing);
    const int32_t deinitRc = c.api.deinit(&handle);
    c.SetProperties("");
    // Expected in every case, also when an unload or a destroy fails: Deinit reports success and
    // clears the caller's handle.
    CHECK_EQ(c.checks, deinitRc, 0);
    CHECK_THAT(c.checks, handle == nullptr);
    if (k.phase == Phase::kDeinit && k.message != nullptr) {
      const std::vector<std::string> lines = c.NewLogLines();
      c.checks.That(HasLine(lines, k.message),
                    std::string("no \"") + k.message + "\"; the errors:" + ErrorLines(lines),
                    __LINE__);
    }
    CheckNoBlocksLeft(c, before);
  });
}

// Names come out as NNModelRun_DuringFrame, so a single pair can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Operations, AdapterFailureTest, ::testing::ValuesIn(AdapterCases()),
                         [](const ::testing::TestParamInfo<AdapterCase>& info) {
                           return std::string(info.param.operation) + "_During" +
                                  PhaseName(info.param.phase);
                         });

// ---------------------------------------------------------------------------
// The decryption library, the model and text-features files

struct FileCase {
  const char* name;
  // Changes the sysroot before the child starts; may add properties.
  std::function<void(LibrarySysroot&, std::string& properties)> arrange;
  // For the cases that work by file mode: root would open a file of mode 000 all the same.
  bool dropFileAccessOverride;
  int32_t initRc;
  std::vector<const char*> messages;  // each among Init's lines
  bool wipedDecryptedText;            // an encrypted configuration loaded
};

void PrintTo(const FileCase& k, std::ostream* out) { *out << k.name; }

std::string ModelPath() { return std::string(qxnn::kDefaultModelDir) + qxnn::kDefaultModelName; }

// Keeps the beginning of the file and rounds the length down: 0.5 of 101 bytes leaves 50.
void Truncate(const std::string& path, double fraction) {
  std::vector<unsigned char> bytes = testsupport::ReadBinaryFile(path);
  bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * fraction));
  testsupport::WriteBinaryFile(path, bytes);
}

void ReplaceWithDirectory(const std::string& path) {
  // The file has to go first, as a directory cannot be made under a name that is taken.
  std::remove(path.c_str());
  testsupport::MakeDirectories(path);
}

void InstallDecryptLibrary(LibrarySysroot& s, const char* library) {
  const std::string target = s.HostPath(kDecryptLibrary);
  testsupport::MakeDirectories(target.substr(0, target.rfind('/')));
  testsupport::WriteBinaryFile(target, testsupport::ReadBinaryFile(library));
}

// The length of the detection configuration's text when it was encrypted.
size_t gDetectionTextLength = 0;

// Encrypts a configuration file in place.
void Encrypt(LibrarySysroot& s, const std::string& devicePath) {
  const std::string plain = s.HostPath(devicePath);
  // Read before the rename below puts the encrypted file in its place. This length is what
  // FileFailureTest later watches for in the heap, so encrypting the other configuration leaves it
  // alone.
  if (devicePath == kDetectionConfig) {
    gDetectionTextLength = testsupport::ReadBinaryFile(plain).size();
  }
  std::string error;
  // Encrypts into a neighbouring file and then renames it over the plain one, so the source is not
  // overwritten while it is being read.
  ASSERT_TRUE(qxe1::EncryptFile(kKey, "QxActionAssessment", plain, plain + ".qxe1", error))
      << error;
  ASSERT_EQ(std::rename((plain + ".qxe1").c_str(), plain.c_str()), 0);
}

// An absent, incomplete or refusing decryption library still gives 0, because the configuration on
// disk is plain text and is loaded as such. The model and text-features cases spoil one file each
// and expect kInitFailed, with a message telling how far Init came.
const FileCase kFileCases[] = {
    {"DecryptLibraryAbsent",
     [](LibrarySysroot&, std::string&) {},
     false,
     0,
     {"dlopen failed: libTessel.so", "GetDecryptBuffer Fail! Load noEncypt xml"},
     false},
    {"DecryptLibraryWithoutItsSymbol",
     [](LibrarySysroot& s, std::string&) {
       InstallDecryptLibrary(s, QXAA_TEST_NOSYMBOL_TESSEL_LIBRARY);
     },
     false,
     0,
     {"dlsym failed: DecryptFile", "GetDecryptBuffer Fail! Load noEncypt xml"},
     false},
    {"DecryptLibraryRefusing",
     [](LibrarySysroot& s, std::string&) { InstallDecryptLibrary(s, QXAA_TEST_TESSEL_LIBRARY); },
     false,
     0,
     {"GetrTesselInterface Sucess.",
      "DecryptFile /odm/etc/camera/semanticEngine/qxactionassessment/default_config.xml Failed!,",
      "Load default xml success!"},
     false},
    {"EncryptedConfigurations",
     [](LibrarySysroot& s, std::string& properties) {
       InstallDecryptLibrary(s, QXAA_TEST_TESSEL_LIBRARY);
       Encrypt(s, kDetectionConfig);
       Encrypt(s, qxnn::kEngineConfigPath);
       // Tells the child's decryption library, through a property, the key that Encrypt used.
       properties += std::string("host.tessel.key=") + kKey + "\n";
     },
     false,
     0,
     {"Decrypt /odm/etc/camera/semanticEngine/qxactionassessment/default_config.xml Sucess.",
      "Load default xml success!", "Load xml success!"},
     true},
    {"EncryptedConfigurationTampered",
     [](LibrarySysroot& s, std::string& properties) {
       InstallDecryptLibrary(s, QXAA_TEST_TESSEL_LIBRARY);
       Encrypt(s, kDetectionConfig);
       std::vector<unsigned char> bytes = testsupport::ReadBinaryFile(s.HostPath(kDetectionConfig));
       // Flips one bit in the middle and keeps the length, so the file differs from the valid one
       // in content alone. Falling back to plain text does not help here, since the content is
       // still encrypted.
       bytes[bytes.size() / 2] ^= 0x01;
       testsupport::WriteBinaryFile(s.HostPath(kDetectionConfig), bytes);
       properties += std::string("host.tessel.key=") + kKey + "\n";
     },
     false,
     kInitFailed,
     {"DecryptFile /odm/etc/camera/semanticEngine/qxactionassessment/default_config.xml Failed!,",
      "Load xml error!", "algo Init failed! ret = RC_Error"},
     false},
    {"ModelMissing",
     [](LibrarySysroot& s, std::string&) { std::remove(s.HostPath(ModelPath()).c_str()); },
     false,
     kInitFailed,
     {"fopen failed!", "HandleCreate error"},
     false},
    {"ModelUnreadable",
     [](LibrarySysroot& s, std::string&) { chmod(s.HostPath(ModelPath()).c_str(), 0); },
     true,
     kInitFailed,
     {"fopen failed!", "HandleCreate error"},
     false},
    {"ModelEmpty",
     [](LibrarySysroot& s, std::string&) {
       // The file opens, so the failure moves from fopen to the model load. The causes have their
       // own codes: -1 for an empty model, -2 for a halved one and -100 for a failure forced by
       // host.nnadapter.fail.
       testsupport::WriteBinaryFile(s.HostPath(ModelPath()), {});
     },
     false,
     kInitFailed,
     {"HandleCreate NNModelLoadFromBuffer error! nc = -1"},
     false},
    {"ModelTruncated",
     [](LibrarySysroot& s, std::string&) { Truncate(s.HostPath(ModelPath()), 0.5); },
     false,
     kInitFailed,
     {"HandleCreate NNModelLoadFromBuffer error! nc = -2"},
     false},
    {"ModelIsADirectory",
     [](LibrarySysroot& s, std::string&) { ReplaceWithDirectory(s.HostPath(ModelPath())); },
     false,
     kInitFailed,
     {"HandleCreate error"},
     false},
    {"TextFeaturesMissing",
     [](LibrarySysroot& s, std::string&) {
       std::remove(s.HostPath(qxnn::kDefaultTextFeatPath).c_str());
     },
     false,
     kInitFailed,
     {"text features file reading error !"},
     false},
    {"TextFeaturesUnreadable",
     [](LibrarySysroot& s, std::string&) {
       chmod(s.HostPath(qxnn::kDefaultTextFeatPath).c_str(), 0);
     },
     true,
     kInitFailed,
     {"text features file reading error !"},
     false},
    {"TextFeaturesEmpty",
     [](LibrarySysroot& s, std::string&) {
       // The message states how many values were read: 0 here, and 1536 of 3072 when half of the
       // file is cut off.
       testsupport::WriteBinaryFile(s.HostPath(qxnn::kDefaultTextFeatPath), {});
     },
     false,
     kInitFailed,
     {"holds 0 of 3072 values!"},
     false},
    {"TextFeaturesTruncated",
     [](LibrarySysroot& s, std::string&) { Truncate(s.HostPath(qxnn::kDefaultTextFeatPath), 0.5); },
     false,
     kInitFailed,
     {"holds 1536 of 3072 values!"},
     false},
    {"TextFeaturesIsADirectory",
     [](LibrarySysroot& s, std::string&) {
       ReplaceWithDirectory(s.HostPath(qxnn::kDefaultTextFeatPath));
     },
     false,
     kInitFailed,
     {"text features file reading error !"},
     false},
};

class FileFailureTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileFailureTest, InitGivesTheFailureAndTakesNothing) {
  const FileCase& k = GetParam();
  LibrarySysroot sysroot;
  std::string error;
  ASSERT_TRUE(sysroot.Write(&error)) << error;
  std::string properties;
  // Runs in the parent ahead of the fork, so the child inherits both the changed files and
  // gDetectionTextLength.
  k.arrange(sysroot, properties);

  sysroot.Run(properties, [&](Child& c) {
    // Comes before WarmUp, whose Init already opens the files.
    if (k.dropFileAccessOverride) {
      c.checks.That(hardening::DropFileAccessOverride(), "cannot drop the file capabilities",
                    __LINE__);
    }
    WarmUp(c);
    const long before = LiveBlocks();
    // Starts after WarmUp, so that buffers released by the warm-up's own Init do not enter the
    // counts.
    if (k.wipedDecryptedText) heapcount::WatchBlocksOfSize(gDetectionTextLength);
    c.NewLogLines();
    void* handle = nullptr;
    const int32_t rc = InitLibrary(c, &handle);
    CHECK_EQ(c.checks, rc, k.initRc);
    {
      const std::vector<std::string> lines = c.NewLogLines();
      for (const char* message : k.messages) {
        c.checks.That(HasLine(lines, message),
                      std::string("no \"") + message + "\"; the errors:" + ErrorLines(lines),
                      __LINE__);
      }
    }
    // Follows the code actually returned, not the expected one, so an Init that succeeds by
    // surprise still gets its Deinit.
    if (rc == 0) {
      c.checks.Equal(ProcessFrame(c, handle, 2), 0, "a frame", __LINE__);
      CHECK_EQ(c.checks, c.api.deinit(&handle), 0);
    } else {
      CHECK_THAT(c.checks, handle == nullptr);
    }
    if (k.wipedDecryptedText) {
      // Stops first, so that blocks freed by the checks below do not enter the counts, which stay
      // readable.
      heapcount::WatchBlocksOfSize(0);
      // Without this check the comparison after it would pass as 0 == 0 when no block was seen.
      c.checks.That(heapcount::WatchedFreed() > 0, "no decrypted buffer was seen released",
                    __LINE__);
      c.checks.Equal(heapcount::WatchedFreedWiped(), heapcount::WatchedFreed(),
                     "decrypted buffers wiped before their release", __LINE__);
    }
    CheckNoBlocksLeft(c, before);
  });
}

INSTANTIATE_TEST_SUITE_P(Files, FileFailureTest, ::testing::ValuesIn(kFileCases),
                         [](const ::testing::TestParamInfo<FileCase>& info) {
                           return info.param.name;
                         });

// ---------------------------------------------------------------------------
// The dump directory

struct DumpCase {
  const char* name;
  std::function<void(LibrarySysroot&)> arrange;
  const char* reason;  // the system's text for the open's error
};

void PrintTo(const DumpCase& k, std::ostream* out) { *out << k.name; }

class DumpDirectoryTest : public ::testing::TestWithParam<DumpCase> {};

// Dumps that cannot be written are warnings: the frames work, each failed
// dump names its file and the system's reason, and no file is left.
TEST_P(DumpDirectoryTest, FramesWorkAndEachDumpSaysWhy) {
  const DumpCase& k = GetParam();
  LibrarySysroot sysroot;
  std::string error;
  ASSERT_TRUE(sysroot.Write(&error)) << error;
  k.arrange(sysroot);

  sysroot.Run("vendor.camera.pxm.actionassess.dumpfile.enable=1\n", [&](Child& c) {
    // Both cases drop the rights, though only NotWritable depends on it: root could write into a
    // directory of mode 555.
    c.checks.That(hardening::DropFileAccessOverride(), "cannot drop the file capabilities",
                  __LINE__);
    WarmUp(c);
    const long before = LiveBlocks();
    // WarmUp ran with dumps enabled too, so its warnings are taken out of the way; the ones found
    // below come from this handle's calls.
    c.NewLogLines();
    void* handle = nullptr;
    CHECK_EQ(c.checks, InitLibrary(c, &handle), 0);
    if (handle == nullptr) return;
    for (uint64_t frame = 2; frame < 5; ++frame) {
      c.checks.Equal(ProcessFrame(c, handle, frame), 0, "a frame", __LINE__);
    }
    CHECK_EQ(c.checks, c.api.deinit(&handle), 0);
    {
      const std::vector<std::string> lines = c.NewLogLines();
      // The path in the message is the device's, not the host's. NotWritable looks for "open
      // file[/data/vendor/camera/img/actionassess/inImage.yuv] Error:Permission denied!".
      const std::string openFailed = std::string("open file[") + hardening::kDumpDirectory +
                                     "inImage.yuv] Error:" + k.reason + "!";
      c.checks.That(HasLine(lines, openFailed), "no \"" + openFailed + "\"", __LINE__);
      c.checks.That(HasLine(lines, "WriteFile Failed!"), "no WriteFile warning", __LINE__);
      c.checks.That(HasLine(lines, "SaveBmpFile failed!"), "no SaveBmpFile warning", __LINE__);
    }
    CheckNoBlocksLeft(c, before);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Dumps, DumpDirectoryTest,
    ::testing::Values(DumpCase{"Missing",
                               [](LibrarySysroot& s) {
                                 // rmdir removes empty directories only, which this one still is
                                 // before the child starts.
                                 rmdir(s.HostPath(hardening::kDumpDirectory).c_str());
                               },
                               "No such file or directory"},
                      DumpCase{"NotWritable",
                               [](LibrarySysroot& s) {
                                 // The directory can still be listed and entered but takes no new
                                 // file, so creating the dump is what fails.
                                 chmod(s.HostPath(hardening::kDumpDirectory).c_str(), 0555);
                               },
                               "Permission denied"}),
    [](const ::testing::TestParamInfo<DumpCase>& info) { return info.param.name; });

}  // namespace
