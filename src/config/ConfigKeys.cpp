/*
 * Holds two constant tables that describe, as text for a reader, the keys of the detection
 * configuration and of the engine configuration: where a key sits, its type, its format, its
 * default and what it does. Two accessors hand the tables out as a pointer with a count. Nothing
 * here parses XML: the detection reader in DetectionConfig.cpp names its keys itself, so a key
 * added, renamed or dropped there has to be changed here by hand too. The same holds for the
 * default texts, which are plain strings and not taken from the settings types.
 */
#include "config/ConfigKeys.h"

#include <iterator>

#include "config/DetectionConfig.h"

namespace QXActAssessAlgo {

namespace {

constexpr ConfigValueType kInteger = ConfigValueType::kInteger;
constexpr ConfigValueType kFloat = ConfigValueType::kFloat;
// The number after the type is how many values the key holds: 1 for integers, floats and names,
// and the field count for a list, such as 3 for Mean or kGaussWeightNum for gaussWeightMap.
constexpr ConfigValueType kFloatList = ConfigValueType::kFloatList;
constexpr ConfigValueType kName = ConfigValueType::kName;

// Rows stand in the order in which GetXMLConfig reads the keys. The last text tells what follows
// when the key is left out, and is null where there is nothing special to tell. As an example of
// the windowStride and windowSize rows, the defaults 3 and 1 give 3 x 1 = 3 as the first sample
// frame.
constexpr ConfigKeyInfo kDetectionKeys[] = {
    {"ModelInfo", "windowStride", kInteger, 1, nullptr, 0, "integer (%d)", "3",
     "the engine runs on frames whose number is a multiple of it; a run of candidates breaks "
     "off after more than this many frames without one",
     nullptr},
    {"ModelInfo", "windowSize", kInteger, 1, nullptr, 0, "integer (%d)", "1",
     "with windowStride, the first frame number reported as a sample frame "
     "(windowStride x windowSize)",
     nullptr},
    {"ModelInfo", "MarginRatio", kFloat, 1, nullptr, 0, "float (%f)", "0",
     "the subject box is widened by this share of its width and height before the crop", nullptr},
    {"ModelInfo", "gaussWeightLen", kInteger, 1, nullptr, 0, "integer (%d)", "0",
     "read and kept; nothing uses it", nullptr},
    {"ModelInfo", "gaussWeightMap", kFloatList, kGaussWeightNum, nullptr, 0,
     "10 comma-separated floats", "0 for all ten",
     "the weight of a candidate by its place in the run, one weight per windowStride frames",
     "every weighted score is 0 and no best moment is ever published"},
    {"ModelInfo", "gaussConfThresh", kFloat, 1, nullptr, 0, "float (%f)", "0",
     "a weighted score must be above it to be published",
     "every candidate with a weighted score above 0 can be published"},
};

// Only the name-valued rows carry a table of accepted names with its size; the other rows pass
// null and 0. windowStride and windowSize also appear among the detection keys with other
// meanings, so a key is identified by its table as well as its name.
constexpr ConfigKeyInfo kEngineKeys[] = {
    {"ModelInfo/Manager", "input_data_type", kName, 1, kDataTypeTable, std::size(kDataTypeTable),
     "Value attribute: FP32, UINT8 or UINT16", "UINT8", "the data type of the model's input tensor",
     nullptr},
    {"ModelInfo/Manager", "output_data_type", kName, 1, kDataTypeTable, std::size(kDataTypeTable),
     "Value attribute: FP32, UINT8 or UINT16", "UINT8",
     "the data type of the model's output tensor", nullptr},
    {"ModelInfo/Manager", "runtime", kName, 1, kRuntimeTable, std::size(kRuntimeTable),
     "Value attribute: NPU, GPU, CPU or DSP", "DSP", "read and kept; nothing uses it", nullptr},
    {"ModelInfo", "Mean", kFloatList, 3, nullptr, 0, "3 comma-separated floats", "0, 0, 0",
     "the per-channel mean subtracted from the model input", nullptr},
    {"ModelInfo", "Std", kFloatList, 3, nullptr, 0, "3 comma-separated floats", "0, 0, 0",
     "the per-channel deviation the model input is divided by",
     "the normalisation divides by 0 and every frame on which the engine runs fails"},
    {"ModelInfo", "windowStride", kInteger, 1, nullptr, 0, "integer (%d)", "3",
     "read and kept; the detection configuration's windowStride is the one used", nullptr},
    {"ModelInfo", "windowSize", kInteger, 1, nullptr, 0, "integer (%d)", "1",
     "the number of engine frames whose outputs are averaged into one classification", nullptr},
    {"ModelInfo", "ImgRange", kFloat, 1, nullptr, 0, "float (%f)", "0",
     "read and kept; nothing uses it", nullptr},
    {"ModelInfo", "MaxBit", kInteger, 1, nullptr, 0, "integer (%d)", "0",
     "255 dequantises 8-bit outputs, 65535 16-bit ones",
     "every output value is dequantised to 0 and nothing is ever a candidate"},
    {"ModelInfo", "CatoThreshold", kFloat, 1, nullptr, 0, "float (%f)", "0",
     "category 0's confidence must be above it for the frame to report category 0", nullptr},
    {"ModelInfo", "BMThreshold", kFloat, 1, nullptr, 0, "float (%f)", "0",
     "category 0's confidence must be above it for the frame to be a best-moment candidate",
     "every category-0 winner is a candidate"},
    {"ModelInfo", "DumpOn", kInteger, 1, nullptr, 0, "integer (%d)", "0",
     "read and kept; nothing uses it", nullptr},
    {"ModelInfo", "LogOn", kInteger, 1, nullptr, 0, "integer (%d)", "0",
     "read and kept; nothing uses it", nullptr},
};

}  // namespace

// The result points into a constant array with static storage, so it stays valid for the whole run
// and the caller frees nothing.
ConfigKeyTable DetectionConfigKeys() { return {kDetectionKeys, std::size(kDetectionKeys)}; }

ConfigKeyTable EngineConfigKeys() { return {kEngineKeys, std::size(kEngineKeys)}; }

}  // namespace QXActAssessAlgo
