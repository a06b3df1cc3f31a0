#pragma once
// The measured routines of the resize and conversion benchmarks, shared by
// the Google Benchmark binary and the instruction-count driver.
//
// Case names are "<step>/<implementation>/<crop>":
// - step "resize" scales an NV12 crop to fit a 224 x 224 input (aspect kept,
//   even sizes, as the engine does); "convert" turns the scaled image into
//   normalised RGB bytes with the engine's parameters;
// - implementation "ours" (the library's path), "reference" (the scalar
//   reference), "libyuv" (NV12Scale with kFilterNone, or NV12ToRGB24 and a
//   plain per-byte normalisation pass), "libyuv_planes" (resize only:
//   ScalePlane and UVScale with kFilterNone), or "kernel-<name>" for each
//   kernel variant this CPU runs (the library's path with that kernel);
// - crop "400x400" or "640x480".
#include <memory>
#include <string>
#include <vector>

namespace convertbench {

class Case {
 public:
  virtual ~Case() = default;
  virtual void Run() = 0;
};

std::vector<std::string> CaseNames();

// Null for an unknown name. Inputs are set up here, once.
std::unique_ptr<Case> MakeCase(const std::string& name);

}  // namespace convertbench
