#pragma once
// The decision trace's pass: the frames through the library's five entry
// points linked into the tool (its driver, production stages and engine),
// reading after each frame the decision records its assessor and
// classifier keep. Only host builds, whose platform stand-ins the linked
// copy can use, have it.
#include "DecisionTrace.h"

namespace QXActAssessAlgo {
class ActionAlgo;
class WindowClassifier;
}  // namespace QXActAssessAlgo

namespace replay {

// What the production stages of the driver `algo` (whatever engine is
// behind them; null: no driver, the result alone) decided on the frame just processed, from the
// decision records of its assessor and of `classifier`, the classifier its engine feeds (null: none
// to read). `classifiedBefore` is the classifier's frame count before the frame.
FrameDecision DecisionOfFrame(const QXActAssessAlgo::ActionAlgo* algo,
                              const QXActAssessAlgo::WindowClassifier* classifier,
                              const FrameResult& result, int32_t frameNum,
                              uint64_t classifiedBefore);

bool TraceDecisions(const TraceInput& input, std::vector<FrameDecision>* decisions,
                    std::string* error);

}  // namespace replay
