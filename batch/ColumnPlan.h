#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelmora {

// One row whose value a method changes. `key` holds the values of the
// table's key columns (see TableShape) as the server's text; `how` says what
// the method did (MethodRepair::how), for the preview, the reports and the
// backup.
struct PlannedChange {
    std::vector<std::string> key;
    std::string before, after;
    std::string how = {};
};

// The values a repair leaves as they are although they hold mixed-up text:
// they look PHP-serialized but parse neither with their lengths as stored
// nor with those from before the mix-up (MethodRepair::serializedNotRepaired).
// Counted, the first few kept with their key.
struct SerializedNotRepaired {
    static constexpr std::size_t ExamplesKept = 3;
    struct Value {
        std::vector<std::string> key;
        std::string value;
    };

    std::uint64_t count = 0;
    std::vector<Value> examples;

    void add(Value value);
    void add(const SerializedNotRepaired &other);
};

// The values that lost bytes before they were read: the server stored "?"
// for bytes their family holds no character for (MethodRepair::lostBytes).
// Their repair is partial; they are counted as serialized values are.
using LostBytes = SerializedNotRepaired;

struct ColumnPlan {
    std::vector<std::string> keyColumns;
    std::string keyName; // the index that keys the rows: "PRIMARY" or a UNIQUE index
    std::uint64_t rows = 0; // rows read
    std::vector<PlannedChange> changes;
    SerializedNotRepaired serialized;
    LostBytes lostBytes;
};

} // namespace kelmora
