#pragma once

#include "DumpReport.h"
#include "DumpRewriter.h"

#include <functional>
#include <memory>
#include <string>

namespace kelmora::dump {

class DumpInput;
class DumpOutput;

// Repairs the dump in the file at `path` (read as it stands, never through
// zlib) on options.workers threads, as DumpRewriter repairs it on one: the
// same output and the same report.
//
// The file is cut into parts of a few megabytes along its lines (LineScout):
// runs of INSERT and REPLACE statements are read on the pool, each part from
// the state (tables described, character set, SQL mode, delimiter) the
// statements before it left; the other statements (CREATE TABLE, SET, ...)
// are read as they are met, so that the parts after them start from the
// state they leave. Parts are written in the dump's order. Where a part did
// not end where the next was cut to start (a line inside a string literal
// that looked like a statement's start), or started from another state, the
// dump is read on as a stream from where the last part ended, and cut again
// from there. Memory holds a few parts per thread, whatever the length of a
// line.
//
// With `tallyFirst`, a first read tallies each column's families and a
// second writes: parts of the first read in which nothing was repaired and
// nothing rewritten are copied as they stand, since the column families can
// change nothing in them.
DumpReport RepairFileInParts(const std::string &path, DumpOutput &output, const DumpOptions &options,
                             bool tallyFirst);

// The same from a stream (standard input, a file read through zlib), which
// `open` gives from its start: once, or twice with `tallyFirst`. Only the
// parts being read and those read ahead are kept in memory.
DumpReport RepairStreamInParts(const std::function<std::unique_ptr<DumpInput>()> &open, DumpOutput &output,
                               const DumpOptions &options, bool tallyFirst);

} // namespace kelmora::dump
