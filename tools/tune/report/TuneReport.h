#pragma once
// The tuner's report: one self-contained HTML file (inline CSS and SVG; no
// network and no script) drawn from the tuner's tune.json document: the
// figures before tuning, after it and on the clips held out of each fold's
// tuning, the settings before and after with the changed ones marked, the
// number of settings tried and their cost against a full replay; per clip a
// timeline of its labels (with their tolerance) and of the picks before,
// after and held out, each a hit, a false pick or a miss; and per searched
// parameter the F1 along its range.
#include <nlohmann/json.hpp>
#include <string>

namespace tune {

// Writes the report of `document` to `path`. False with a reason naming the
// place in the document (a missing key, a value of the wrong kind) or the
// file that could not be written.
bool WriteTuneReport(const nlohmann::json& document, const std::string& path, std::string* error);

// The report as text, with the same reasons as WriteTuneReport.
bool TuneReportHtml(const nlohmann::json& document, std::string* html, std::string* error);

}  // namespace tune
