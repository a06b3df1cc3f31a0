#pragma once
// qxaa-features: writes the engine's category text-features file (six
// unit-length embeddings of 512 float32 values, category-major) for a model
// without a text encoder.
//
//   qxaa-features convert --in EMBEDDINGS --out FILE
//
// converts embeddings computed elsewhere: a JSON file holding an array of six
// arrays of 512 numbers, or a NumPy .npy file of a 6 x 512 float32 or
// float64 array (C order). Each category's embedding is scaled to unit
// length (a zero one stays zero). A wrong count, a non-finite value or an
// unreadable file is refused with a message naming it; nothing is written.
#include <string>
#include <vector>

namespace features {

// Reads the embeddings of a .json or .npy file into `values` (row-major),
// with its `rows` and `columns`. False with `error` set when it cannot.
bool ReadEmbeddings(const std::string& path, std::vector<double>* values, size_t* rows,
                    size_t* columns, std::string* error);

// The tool's main: 0, 1 for a refused input, 2 for a usage error.
int FeaturesMain(int argc, const char* const* argv);

}  // namespace features
