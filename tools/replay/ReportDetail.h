#pragma once
// The report's detail view: a window of the clip's frames drawn by inline
// script from the decision trace embedded in the page, zoomed with buttons
// or the wheel and scrolled with a slider, by dragging, or by a click on
// the overview above it.
#include <string>

#include "Report.h"

namespace replay {

// Empty without a decision trace.
std::string DetailView(const ReportData& data);

}  // namespace replay
