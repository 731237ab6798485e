#pragma once

#include "DumpReport.h"
#include "DumpRewriter.h"

#include <string>

namespace kelmora::dump {

class DumpOutput;

// Repairs the dump in the file at `path` (read as it stands, never through
// zlib) on options.workers threads, as DumpRewriter repairs it on one: the
// same output and the same report.
//
// The file is cut into parts of a few megabytes at split points, lines that
// start with INSERT or REPLACE. Each part is read on its own, with the state
// (tables described, character set, SQL mode, delimiter) that the parts
// before it left, and written in the dump's order. Where a statement before
// a part changed that state, or a split point was no statement's start (a
// line inside a string literal), the parts read ahead of it are read again
// from the right point; a part that finds no split point within a few
// megabytes past its end is read on as a stream. Memory holds a few parts
// per thread, whatever the length of a line.
//
// With `tallyFirst`, a first read tallies each column's families and a
// second writes: parts of the first read in which nothing was repaired and
// nothing rewritten are copied as they stand, since the column families can
// change nothing in them.
DumpReport RepairFileInParts(const std::string &path, DumpOutput &output, const DumpOptions &options,
                             bool tallyFirst);

// The first split point at or after `from`: a position at the start of a
// line (after a line break) where the bytes "INSERT " or "REPLACE " begin,
// or the file's size where none follows.
std::uint64_t NextSplitPoint(const std::string &path, std::uint64_t from, std::uint64_t size);

} // namespace kelmora::dump
