/*
 * Loads an XML configuration that may be encrypted or plain, and passes the parsed document to a
 * reader callback supplied by the caller. LoadConfigFile drives it: GetDecryptBuffer obtains the
 * decrypted text through a library opened at run time, GetXMLConfigDecrypt parses that text, and
 * GetXMLConfigOrigin parses the file as it stands whenever either of those steps fails. The
 * profile supplies the tags, messages and return values, so one loader serves different
 * configurations. Its failure values must differ from 0, because 0 is what each step tests for as
 * success.
 */
#include "config/ConfigLoader.h"

#include <dlfcn.h>

#include <cstdio>
#include <new>
#include <string>

#include "diag/Log.h"
#include "diag/Timer.h"
#include "platform/DevicePath.h"
#include "safemem/Ownership.h"
#include "safemem/SafeMem.h"

namespace QXActAssessAlgo {

namespace {

// The decryption library, open for the lifetime of one GetDecryptBuffer call
// and closed exactly once, whichever way the call ends.
class DecryptLibrary {
 public:
  // RTLD_NOW resolves the library's undefined functions at once, so an unresolved one makes the
  // open fail here, where the plain file can still be tried, and not in the middle of a
  // decryption.
  DecryptLibrary()
      : mHandle(dlopen(platform::MapDevicePath(kDecryptLibraryPath).c_str(), RTLD_NOW)) {}
  ~DecryptLibrary() {
    if (mHandle != nullptr) dlclose(mHandle);
  }
  bool IsOpen() const { return mHandle != nullptr; }
  // Call it only after IsOpen: some platforms take a null handle as a request to search the
  // libraries already loaded. The returned function is usable only while this object lives.
  DecryptFileFunction Lookup() const {
    return reinterpret_cast<DecryptFileFunction>(dlsym(mHandle, kDecryptSymbol));
  }

  // A copy would hold the same handle and close it a second time.
  DecryptLibrary(const DecryptLibrary&) = delete;
  DecryptLibrary& operator=(const DecryptLibrary&) = delete;

 private:
  void* mHandle;
};

// The path as messages print it.
const char* PrintablePath(const char* path) { return path != nullptr ? path : "(null)"; }

// Releases a decrypted buffer. The text is wiped first: an encrypted
// configuration is encrypted to keep its text private, and freed memory is
// handed out again.
struct DecryptedBytesRelease {
  // Kept in the deleter because it is called with the pointer alone, and the wipe needs the size.
  uint32_t length;
  void operator()(unsigned char* bytes) const {
    safemem::WipeMemory(bytes, length);
    // Requires that the decryption function allocated the text with new[]. This runs after the
    // decryption library has been closed, since the buffer outlives GetDecryptBuffer.
    delete[] bytes;
  }
};

// Takes ownership of `bytes` into `holder`; false (with the bytes released)
// when the holder's bookkeeping cannot be allocated.
bool AdoptDecryptedBytes(unsigned char* bytes, uint32_t length, DecryptedBuffer& holder) {
  try {
    holder.reset(bytes, DecryptedBytesRelease{length});
  } catch (const std::bad_alloc&) {
    // Nothing is deleted here: when reset cannot allocate, it has already run the deleter on
    // `bytes`, and a second delete would free them twice.
    return false;
  }
  return true;
}

}  // namespace

// Returns 0 with `holder` and `length` set, refusalValue when the library declines the file, and
// failureValue for every other failure. `length` is written only on success.
int32_t GetDecryptBuffer(const ConfigLoaderProfile& profile, const char* path,
                         DecryptedBuffer& holder, uint32_t& length) {
  const char* tag = profile.loaderTag;
  DecryptLibrary library;
  if (!library.IsOpen()) {
    QXLOGW(tag, "GetDecryptBuffer", "dlopen failed: %s ", kDecryptLibraryName);
    return profile.failureValue;
  }
  const DecryptFileFunction decryptFile = library.Lookup();
  if (decryptFile == nullptr) {
    QXLOGW(tag, "GetDecryptBuffer", "dlsym failed: %s ", kDecryptSymbol);
    return profile.failureValue;
  }
  QXLOGI(tag, "GetDecryptBuffer", "GetrTesselInterface Sucess.");

  unsigned char* bytes = nullptr;
  uint32_t byteCount = 0;
  if (!decryptFile(kDecryptIdentifier, path, &bytes, &byteCount)) {
    QXLOGW(tag, "GetDecryptBuffer", "DecryptFile %s Failed!,", PrintablePath(path));
    return profile.refusalValue;
  }
  QXLOGI(tag, "GetDecryptBuffer", "Decrypt %s Sucess. Ptr:%p Size:%lu", PrintablePath(path),
         static_cast<void*>(bytes), static_cast<unsigned long>(byteCount));
  if (!AdoptDecryptedBytes(bytes, byteCount, holder)) {
    QXLOGW(tag, "GetDecryptBuffer", "DecryptFile %s Failed!,", PrintablePath(path));
    return profile.failureValue;
  }
  length = byteCount;
  return 0;
}

int32_t GetXMLConfigDecrypt(const ConfigLoaderProfile& profile, const ConfigDocumentReader& reader,
                            const unsigned char* buffer, uint32_t length) {
  const char* tag = profile.loaderTag;
  // A decryption that succeeds but yields no bytes ends here, which sends LoadConfigFile on to the
  // plain file.
  if (buffer == nullptr || length == 0) {
    QXLOGW(tag, "GetXMLConfigDecrypt",
           "GetXMLConfigDecrypt Fail. Please check Input. xmlBuffer:%p, bufferLen:%lu",
           static_cast<const void*>(buffer), static_cast<unsigned long>(length));
    return profile.failureValue;
  }
  tinyxml2::XMLDocument document;
  // The length is passed explicitly, so the decrypted text needs no terminating zero.
  const tinyxml2::XMLError error =
      document.Parse(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
  if (error != tinyxml2::XML_SUCCESS) {
    QXLOGW(tag, "GetXMLConfigDecrypt", "xml open failed! Error code %d", static_cast<int>(error));
    return profile.failureValue;
  }
  // Whatever code the reader returns, the caller sees only failureValue.
  if (reader(document) != 0) {
    QXLOGW(tag, "GetXMLConfigDecrypt", "GetXMLConfigDecrypt Fail.");
    return profile.failureValue;
  }
  return 0;
}

int32_t GetXMLConfigOrigin(const ConfigLoaderProfile& profile, const ConfigDocumentReader& reader,
                           const char* path) {
  const char* tag = profile.loaderTag;
  if (path == nullptr) {
    QXLOGE(tag, "GetXMLConfigOrigin", "xml path is null");
    return profile.failureValue;
  }
  tinyxml2::XMLDocument document;
  // Open for this parse and closed whichever way it ends: the parser's own
  // path-taking load leaves the file open when its buffer cannot be allocated.
  const safemem::UniqueFile file(platform::OpenDeviceFile(path, "rb"));
  // A file that could not be opened is given the parser's not-found code, whatever the cause, so
  // that one branch below reports both open and parse failures.
  const tinyxml2::XMLError error =
      file.get() != nullptr ? document.LoadFile(file.get()) : tinyxml2::XML_ERROR_FILE_NOT_FOUND;
  if (error != tinyxml2::XML_SUCCESS) {
    if (profile.openFailureReport == ConfigLoaderProfile::kReportPathAndErrorCode) {
      QXLOGE(tag, "GetXMLConfigOrigin", "xml open %s failed! Error code %d", path,
             static_cast<int>(error));
    } else {
      QXLOGE(tag, "GetXMLConfigOrigin", "load config file %s fail!", path);
    }
    return profile.failureValue;
  }
  if (reader(document) != 0) {
    QXLOGE(tag, "GetXMLConfigOrigin", "GetXMLConfig Fail.");
    return profile.failureValue;
  }
  return 0;
}

// The reader may run twice on one load: if it rejects the decrypted document after storing some
// values, it runs again on the plain one, and values that the second run does not overwrite remain
// from the first.
int32_t LoadConfigFile(const ConfigLoaderProfile& profile, const char* path,
                       const ConfigDocumentReader& reader) {
  const char* tag = profile.callerTag;
  const char* function = profile.callerFunction;
  diag::TimedSection section(tag, profile.sectionName);
  // Released when the load ends, on every path, after the document is gone.
  DecryptedBuffer decrypted;
  uint32_t length = 0;
  // Both failureValue and refusalValue lead to the plain file; the difference between them goes no
  // further than this test.
  if (GetDecryptBuffer(profile, path, decrypted, length) != 0) {
    QXLOGW(tag, function, "GetDecryptBuffer Fail! Load noEncypt xml");
    if (GetXMLConfigOrigin(profile, reader, path) != 0) {
      QXLOGE(tag, function, "Load xml error!");
      return profile.failureValue;
    }
  } else if (GetXMLConfigDecrypt(profile, reader, decrypted.get(), length) != 0) {
    QXLOGW(tag, function, "GetXMLConfigDecrypt Fail! Load noEncypt xml");
    if (GetXMLConfigOrigin(profile, reader, path) != 0) {
      QXLOGE(tag, function, "%s", profile.plainFailedAfterDecryptParse);
      return profile.failureValue;
    }
  }
  // Reached only when one of the two documents was read in full; the failing returns above leave
  // the section without this mark.
  section.Succeed();
  QXLOGI(tag, function, "%s", profile.loadSucceeded);
  return 0;
}

}  // namespace QXActAssessAlgo
