#pragma once
// The six category features of the text-features file, for a model without
// a text encoder: made from the engine's output vectors on labelled example
// crops, or taken over from embeddings computed elsewhere.
//
// A crop's embedding is the first kFeatureDim values of the engine's
// dequantised output, normalised as the classifier normalises its window
// average before scoring (divided by its length plus epsilon, in single
// precision). A category's feature is the mean of its crops' embeddings,
// normalised the same way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/WindowClassifier.h"

namespace features {

constexpr int kCategoryCount = QXActAssessAlgo::kCategoryNum;
constexpr int kFeatureLength = QXActAssessAlgo::kFeatureDim;
constexpr size_t kFeatureValueCount = QXActAssessAlgo::WindowClassifier::kTextFeatureCount;

// One example crop: its category and the engine's output vector for it.
struct LabelledOutput {
  int32_t category = 0;
  std::vector<float> output;
  std::string source;  // "clip.nv12 frame 12", for messages
};

// `values` divided by its length plus `epsilon`, in place.
void NormaliseAsClassifier(float* values, size_t count, float epsilon);

// The 6 x kFeatureLength features, category-major; false with a reason for a
// category without examples, an output shorter than kFeatureLength or with
// a value that is not finite, or a category mean of length zero.
bool BuildCategoryFeatures(const std::vector<LabelledOutput>& examples, float epsilon,
                           std::vector<float>* features, std::string* error);

// Embeddings computed elsewhere: a JSON array of six arrays of kFeatureLength
// numbers, or a .npy file (version 1 to 3) of shape (6, kFeatureLength) or
// (6 * kFeatureLength,) of little-endian float32 or float64 in C order.
// False with a reason for any other shape or type, or a value that is not
// finite (or does not fit a float).
bool ReadEmbeddingsFile(const std::string& path, std::vector<float>* values, std::string* error);
bool ParseEmbeddingsJson(const std::string& text, std::vector<float>* values, std::string* why);
bool ParseEmbeddingsNpy(const std::string& bytes, std::vector<float>* values, std::string* why);

// Each of the six rows normalised as the classifier normalises; false when
// a row is all zeros.
bool NormaliseRows(std::vector<float>* values, float epsilon, std::string* error);

}  // namespace features
