#pragma once

#include "DumpReport.h"
#include "DumpRewriter.h"

#include <cstdint>
#include <map>
#include <string>

namespace kelmora::dump {

// The report of a dump read in parts, from the parts' reports in the dump's
// order: what one read of the whole dump would have counted.
class ReportMerge {
public:
    explicit ReportMerge(std::size_t examples) : examples_(examples) {}

    void add(const DumpRewriter::Part &part);
    // The report, the columns without a value left out; each column's family
    // as `families` gives it (the first read's report), where given.
    DumpReport finish(std::uint64_t bytes, const DumpReport *families);

private:
    void addColumn(ColumnReport &into, const ColumnReport &part) const;
    void addExamples(std::vector<DumpValue> &into, const std::vector<DumpValue> &part) const;

    std::size_t examples_;
    std::map<std::string, TableReport> tables_; // by lower-case name
    DumpReport report_;
    std::uint64_t linesBefore_ = 0;
};

} // namespace kelmora::dump
