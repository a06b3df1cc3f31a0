#pragma once
// The do-nothing NN adapter's one addition to the nine NN operations: how
// many model runs it took, so a benchmark can check that its operations, not
// the stand-in's, are the ones the library calls.
#include <cstdint>

extern "C" int64_t QxaaNullNNRuns();
