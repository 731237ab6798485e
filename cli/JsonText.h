#pragma once

#include "ColumnJob.h"
#include "GaleraState.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace kelmora::cli {

// A row's key as {"column": value}.
nlohmann::ordered_json KeyObject(const std::vector<std::string> &keyColumns, const std::vector<std::string> &key);

// The index that keys the rows: {"index": "PRIMARY", "columns": ["id"]}.
nlohmann::ordered_json KeyIndexObject(const std::string &keyName, const std::vector<std::string> &keyColumns);

// The server's cluster: {"type": "galera", "nodes": 3, "state": "Synced",
// "status": "Primary"}; null off a cluster.
nlohmann::ordered_json ClusterObject(const GaleraState &cluster);

// The rows the server refused: [{"key": {...}, "message": "..."}].
nlohmann::ordered_json FailuresArray(const std::vector<std::string> &keyColumns, const std::vector<FailedRow> &failures);

// Changes with what the method did: [{"key": {...}, "before", "after", "how"}].
nlohmann::ordered_json ChangesArray(const std::vector<std::string> &keyColumns,
                                    const std::vector<PlannedChange> &changes);

// The values a repair left alone as serialized data, or those that lost
// bytes before they were read:
// {"count": N, "examples": [{"key": {...}, "value": "..."}]}.
nlohmann::ordered_json SerializedObject(const std::vector<std::string> &keyColumns,
                                        const SerializedNotRepaired &serialized);

// How the report's connection travels: {"encrypted": true, "tls_version":
// "TLSv1.3"}, or false and null in clear (`tlsVersion` empty).
nlohmann::ordered_json ConnectionObject(const std::string &tlsVersion);

// One line of JSON; bytes that are not UTF-8 (a binary key) become U+FFFD.
std::string JsonText(const nlohmann::ordered_json &value);

} // namespace kelmora::cli
