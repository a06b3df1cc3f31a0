#pragma once
#include <nlohmann/json.hpp>
#include <string>
bool WriteTuneReport(const nlohmann::json& tune, const std::string& path, std::string* error);
