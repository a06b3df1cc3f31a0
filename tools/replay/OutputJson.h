#pragma once
// The JSON value the replay tool writes: keys in insertion order, and
// floating-point numbers held as float, so that each one is written in the
// shortest form that reads back to the same float32.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace replay {

using OutputJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool,
                                        std::int64_t, std::uint64_t, float>;

}  // namespace replay
