#pragma once
// The decision trace's pass: the frames through the library's five entry
// points linked into the tool (its driver, production stages and engine),
// reading after each frame the decision records its assessor and
// classifier keep. Only host builds, whose platform stand-ins the linked
// copy can use, have it.
#include "DecisionTrace.h"

namespace replay {

bool TraceDecisions(const TraceInput& input, std::vector<FrameDecision>* decisions,
                    std::string* error);

}  // namespace replay
