#include "Commands.h"
#include "Exception.h"
#include "JsonText.h"
#include "ProgressPrinter.h"
#include "Restore.h"

#include <iostream>

namespace kelmora::cli {

int RunRestore(const CommonOptions &common, const RestoreOptions &options)
{
    BatchConnection connection(common.connection);
    RestoreTally tally;
    try {
        ProgressPrinter progress(common.quiet);
        RestoreBackup(connection, options.file, options.execute, options.chunkSize, &progress, common.cancel, tally);
    } catch (const Exception &) {
        if (options.execute)
            std::cerr << "kelmora-cli: stopped after " << Grouped(tally.entries) << " backup lines: "
                      << Grouped(tally.restored) << " rows restored in " << Grouped(tally.chunksCommitted)
                      << " committed chunks stay, the running chunk was rolled back.\n";
        throw;
    }
    if (common.json) {
        const nlohmann::ordered_json report{{"file", options.file},         {"entries", tally.entries},
                                            {"restored", tally.restored},   {"conflicts", tally.conflicts},
                                            {"dry_run", !options.execute}};
        std::cout << JsonText(report) << '\n';
        return ExitNothing;
    }
    std::cout << options.file << ": " << Grouped(tally.entries) << " rows in the backup, " << Grouped(tally.restored)
              << (options.execute ? " restored" : " would be restored");
    if (tally.conflicts > 0)
        std::cout << ", " << Grouped(tally.conflicts) << " left alone because their value is no longer the one the backup wrote";
    std::cout << (options.execute ? ".\n" : ". Dry run: nothing was written; add --execute to write.\n");
    return ExitNothing;
}

} // namespace kelmora::cli
