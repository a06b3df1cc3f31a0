#include "TuneReport.h"

#include <fstream>

bool WriteTuneReport(const nlohmann::json& tune, const std::string& path, std::string* error) {
  std::ofstream out(path);
  out << "<html><body><pre>" << tune.dump(2) << "</pre></body></html>\n";
  if (!out) *error = "cannot write " + path;
  return static_cast<bool>(out);
}
