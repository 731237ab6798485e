#pragma once

#include "Restore.h"

namespace kelmora {

class BackupReader;

// Puts back the columns of the conversions a backup records, last one
// first: each column goes back through its binary type (unless a stopped
// conversion left it there), the rows the conversion rewrote get their old
// bytes back where they still hold the bytes it wrote, and the column gets
// its old definition again. Rows that held UTF-8 bytes keep them, as they
// did before. Everything is checked before anything is written: a column
// that is neither in its converted nor its binary type, or a value that
// would not fit the old definition, stops the restore with the reason (the
// rows named). Without `settings.execute` it only counts.
void RestoreConversions(BatchConnection &connection, BackupReader &reader, const RestoreSettings &settings,
                        ProgressSink *sink, const std::atomic<bool> *cancel, RestoreTally &tally);

} // namespace kelmora
