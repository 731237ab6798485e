/*
 * Turns results of the column jobs and facts about the server into JSON values, which JsonText
 * then writes as text. The row lists share KeyObject for their keys, so a row is named the same
 * way among failures, changes and serialized values. The objects are ordered_json, which keeps
 * keys in the order they are added.
 */
#include "JsonText.h"

namespace kelmora::cli {

nlohmann::ordered_json KeyObject(const std::vector<std::string> &keyColumns, const std::vector<std::string> &key)
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    // Stops at the shorter list, so a key with fewer values than columns gives fewer members
    // instead of reading past its end.
    for (std::size_t i = 0; i < keyColumns.size() && i < key.size(); ++i)
        object[keyColumns[i]] = key[i];
    return object;
}

nlohmann::ordered_json KeyIndexObject(const std::string &keyName, const std::vector<std::string> &keyColumns)
{
    return {{"index", keyName}, {"columns", keyColumns}};
}

nlohmann::ordered_json ClusterObject(const GaleraState &cluster)
{
    // Converts to JSON null, so the caller can store the result under its key without a test of
    // its own.
    if (!cluster.on)
        return nullptr;
    return {{"type", "galera"},
            {"nodes", cluster.clusterSize},
            {"state", cluster.localState},
            {"status", cluster.clusterStatus}};
}

nlohmann::ordered_json FailuresArray(const std::vector<std::string> &keyColumns, const std::vector<FailedRow> &failures)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const FailedRow &row : failures)
        array.push_back({{"key", KeyObject(keyColumns, row.key)}, {"message", row.message}});
    return array;
}

nlohmann::ordered_json ChangesArray(const std::vector<std::string> &keyColumns,
                                    const std::vector<PlannedChange> &changes)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const PlannedChange &change : changes)
        array.push_back({{"key", KeyObject(keyColumns, change.key)},
                         {"before", change.before},
                         {"after", change.after},
                         {"how", change.how}});
    return array;
}

nlohmann::ordered_json SerializedObject(const std::vector<std::string> &keyColumns,
                                        const SerializedNotRepaired &serialized)
{
    nlohmann::ordered_json examples = nlohmann::ordered_json::array();
    for (const SerializedNotRepaired::Value &example : serialized.examples)
        examples.push_back({{"key", KeyObject(keyColumns, example.key)}, {"value", example.value}});
    return {{"count", serialized.count}, {"examples", std::move(examples)}};
}

nlohmann::ordered_json ConnectionObject(const std::string &tlsVersion)
{
    // Both members come from the one string, so they cannot disagree: an empty version gives false
    // and null.
    return {{"encrypted", !tlsVersion.empty()},
            {"tls_version", tlsVersion.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(tlsVersion)}};
}

std::string JsonText(const nlohmann::ordered_json &value)
{
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace kelmora::cli
