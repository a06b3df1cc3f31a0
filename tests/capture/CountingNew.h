#pragma once
// The test binary's operator new counts its calls (CountingNew.cpp).
namespace countingnew {
// Calls of any form of operator new so far, in the whole process.
long Allocations();
}  // namespace countingnew
