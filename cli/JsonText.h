#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace kelmora::cli {

// A row's key as {"column": value}.
nlohmann::ordered_json KeyObject(const std::vector<std::string> &keyColumns, const std::vector<std::string> &key);

// One line of JSON; bytes that are not UTF-8 (a binary key) become U+FFFD.
std::string JsonText(const nlohmann::ordered_json &value);

} // namespace kelmora::cli
