/*
 * Finds out whether the library would start with the device files at hand, and explains why not.
 * CheckDeviceFiles first runs the library's own loaders, then examines each configuration again:
 * ObtainText gets the XML, ParseText and CheckRoot open it, and the document checks report
 * problems by line. If the loader accepted a file, its loaded values are checked as well, and for
 * the engine also the model and the text features. Findings pass through a FileReport per file
 * into one shared list, which is sorted at the end. The loaders and file helpers report through
 * errno and a log file, so the order of calls matters.
 */
#include "DeviceCheck.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "config/ConfigKeys.h"
#include "config/ConfigLoader.h"
#include "config/XmlConfig.h"
#include "formats/QxnnModel.h"
#include "platform/DevicePath.h"
#include "platform/SystemProperties.h"
#include "safemem/SafeMem.h"
#include "toolcommon/FileIO.h"

namespace devicecheck {

namespace QX = QXActAssessAlgo;

namespace {

constexpr const char* kKeyProperty = "host.tessel.key";
// The engine's image buffers hold a 640 x 480 picture at most.
constexpr long kMaxInputPixels = 640 * 480;
// One category's feature length. The model output needs at least this many values, and the
// text-features file holds kCategoryNum rows of them.
constexpr int kFeatureDim = 512;
constexpr int kCategoryNum = 6;
constexpr const char* kEngineOutputName = "output";

// Points QXAA_LOG_FILE at another file for the object's lifetime, so the
// readers' messages do not mix with the library's own log.
class LogRedirect {
 public:
  explicit LogRedirect(const std::string& path) {
    const char* old = std::getenv("QXAA_LOG_FILE");
    mHadOld = old != nullptr;
    // Copied before setenv, because replacing the variable may invalidate the pointer getenv
    // returned.
    if (mHadOld) mOld = old;
    setenv("QXAA_LOG_FILE", path.empty() ? "/dev/null" : path.c_str(), 1);
  }
  ~LogRedirect() {
    if (mHadOld) {
      // A variable that was unset before is removed again, not left empty, so later code sees the
      // same state as before the redirect.
      setenv("QXAA_LOG_FILE", mOld.c_str(), 1);
    } else {
      unsetenv("QXAA_LOG_FILE");
    }
  }
  // A copy would restore the variable twice, the second time possibly over a newer value.
  LogRedirect(const LogRedirect&) = delete;
  LogRedirect& operator=(const LogRedirect&) = delete;

 private:
  std::string mOld;
  bool mHadOld = false;
};

std::string HostPath(const std::string& devicePath) {
  return platform::MapDevicePath(devicePath.c_str());
}

// Why a read failed, from the errno the reader left, without the path (the
// finding names the file).
std::string ReadFailure(int cause, size_t bound) {
  switch (cause) {
    case EINVAL:
      return "not a regular file";
    case EFBIG:
      return "larger than the " + std::to_string(bound) + " bytes the library reads";
    default:
      return std::strerror(cause);
  }
}

// Whether the file can be read at all (the first bytes, for its magic).
bool ReadHead(const std::string& path, size_t bytes, std::string* head) {
  std::string ignored;
  return toolcommon::ReadFilePart(path, 0, bytes, head, &ignored);
}

std::string Quoted(const char* text) { return "\"" + std::string(text ? text : "") + "\""; }

// Gives the start tag as shown in findings, with the Value attribute as the one attribute
// included, for example <input Value="image">.
std::string ElementName(const tinyxml2::XMLElement& element) {
  const char* value = element.Attribute("Value");
  std::string name = std::string("<") + element.Name();
  if (value != nullptr) name += std::string(" Value=\"") + value + "\"";
  return name + ">";
}

std::string FloatText(float value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
  return text;
}

// Collects the findings of one file.
class FileReport {
 public:
  FileReport(std::vector<Finding>* findings, std::string file)
      : mFindings(findings), mFile(std::move(file)) {}
  void Error(int line, const std::string& element, const std::string& message) {
    Add(Severity::kError, line, element, message);
  }
  void Warning(int line, const std::string& element, const std::string& message) {
    Add(Severity::kWarning, line, element, message);
  }
  void Error(const tinyxml2::XMLElement& at, const std::string& message) {
    Error(at.GetLineNum(), ElementName(at), message);
  }
  void Warning(const tinyxml2::XMLElement& at, const std::string& message) {
    Warning(at.GetLineNum(), ElementName(at), message);
  }
  bool HasErrors() const { return mErrors > 0; }
  const std::string& File() const { return mFile; }

 private:
  void Add(Severity severity, int line, const std::string& element, const std::string& message) {
    Finding finding;
    finding.severity = severity;
    finding.file = mFile;
    finding.line = line;
    finding.element = element;
    finding.message = message;
    mFindings->push_back(finding);
    if (severity == Severity::kError) ++mErrors;
  }

  std::vector<Finding>* mFindings;
  std::string mFile;
  int mErrors = 0;
};

// The XML text the library would parse: the decrypted text when the
// decryption library hands one over, else the file itself.
struct ConfigText {
  bool present = false;
  bool encrypted = false;  // QXE1 magic, or handed over by the decryption library
  bool usable = false;     // `text` is what the library parses
  std::string text;
};

// Gets the text in the order the library would: the file must be readable, then the decryption
// library is asked, and the raw bytes come last. `present` without `usable` means an encrypted
// file that could not be decrypted; it is reported here and the caller must not parse it.
ConfigText ObtainText(const std::string& devicePath, FileReport& report) {
  ConfigText result;
  std::string bytes;
  std::string why;
  if (!toolcommon::ReadFileBounded(report.File(), toolcommon::kMaxConfigFileBytes, &bytes, &why)) {
    // Saved at once, as the calls that build the message may overwrite errno.
    const int cause = errno;
    report.Error(0, "",
                 cause == ENOENT || cause == EACCES
                     ? "missing: cannot read " + report.File() + " (" + std::strerror(cause) +
                           "); Init fails"
                     : "cannot read: " + ReadFailure(cause, toolcommon::kMaxConfigFileBytes) +
                           "; Init fails");
    return result;
  }
  result.present = true;
  QX::ConfigLoaderProfile profile;
  profile.loaderTag = "qxaa-check";
  QX::DecryptedBuffer holder;
  uint32_t length = 0;
  // Success needs both a zero return and a buffer. Anything else falls through to the file's own
  // bytes.
  if (QX::GetDecryptBuffer(profile, devicePath.c_str(), holder, length) == 0 && holder) {
    result.encrypted = true;
    result.usable = true;
    result.text.assign(reinterpret_cast<const char*>(holder.get()), length);
    return result;
  }
  // Decryption has failed by now. The causes are tried from the outside in: library absent, key
  // property unset, key malformed, and last a key that has the right form but does not fit.
  if (bytes.compare(0, 4, "QXE1") == 0) {
    result.encrypted = true;
    const std::string library = HostPath(QX::kDecryptLibraryPath);
    std::string why;
    std::string ignored;
    if (!ReadHead(library, 0, &ignored)) {
      why = "the decryption library " + std::string(QX::kDecryptLibraryPath) +
            " is not in the sysroot";
    } else {
      char key[platform::kPropertyValueMax] = {};
      const int length = __system_property_get(kKeyProperty, key);
      // strspn counts the leading characters that are hexadecimal digits, so 64 of them in a value
      // of length 64 means that no other character occurs.
      const bool hex = length == 64 && std::strspn(key, "0123456789abcdefABCDEF") == 64;
      if (length == 0) {
        why = "no key is configured (the property " + std::string(kKeyProperty) + " is not set)";
      } else if (!hex) {
        why =
            "the property " + std::string(kKeyProperty) + " is not a key of 64 hexadecimal digits";
      } else {
        why = "it does not decrypt with the configured key (property " + std::string(kKeyProperty) +
              "): a wrong key, a damaged file, or one encrypted for another identifier than \"" +
              QX::kDecryptIdentifier + "\"";
      }
    }
    report.Error(0, "",
                 "an encrypted (QXE1) file, but " + why +
                     "; the library then parses it as plain XML, which fails, and Init fails");
    return result;
  }
  result.usable = true;
  result.text = bytes;
  return result;
}

// Parses `text`; a document that is not well formed is reported with the
// parser's error name and line.
bool ParseText(const ConfigText& text, tinyxml2::XMLDocument* document, FileReport& report) {
  const tinyxml2::XMLError error = document->Parse(text.text.data(), text.text.size());
  if (error == tinyxml2::XML_SUCCESS) return true;
  // The parser's text repeats the name and the line; keep what follows them.
  std::string detail = document->ErrorStr() ? document->ErrorStr() : "";
  // tinyxml2 puts its own detail after the line number: a text ending in "Line number=3:
  // XMLElement name=a" leaves "XMLElement name=a". If either marker is absent, the detail is empty
  // and is left out of the message.
  const size_t lineNumber = detail.find("Line number=");
  const size_t colon = lineNumber == std::string::npos ? lineNumber : detail.find(": ", lineNumber);
  detail = colon == std::string::npos ? std::string() : detail.substr(colon + 2);
  report.Error(document->ErrorLineNum(), "",
               std::string("not well-formed XML: ") + document->ErrorName() +
                   (detail.empty() ? "" : " (" + detail + ")") + "; Init fails");
  return false;
}

// Returns the root element, or null after reporting why there is none to check. The pointer
// belongs to `document`, which must outlive its use.
const tinyxml2::XMLElement* CheckRoot(const tinyxml2::XMLDocument& document, FileReport& report) {
  const tinyxml2::XMLElement* first = document.FirstChildElement();
  if (first == nullptr) {
    report.Error(1, "", "no root element; Init fails");
    return nullptr;
  }
  if (std::strcmp(first->Name(), QX::kConfigRootName) != 0) {
    report.Error(*first, std::string("the root element must be <") + QX::kConfigRootName +
                             "> (exact case); Init fails");
    return nullptr;
  }
  return first;
}

// Reports repeated and unknown children of `parent`.
void CheckChildren(const tinyxml2::XMLElement& parent, const std::set<std::string>& known,
                   FileReport& report) {
  // Holds the line of the first occurrence for each known name, so that each later repeat can
  // point back to it. Unknown elements never enter the map and are reported as unknown each time.
  std::map<std::string, int> firstLine;
  for (const tinyxml2::XMLElement* child = parent.FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    const std::string name = child->Name();
    if (known.count(name) == 0) {
      report.Warning(*child, "not an element the library reads; it is ignored");
      continue;
    }
    const auto seen = firstLine.find(name);
    if (seen != firstLine.end()) {
      report.Warning(*child, "repeated; the library reads only the first one, on line " +
                                 std::to_string(seen->second));
    } else {
      firstLine[name] = child->GetLineNum();
    }
  }
}

// The names of the optional elements of `keys` that sit in `parent`.
std::set<std::string> KeysIn(const QX::ConfigKeyTable& keys, const char* parent) {
  std::set<std::string> names;
  for (const QX::ConfigKeyInfo& key : keys) {
    if (std::strcmp(key.parent, parent) == 0) names.insert(key.element);
  }
  return names;
}

// Every optional element of `keys` that is missing, with the default the
// library takes and, where that default leaves it degenerate, what follows.
// A missing parent is reported on its own.
void CheckMissing(const tinyxml2::XMLElement& root, const QX::ConfigKeyTable& keys,
                  FileReport& report) {
  for (const QX::ConfigKeyInfo& key : keys) {
    const tinyxml2::XMLElement* parent = &root;
    const std::string path = key.parent;
    // Walks the path one name at a time. For "ModelInfo/Manager" the first pass takes characters 0
    // to 8 and sets `start` to 10; the second takes "Manager" and sets it to 18, past the size of
    // 17, which ends the loop. A step that finds no element ends it as well.
    for (size_t start = 0; parent != nullptr && start <= path.size();) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      parent = parent->FirstChildElement(path.substr(start, end - start).c_str());
      start = end + 1;
    }
    // A null parent is skipped without a finding, so that one missing section does not bring a
    // warning for each key inside it.
    if (parent == nullptr || parent->FirstChildElement(key.element) != nullptr) continue;
    std::string message =
        std::string("<") + key.element + "> is missing: the library uses " + key.defaultValue;
    if (key.whenMissing != nullptr) message += ", so " + std::string(key.whenMissing);
    report.Warning(*parent, message);
  }
}

// One value read with "%d" or "%f" as the library reads it (sscanf_s, at
// least one item). A text with more after the number is read, with a
// warning, since the rest is silently dropped.
bool CheckNumber(const tinyxml2::XMLElement& element, bool integer, FileReport& report,
                 const std::string& consequence) {
  const char* text = element.GetText();
  const char* shown = text ? text : "";
  int consumed = 0;
  int intValue = 0;
  float floatValue = 0.0f;
  // %n stores how many characters were consumed and is not counted in the result. The result is
  // therefore 1 on success, 0 for text that is no number, and negative for an empty text.
  const int converted = integer ? sscanf_s(shown, "%d%n", &intValue, &consumed)
                                : sscanf_s(shown, "%f%n", &floatValue, &consumed);
  if (converted <= 0) {
    report.Error(element, (text ? Quoted(text) : std::string("an empty text")) + " is not " +
                              (integer ? "an integer (read with %d)" : "a number (read with %f)") +
                              "; " + consequence);
    return false;
  }
  const std::string rest = std::string(shown).substr(static_cast<size_t>(consumed));
  // Trailing white space and line breaks are no reason to warn, as they are common before a
  // closing tag.
  if (rest.find_first_not_of(" \t\r\n") != std::string::npos) {
    report.Warning(element, Quoted(shown) + " reads as " +
                                (integer ? std::to_string(intValue) : FloatText(floatValue)) +
                                "; the rest " + Quoted(rest.c_str()) + " is ignored");
  }
  return true;
}

// A comma-separated list read with the library's parser: a field count
// other than `count` is accepted by the library but fills the slots by
// repeating the list.
void CheckList(const tinyxml2::XMLElement& element, int count, FileReport& report) {
  const char* text = element.GetText();
  std::vector<float> values(static_cast<size_t>(count));
  // A zero result means that the field count was right. Otherwise the values the parser filled in
  // are shown, so the reader of the warning sees what the library would work with.
  if (ParseFloatList(text ? text : "", values.data(), count) == 0) return;
  std::string read;
  for (int i = 0; i < count; ++i) read += (i ? ", " : "") + FloatText(values[i]);
  report.Warning(element, Quoted(text) + " does not hold exactly " + std::to_string(count) +
                              " comma-separated values; the library reads [" + read + "]");
}

// Calls `check(key, element)` for every element of `keys` that sits in
// <ModelInfo> and is present, lists (`lists`) or single values, in the
// table's order.
template <typename Check>
void ForEachPresentValue(const tinyxml2::XMLElement& modelInfo, const QX::ConfigKeyTable& keys,
                         bool lists, const Check& check) {
  for (const QX::ConfigKeyInfo& key : keys) {
    // Keys of type kName are skipped because their value sits in an attribute; CheckTableName
    // handles those.
    const bool list = key.type == QX::ConfigValueType::kFloatList;
    if (std::strcmp(key.parent, "ModelInfo") != 0 || key.type == QX::ConfigValueType::kName ||
        list != lists) {
      continue;
    }
    const tinyxml2::XMLElement* element = modelInfo.FirstChildElement(key.element);
    if (element != nullptr) check(key, *element);
  }
}

// Every single value of `keys` in <ModelInfo> read as the library reads it.
void CheckNumbers(const tinyxml2::XMLElement& modelInfo, const QX::ConfigKeyTable& keys,
                  FileReport& report, const std::string& consequence) {
  ForEachPresentValue(modelInfo, keys, false,
                      [&](const QX::ConfigKeyInfo& key, const tinyxml2::XMLElement& element) {
                        CheckNumber(element, key.type == QX::ConfigValueType::kInteger, report,
                                    consequence);
                      });
}

// "windowStride 3, windowSize 1": the single values whose default is not 0.
std::string NonZeroDefaults(const QX::ConfigKeyTable& keys) {
  std::string text;
  for (const QX::ConfigKeyInfo& key : keys) {
    const bool single =
        key.type == QX::ConfigValueType::kInteger || key.type == QX::ConfigValueType::kFloat;
    // The default is compared as text, so a zero spelled in another way, such as "0.0", would be
    // listed.
    if (!single || std::strcmp(key.defaultValue, "0") == 0) continue;
    text += (text.empty() ? "" : ", ") + std::string(key.element) + " " + key.defaultValue;
  }
  return text;
}

// --- detection configuration -------------------------------------------

void CheckDetectionDocument(const tinyxml2::XMLElement& root, FileReport& report) {
  // Without <ModelInfo> the detection file is still usable on defaults, so this is a warning.
  // CheckEngineDocument treats the same gap as an error.
  const tinyxml2::XMLElement* modelInfo = root.FirstChildElement("ModelInfo");
  if (modelInfo == nullptr) {
    report.Warning(root, "no <ModelInfo>: every value keeps its default (" +
                             NonZeroDefaults(QX::DetectionConfigKeys()) + ", all weights 0)");
    return;
  }
  CheckChildren(*modelInfo, KeysIn(QX::DetectionConfigKeys(), "ModelInfo"), report);
  CheckMissing(root, QX::DetectionConfigKeys(), report);
  // Numbers that cannot be read are errors here, while the lists checked next can bring just
  // warnings, because the library accepts a list of the wrong length.
  CheckNumbers(*modelInfo, QX::DetectionConfigKeys(), report,
               "the library refuses the file and Init fails");
  ForEachPresentValue(*modelInfo, QX::DetectionConfigKeys(), true,
                      [&report](const QX::ConfigKeyInfo& key, const tinyxml2::XMLElement& element) {
                        CheckList(element, key.count, report);
                      });
}

void CheckDetectionValues(const tinyxml2::XMLElement* root, const QX::DetectionSettings& settings,
                          FileReport& report) {
  const tinyxml2::XMLElement* modelInfo = root ? root->FirstChildElement("ModelInfo") : nullptr;
  // Falls back from the element's line to that of <ModelInfo>, then to 0. A value that came from a
  // default is thus reported at the section where it is missing.
  auto lineOf = [&](const char* name) {
    const tinyxml2::XMLElement* element = modelInfo ? modelInfo->FirstChildElement(name) : nullptr;
    return element ? element->GetLineNum() : (modelInfo ? modelInfo->GetLineNum() : 0);
  };
  if (settings.windowStride <= 0) {
    report.Warning(lineOf("windowStride"), "<windowStride>",
                   std::to_string(settings.windowStride) +
                       ": no frame is sampled, the engine never runs and no best moment is "
                       "ever published");
  }
  float heaviest = 0.0f;
  bool anyWeight = false;
  for (float weight : settings.gaussWeightMap) {
    heaviest = std::max(heaviest, weight);
    anyWeight = anyWeight || weight != 0.0f;
  }
  if (!anyWeight) {
    report.Warning(lineOf("gaussWeightMap"), "<gaussWeightMap>",
                   "the weight map is empty (all ten weights 0): the library accepts it, but "
                   "every weighted score is 0 and no best moment is ever published");
  } else if (heaviest <= settings.gaussConfThresh) {
    // A weighted score is at most the largest weight, since the score itself is at most 1. With a
    // largest weight of 0.4 and a threshold of 0.5, nothing can pass. Equality counts as failing
    // too.
    report.Warning(lineOf("gaussConfThresh"), "<gaussConfThresh>",
                   FloatText(settings.gaussConfThresh) + " is not below the largest weight " +
                       FloatText(heaviest) +
                       ": scores are at most 1, so no weighted score clears it and no best "
                       "moment is ever published");
  }
}

// --- engine configuration ------------------------------------------------

struct EngineLines {
  int modelInfo = 0;
  int input = 0;
  int output = 0;
  int inputShape = 0;
  int outputShape = 0;
  int inputType = 0;
  int outputType = 0;
  int maxBit = 0;
  int bmThreshold = 0;
  int windowSize = 0;
};

void CheckTableName(const tinyxml2::XMLElement& element, const QX::ConfigKeyInfo& key,
                    FileReport& report) {
  const char* value = element.Attribute("Value");
  if (value == nullptr) {
    report.Error(element, "has no Value attribute; Init fails");
    return;
  }
  std::string names;
  // Collects the permitted names while searching. They are needed only if the loop ends without a
  // match, in which case the list is complete.
  for (size_t i = 0; i < key.nameCount; ++i) {
    if (std::strcmp(key.names[i].name, value) == 0) return;
    names += (i ? ", " : "") + std::string(key.names[i].name);
  }
  report.Warning(element, Quoted(value) + " is not one of " + names +
                              "; the library ignores it and keeps " + key.defaultValue);
}

// Checks one tensor and goes on after most errors, so a single run reports several problems.
// `shapeLine` is written as soon as a <shape> element exists, even if its text turns out to be
// bad.
void CheckTensor(const tinyxml2::XMLElement& tensor, bool input, FileReport& report,
                 int* shapeLine) {
  const std::string fails = "the library refuses the file and Init fails";
  const char* name = tensor.Attribute("Value");
  if (name == nullptr) {
    report.Error(tensor, "has no Value attribute (the tensor's name); " + fails);
  } else if (std::strlen(name) >= static_cast<size_t>(QX::kTensorNameSize)) {
    report.Error(tensor, "the name is longer than " + std::to_string(QX::kTensorNameSize - 1) +
                             " characters; " + fails);
  }
  CheckChildren(tensor, {"min", "max", "offset", "scale", "shape"}, report);
  for (const char* key : {"min", "max", "offset", "scale"}) {
    const tinyxml2::XMLElement* element = tensor.FirstChildElement(key);
    if (element == nullptr) {
      report.Error(tensor, std::string("has no <") + key + ">; " + fails);
    } else {
      CheckNumber(*element, false, report, fails);
    }
  }
  const tinyxml2::XMLElement* shape = tensor.FirstChildElement("shape");
  if (shape == nullptr) {
    report.Error(tensor, "has no <shape>; " + fails);
    return;
  }
  *shapeLine = shape->GetLineNum();
  // An output has 2 dimensions and an input has kTensorShapeNum. `dims` is large enough for both,
  // and the loop below looks at no more than `count` of them.
  const int count = input ? QX::kTensorShapeNum : 2;
  const char* text = shape->GetText();
  int32_t dims[QX::kTensorShapeNum] = {};
  if (text == nullptr || ParseIntList(text, dims, count) != 0) {
    report.Error(*shape, (text ? Quoted(text) : std::string("an empty shape")) + " is not " +
                             std::to_string(count) + " comma-separated integers (" +
                             (input ? "batch,height,width,channels" : "batch,values") + "); " +
                             fails);
    return;
  }
  int64_t product = 1;
  for (int i = 0; i < count; ++i) {
    if (dims[i] <= 0) {
      report.Error(*shape, Quoted(text) + " has a dimension that is not positive; " + fails);
      return;
    }
    product *= dims[i];
    // Tested after each factor, so that a product already over the limit is not multiplied
    // further. For 1,224,224,3 the steps are 1, 224, 50176 and 150528.
    if (product > QX::kMaxTensorElements) {
      report.Error(*shape, Quoted(text) + " holds more than " +
                               std::to_string(QX::kMaxTensorElements) + " values; " + fails);
      return;
    }
  }
}

// Reports what the engine's reader would refuse and records the lines in `lines`. A failed check
// does not end the function, apart from a missing <ModelInfo>, without which there is nothing to
// look into.
void CheckEngineDocument(const tinyxml2::XMLElement& root, FileReport& report, EngineLines* lines) {
  const std::string fails = "the library refuses the file and Init fails";
  const tinyxml2::XMLElement* modelInfo = root.FirstChildElement("ModelInfo");
  if (modelInfo == nullptr) {
    report.Error(root, "no <ModelInfo>: the engine has no model and no tensors; Init fails");
    return;
  }
  lines->modelInfo = modelInfo->GetLineNum();
  std::set<std::string> known = KeysIn(QX::EngineConfigKeys(), "ModelInfo");
  // These sections are looked up by name below. They are added by hand so that CheckChildren
  // accepts them even though they are not values from the key table.
  known.insert({"Manager", "InputInfo", "OutputInfo"});
  CheckChildren(*modelInfo, known, report);
  CheckMissing(root, QX::EngineConfigKeys(), report);
  for (const char* attribute : {"path", "name", "textFeatPath"}) {
    const char* value = modelInfo->Attribute(attribute);
    if (value == nullptr) {
      report.Error(*modelInfo, std::string("has no ") + attribute + " attribute; " + fails);
    } else if (std::strlen(value) >= static_cast<size_t>(QX::kConfigPathSize)) {
      report.Error(*modelInfo, std::string("the ") + attribute + " attribute is longer than " +
                                   std::to_string(QX::kConfigPathSize - 1) + " characters; " +
                                   fails);
    } else if (value[0] == '\0') {
      report.Error(*modelInfo, std::string("the ") + attribute +
                                   " attribute is empty; the engine opens no file and Init fails");
    }
  }

  const tinyxml2::XMLElement* manager = modelInfo->FirstChildElement("Manager");
  if (manager == nullptr) {
    report.Error(*modelInfo, "has no <Manager>; " + fails);
  } else {
    CheckChildren(*manager, KeysIn(QX::EngineConfigKeys(), "ModelInfo/Manager"), report);
    const tinyxml2::XMLElement* inputType = manager->FirstChildElement("input_data_type");
    const tinyxml2::XMLElement* outputType = manager->FirstChildElement("output_data_type");
    if (inputType) lines->inputType = inputType->GetLineNum();
    if (outputType) lines->outputType = outputType->GetLineNum();
    // The table mixes names with numbers and lists; this loop takes the named values, which
    // CheckNumbers and the list check pass over.
    for (const QX::ConfigKeyInfo& key : QX::EngineConfigKeys()) {
      if (key.type != QX::ConfigValueType::kName) continue;
      const tinyxml2::XMLElement* element = manager->FirstChildElement(key.element);
      if (element != nullptr) CheckTableName(*element, key, report);
    }
  }

  for (const bool input : {true, false}) {
    const char* section = input ? "InputInfo" : "OutputInfo";
    const tinyxml2::XMLElement* tensors = modelInfo->FirstChildElement(section);
    if (tensors == nullptr) {
      report.Error(*modelInfo, std::string("has no <") + section + ">; " + fails);
      continue;
    }
    // Counts all child elements whatever their tag, so a stray element in the section counts as a
    // second tensor. The first one gives the line kept for later findings.
    int count = 0;
    for (const tinyxml2::XMLElement* tensor = tensors->FirstChildElement(); tensor != nullptr;
         tensor = tensor->NextSiblingElement()) {
      if (count++ == 0) (input ? lines->input : lines->output) = tensor->GetLineNum();
      CheckTensor(*tensor, input, report, input ? &lines->inputShape : &lines->outputShape);
    }
    // Zero tensors and several tensors are both errors. The value checks rely on this: they return
    // silently unless there is exactly one of each.
    if (count != 1) {
      report.Error(*tensors, "holds " + std::to_string(count) +
                                 " tensors; the engine runs exactly one input and one output, "
                                 "so Init fails");
    }
  }

  // The engine's reader refuses a list without text.
  ForEachPresentValue(*modelInfo, QX::EngineConfigKeys(), true,
                      [&](const QX::ConfigKeyInfo& key, const tinyxml2::XMLElement& element) {
                        if (element.GetText() == nullptr) {
                          report.Error(element, "has no text; " + fails);
                        } else {
                          CheckList(element, key.count, report);
                        }
                      });
  // Single values are read after the lists, but the order in which they are reported does not
  // matter, as the findings are sorted by line later.
  CheckNumbers(*modelInfo, QX::EngineConfigKeys(), report, fails);
  const struct {
    const char* name;
    int* line;
  } values[] = {{"windowSize", &lines->windowSize},
                {"MaxBit", &lines->maxBit},
                {"BMThreshold", &lines->bmThreshold}};
  // Remembers where these three values stand for CheckEngineValues. A missing element leaves 0,
  // for which some of the findings there use another line instead.
  for (const auto& value : values) {
    const tinyxml2::XMLElement* element = modelInfo->FirstChildElement(value.name);
    if (element != nullptr) *value.line = element->GetLineNum();
  }
}

// Returns "?" for a code outside the table, so the result can always be put into a message.
const char* DataTypeName(int32_t code) {
  for (const QX::NamedCode& entry : QX::kDataTypeTable) {
    if (entry.code == code) return entry.name;
  }
  return "?";
}

// What the engine checks at Init beyond the reader, and what it cannot see.
void CheckEngineValues(const QX::EngineModelSettings& s, const EngineLines& lines,
                       FileReport& report) {
  if (s.inputInfos.size() != 1 || s.outputInfos.size() != 1) return;  // reported above
  const QX::TensorInfo& input = s.inputInfos[0];
  const QX::TensorInfo& output = s.outputInfos[0];
  const std::string inputName = std::string("<input Value=\"") + input.name + "\">";
  const std::string outputName = std::string("<output Value=\"") + output.name + "\">";
  // The input shape is batch, height, width, channels, so index 3 is the channel count, and
  // indexes 1 and 2 give the height and width used below.
  if (input.shape[3] != 3) {
    report.Error(lines.inputShape, inputName,
                 "has " + std::to_string(input.shape[3]) +
                     " channels; the engine writes 3 (R, G, B), so Init fails");
  }
  // The limit is on the area, not on each side: 640 x 480 = 307200 pixels, so a narrower but
  // taller picture passes as long as its product stays within that.
  if (static_cast<long>(input.shape[1]) * input.shape[2] > kMaxInputPixels) {
    report.Error(lines.inputShape, inputName,
                 std::to_string(input.shape[2]) + " x " + std::to_string(input.shape[1]) +
                     " pixels; the engine's image buffers hold 640 x 480, so Init fails");
  }
  if (input.max <= input.min) {
    report.Warning(lines.input, inputName,
                   "the input range " + FloatText(input.min) + " .. " + FloatText(input.max) +
                       " is empty: every input byte is the same");
  }
  if (std::strcmp(output.name, kEngineOutputName) != 0) {
    report.Error(lines.output, outputName,
                 std::string("the engine reads the output named \"") + kEngineOutputName +
                     "\", so Init fails");
  }
  // Too few values is fatal, because the score needs the full feature. Surplus values are merely
  // ignored, hence a warning.
  if (output.size < kFeatureDim) {
    report.Error(lines.outputShape, outputName,
                 "holds " + std::to_string(output.size) + " values; the classification needs " +
                     std::to_string(kFeatureDim) + ", so Init fails");
  } else if (output.size > kFeatureDim) {
    report.Warning(lines.outputShape, outputName,
                   "holds " + std::to_string(output.size) + " values; only the first " +
                       std::to_string(kFeatureDim) + " are scored against the text features");
  }
  // Written as a negated comparison so that NaN is caught too, since any comparison with NaN is
  // false. The bound is the largest float below 2^31.
  if (!(std::fabs(output.offset) < 2147483520.0f)) {
    report.Error(lines.output, outputName,
                 "the offset is not a 32-bit integer value, so Init fails");
  }
  // The order of the branches matters. UINT8 output (code 4) with 65535 makes Init fail and is
  // taken first, so the last branch sees 65535 only with other codes. There, 255 goes with code 4
  // and 65535 with code 6, and other pairs bring a warning.
  if (s.maxBit == 65535 && s.outputDataType == 4) {
    report.Error(lines.maxBit, "<MaxBit>",
                 "65535 reads 16-bit output values, but the output data type is UINT8; Init "
                 "fails");
  } else if (s.maxBit != 255 && s.maxBit != 65535) {
    report.Warning(lines.maxBit ? lines.maxBit : lines.modelInfo, "<MaxBit>",
                   std::to_string(s.maxBit) +
                       " is neither 255 nor 65535: every output value is dequantised to 0, "
                       "every confidence is 0 and no best moment is ever published");
  } else if ((s.maxBit == 255 && s.outputDataType != 4) ||
             (s.maxBit == 65535 && s.outputDataType != 6)) {
    report.Warning(lines.outputType ? lines.outputType : lines.maxBit, "<output_data_type>",
                   std::string(DataTypeName(s.outputDataType)) + " output read as " +
                       (s.maxBit == 255 ? "8" : "16") + "-bit integers (MaxBit " +
                       std::to_string(s.maxBit) + "): the values are garbled");
  }
  if (s.windowSize < 1) {
    report.Error(lines.windowSize, "<windowSize>",
                 std::to_string(s.windowSize) + ": a window holds at least 1 frame; Init fails");
  }
  if (s.bmThreshold >= 1.0f) {
    report.Warning(
        lines.bmThreshold, "<BMThreshold>",
        FloatText(s.bmThreshold) + ": confidences are at most 1, so no frame is ever a candidate");
  }
}

// Compares the model with the engine configuration. Two reports are in use: a damaged model is
// reported against the model file, while a missing file or a mismatch goes to `engineReport`,
// because the configuration is where the path and shapes are stated.
void CheckModelFile(const QX::EngineModelSettings& s, const EngineLines& lines,
                    FileReport& engineReport, std::vector<Finding>* findings) {
  if (s.inputInfos.size() != 1 || s.outputInfos.size() != 1) return;
  // Path and name are joined without a separator: "/a/models" and "x.bin" give "/a/modelsx.bin".
  // The hint below points to this when the file is not found.
  const std::string devicePath = std::string(s.modelPath) + s.modelName;
  FileReport report(findings, HostPath(devicePath));
  std::string bytes;
  std::string why;
  if (!toolcommon::ReadFileBounded(report.File(), toolcommon::kMaxModelFileBytes, &bytes, &why)) {
    // Saved before the messages are built, which may change errno. A missing file is told apart so
    // that the hint can be added.
    const int cause = errno;
    if (cause != ENOENT) {
      engineReport.Error(lines.modelInfo, "<ModelInfo>",
                         "the model file " + devicePath + " cannot be read: " +
                             ReadFailure(cause, toolcommon::kMaxModelFileBytes) + "; Init fails");
      return;
    }
    std::string hint;
    if (s.modelPath[0] != '\0' && s.modelPath[std::strlen(s.modelPath) - 1] != '/') {
      hint =
          " (the path attribute does not end with '/', and the name is appended to it "
          "directly)";
    }
    engineReport.Error(lines.modelInfo, "<ModelInfo>",
                       "the model file " + devicePath + " is missing" + hint + "; Init fails");
    return;
  }
  qxnn::Model model;
  if (!qxnn::Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &model, &why)) {
    report.Error(0, "", "not a QXNN model the NN adapter loads: " + why + "; Init fails");
    return;
  }
  const QX::TensorInfo& input = s.inputInfos[0];
  const QX::TensorInfo& output = s.outputInfos[0];
  const std::string inputName = std::string("<input Value=\"") + input.name + "\">";
  const std::string outputName = std::string("<output Value=\"") + output.name + "\">";
  // The model states height, width and channels but no batch size, so the batch is taken as 1,
  // here for the message and in the comparison below.
  const std::string modelShape = "1," + std::to_string(model.inHeight) + "," +
                                 std::to_string(model.inWidth) + "," +
                                 std::to_string(model.inChannels);
  if (input.shape[0] != 1 || input.shape[1] != static_cast<int32_t>(model.inHeight) ||
      input.shape[2] != static_cast<int32_t>(model.inWidth) ||
      input.shape[3] != static_cast<int32_t>(model.inChannels)) {
    engineReport.Error(lines.inputShape, inputName,
                       "the shape " + std::to_string(input.shape[0]) + "," +
                           std::to_string(input.shape[1]) + "," + std::to_string(input.shape[2]) +
                           "," + std::to_string(input.shape[3]) + " does not match the model " +
                           devicePath + " (" + modelShape +
                           "); the NN adapter refuses the model and Init fails");
  }
  if (s.inputDataType != 4) {
    engineReport.Error(lines.inputType, "<input_data_type>",
                       std::string(DataTypeName(s.inputDataType)) +
                           ": the model reads UINT8 input; the NN adapter refuses it and Init "
                           "fails");
  }
  // Compared with the exact output count of the model. This is stricter than the test against
  // kFeatureDim in CheckEngineValues, where surplus values bring a warning.
  if (output.size != static_cast<int32_t>(model.outCount)) {
    engineReport.Error(lines.outputShape, outputName,
                       std::to_string(output.size) + " values, but the model " + devicePath +
                           " has " + std::to_string(model.outCount) +
                           " outputs; the NN adapter refuses the model and Init fails");
  }
}

void CheckTextFeatures(const QX::EngineModelSettings& s, const EngineLines& lines,
                       FileReport& engineReport, std::vector<Finding>* findings) {
  const std::string devicePath = s.textFeatPath;
  // An empty path would otherwise be mapped and read as a file, giving a second and misleading
  // finding.
  if (devicePath.empty()) return;  // reported with the attribute
  FileReport report(findings, HostPath(devicePath));
  // The engine reads the first `wanted` bytes; the rest only counts.
  const size_t wanted = static_cast<size_t>(kFeatureDim) * kCategoryNum * sizeof(float);
  std::string bytes;
  std::string why;
  uint64_t size = 0;
  // Reads at most `wanted` bytes but also obtains the full size, so a long file can be noticed
  // without loading it.
  if (!toolcommon::ReadFilePart(report.File(), 0, wanted, &bytes, &why, &size)) {
    const int cause = errno;
    if (cause == EINVAL) {
      // The engine takes the first bytes of whatever it is (all zeros from
      // /dev/zero); nothing here reads an endless file to see them.
      report.Warning(0, "",
                     "not a regular file: the engine reads its first " + std::to_string(wanted) +
                         " bytes as the features, unchecked here");
      return;
    }
    engineReport.Error(lines.modelInfo, "<ModelInfo>",
                       cause == ENOENT
                           ? "the text-features file " + devicePath + " is missing; Init fails"
                           : "the text-features file " + devicePath +
                                 " cannot be read: " + ReadFailure(cause, wanted) + "; Init fails");
    return;
  }
  // A successful read may still be short. This return also keeps the loop below inside `bytes`.
  if (bytes.size() < wanted) {
    report.Error(0, "",
                 std::to_string(bytes.size()) + " bytes: the engine reads " +
                     std::to_string(kCategoryNum) + " x " + std::to_string(kFeatureDim) +
                     " float32 values (" + std::to_string(wanted) + " bytes); Init fails");
    return;
  }
  if (size > wanted) {
    report.Warning(0, "",
                   std::to_string(size) + " bytes: only the first " + std::to_string(wanted) +
                       " (6 x 512 float32 values) are read");
  }
  // The categories lie one after the other, 512 x 4 = 2048 bytes each, so category 1 starts at
  // byte 2048.
  for (int k = 0; k < kCategoryNum; ++k) {
    double squares = 0.0;
    bool finite = true;
    for (int i = 0; i < kFeatureDim; ++i) {
      float value = 0.0f;
      // Copied instead of read through a float pointer, as the string's bytes are not guaranteed
      // to be aligned for float.
      std::memcpy(&value, bytes.data() + (static_cast<size_t>(k) * kFeatureDim + i) * 4, 4);
      finite = finite && std::isfinite(value);
      // Summed in double, so that squares of very small floats do not vanish: the sum is 0 only if
      // each value is 0.
      squares += static_cast<double>(value) * value;
    }
    if (!finite) {
      report.Warning(0, "",
                     "category " + std::to_string(k) +
                         " holds a value that is not finite: its confidence is never a number, "
                         "and for category 0 no best moment is ever published");
    } else if (k == 0 && squares == 0.0) {
      report.Warning(0, "",
                     "the category-0 feature is all zeros: its confidence is always 0 and no "
                     "best moment is ever published");
    }
  }
}

// The library's own verdict, when the checks above found nothing to blame.
void ReportReaderVerdict(bool read, const std::string& readerLog, size_t logStart, size_t logEnd,
                         FileReport& report) {
  if (read || report.HasErrors()) return;
  std::string messages;
  std::string log;
  std::string ignored;
  // The file is read from its start, so that `logStart` can be used directly as an index into the
  // text. The size test guards against a log that is shorter than expected.
  if (logStart < logEnd && toolcommon::ReadFilePart(readerLog, 0, logEnd, &log, &ignored) &&
      logStart < log.size()) {
    size_t start = logStart;
    while (start < log.size()) {
      size_t end = log.find('\n', start);
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(start, end - start);
      // Just lines starting with "E/" are taken and joined with " | ", which keeps the finding on
      // one line.
      if (line.compare(0, 2, "E/") == 0) messages += (messages.empty() ? "" : " | ") + line;
      start = end + 1;
    }
  }
  report.Error(0, "",
               "the library refuses the file" +
                   (messages.empty() ? std::string() : ": " + messages) + "; Init fails");
}

// Asks for 0 bytes and takes the size that comes along. A file that cannot be read counts as
// empty.
size_t FileSize(const std::string& path) {
  std::string ignored;
  std::string why;
  uint64_t size = 0;
  return toolcommon::ReadFilePart(path, 0, 0, &ignored, &why, &size) ? static_cast<size_t>(size)
                                                                     : 0;
}

// Looks at the magic alone, so it is true for an encrypted file whether or not it could be
// decrypted. An unreadable file gives false.
bool IsEncrypted(const std::string& devicePath) {
  std::string head;
  return ReadHead(HostPath(devicePath), 4, &head) && head == "QXE1";
}

}  // namespace

std::string FormatFinding(const Finding& f) {
  std::string text = f.file;
  if (f.line > 0) text += ":" + std::to_string(f.line);
  text += f.severity == Severity::kError ? ": error: " : ": warning: ";
  if (!f.element.empty()) text += f.element + ": ";
  return text + f.message;
}

int CheckResult::Errors() const {
  int count = 0;
  for (const Finding& f : findings) count += f.severity == Severity::kError ? 1 : 0;
  return count;
}

// Whatever is not an error counts as a warning, so the two counts add up to the number of
// findings.
int CheckResult::Warnings() const { return static_cast<int>(findings.size()) - Errors(); }

// Loads both configurations in the same way as CheckDeviceFiles but makes no findings, for callers
// that need the settings alone.
DeviceFiles ReadDeviceFiles(const std::string& readerLog) {
  LogRedirect redirect(readerLog);
  DeviceFiles files;
  files.detectionRead =
      QX::LoadDetectionConfig(QX::kDetectionConfigPath, files.detection) == RC_Success;
  files.engineRead = QX::LoadEngineConfig(QX::kEngineConfigPath, files.engine) == 0;
  files.detectionEncrypted = IsEncrypted(QX::kDetectionConfigPath);
  files.engineEncrypted = IsEncrypted(QX::kEngineConfigPath);
  return files;
}

CheckResult CheckDeviceFiles(const std::string& readerLog) {
  CheckResult result;
  LogRedirect redirect(readerLog);
  DeviceFiles& files = result.files;
  // The log size is taken before each loader runs. If the log grows from 0 to 120 bytes during the
  // detection load, bytes 0 to 119 are the ones searched for its errors.
  const size_t detectionLog = readerLog.empty() ? 0 : FileSize(readerLog);
  files.detectionRead =
      QX::LoadDetectionConfig(QX::kDetectionConfigPath, files.detection) == RC_Success;
  const size_t engineLog = readerLog.empty() ? 0 : FileSize(readerLog);
  files.engineRead = QX::LoadEngineConfig(QX::kEngineConfigPath, files.engine) == 0;
  files.detectionEncrypted = IsEncrypted(QX::kDetectionConfigPath);
  files.engineEncrypted = IsEncrypted(QX::kEngineConfigPath);

  {
    FileReport report(&result.findings, HostPath(QX::kDetectionConfigPath));
    const ConfigText text = ObtainText(QX::kDetectionConfigPath, report);
    // Declared in the same block as `root`, because the elements belong to the document and are
    // still used by CheckDetectionValues at the end.
    tinyxml2::XMLDocument document;
    const tinyxml2::XMLElement* root = nullptr;
    if (text.usable && ParseText(text, &document, report)) {
      root = CheckRoot(document, report);
      if (root != nullptr) CheckDetectionDocument(*root, report);
    }
    // A file that could not be read at all has been reported by ObtainText, so the loader's
    // verdict would add nothing.
    if (text.present) {
      ReportReaderVerdict(files.detectionRead, readerLog, detectionLog, engineLog, report);
    }
    if (result.files.detectionRead) CheckDetectionValues(root, result.files.detection, report);
  }
  {
    FileReport report(&result.findings, HostPath(QX::kEngineConfigPath));
    const ConfigText text = ObtainText(QX::kEngineConfigPath, report);
    tinyxml2::XMLDocument document;
    EngineLines lines;
    if (text.usable && ParseText(text, &document, report)) {
      const tinyxml2::XMLElement* root = CheckRoot(document, report);
      if (root != nullptr) CheckEngineDocument(*root, report, &lines);
    }
    if (text.present) {
      ReportReaderVerdict(files.engineRead, readerLog, engineLog, std::string::npos, report);
    }
    // The values are meaningful only if the loader accepted the file; otherwise `files.engine` may
    // be partly filled.
    if (result.files.engineRead) {
      CheckEngineValues(result.files.engine, lines, report);
      CheckModelFile(result.files.engine, lines, report, &result.findings);
      CheckTextFeatures(result.files.engine, lines, report, &result.findings);
    }
  }
  // By file, in the order the files were first reported, then by line.
  std::vector<std::string> order;
  // The order must be complete before sorting starts, as the comparison finds each finding's file
  // in it.
  for (const Finding& f : result.findings) {
    if (std::find(order.begin(), order.end(), f.file) == order.end()) order.push_back(f.file);
  }
  // The stable sort keeps findings on the same line in the order they were reported. Findings
  // without a line have 0 and so come first within their file.
  std::stable_sort(result.findings.begin(), result.findings.end(),
                   [&order](const Finding& a, const Finding& b) {
                     const auto fa = std::find(order.begin(), order.end(), a.file);
                     const auto fb = std::find(order.begin(), order.end(), b.file);
                     return fa != fb ? fa < fb : a.line < b.line;
                   });
  return result;
}

}  // namespace devicecheck
