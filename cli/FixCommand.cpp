#include "ColumnScanner.h"
#include "Commands.h"
#include "Exception.h"
#include "JsonText.h"
#include "ProgressPrinter.h"
#include "TableShape.h"
#include "TextOutput.h"

#include <chrono>
#include <ctime>
#include <iostream>
#include <unistd.h>

namespace kelmora::cli {

namespace {

constexpr std::size_t PageSize = 10000;

struct Outcome {
    std::uint64_t rows = 0, changed = 0, written = 0, conflicts = 0;
};

// kelmora-DATABASE-TABLE-COLUMN-YYYYMMDD-HHMMSS.jsonl in the working folder.
std::string defaultBackupName(const ColumnRef &ref)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string name = "kelmora-" + ref.database + "-" + ref.table + "-" + ref.column + "-" + stamp + ".jsonl";
    for (char &c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32)
            c = '_';
    return name;
}

void showChanges(const std::vector<std::string> &keyColumns, const std::vector<PlannedChange> &changes)
{
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    for (const PlannedChange &change : changes) {
        const MarkedChange shown = terminal ? MarkChange(change.before, change.after)
                                            : MarkedChange{change.before, change.after};
        std::cout << KeyText(keyColumns, change.key) << "\n  - " << shown.before << "\n  + " << shown.after << '\n';
    }
}

} // namespace

int RunFix(const CommonOptions &common, const FixOptions &options)
{
    BatchConnection connection(common.connection);
    ColumnRef ref{connection.database(), options.table, options.column};
    Outcome outcome;
    std::string backup;

    if (!options.execute) {
        const TableShape shape = DescribeColumn(connection, ref);
        ColumnScanner scanner(connection, ref, shape, options.method, PageSize);
        std::vector<PlannedChange> shown, page;
        {
            ProgressPrinter progress(common.quiet);
            for (;;) {
                if (common.cancel != nullptr && common.cancel->load())
                    throw EAbort("Operation aborted");
                if (!scanner.next(page))
                    break;
                outcome.changed += page.size();
                for (PlannedChange &change : page)
                    if (shown.size() < options.show)
                        shown.push_back(std::move(change));
                page.clear();
                progress.progress(scanner.rowsRead(), std::max(shape.estimatedRows, scanner.rowsRead()));
            }
        }
        outcome.rows = scanner.rowsRead();
        if (!common.json)
            showChanges(shape.keyColumns, shown);
    } else {
        {
            ColumnRef described = ref;
            DescribeColumn(connection, described);
            ref = described;
        }
        WriteOptions write;
        write.chunkSize = options.chunkSize;
        if (!options.noBackup)
            backup = write.backupPath = options.backup.empty() ? defaultBackupName(ref) : options.backup;
        FixTally tally;
        try {
            ProgressPrinter progress(common.quiet);
            FixColumn(connection, ref, options.method, write, &progress, common.cancel, tally);
        } catch (const Exception &) {
            std::cerr << "kelmora-cli: stopped after reading " << Grouped(tally.rows) << " rows: "
                      << Grouped(tally.written) << " rows written in " << Grouped(tally.chunksCommitted)
                      << " committed chunks stay, the running chunk was rolled back. Run the same command again to carry on.\n";
            throw;
        }
        outcome = {tally.rows, tally.changed, tally.written, tally.conflicts};
    }

    if (common.json) {
        const nlohmann::ordered_json report{{"table", ref.table},         {"column", ref.column},
                                            {"method", MethodName(options.method)},
                                            {"rows", outcome.rows},       {"changed", outcome.changed},
                                            {"written", outcome.written}, {"conflicts", outcome.conflicts},
                                            {"dry_run", !options.execute}};
        std::cout << JsonText(report) << '\n';
        return ExitNothing;
    }
    const std::string name = ref.table + "." + ref.column;
    if (!options.execute) {
        std::cout << name << ": " << Grouped(outcome.rows) << " rows, " << Grouped(outcome.changed)
                  << " would change. Dry run: nothing was written; add --execute to write.\n";
        return ExitNothing;
    }
    std::cout << name << ": " << Grouped(outcome.rows) << " rows, " << Grouped(outcome.changed) << " to change, "
              << Grouped(outcome.written) << " written";
    if (outcome.conflicts > 0)
        std::cout << ", " << Grouped(outcome.conflicts) << " left alone because they changed on the server meanwhile";
    std::cout << ".\n";
    if (!backup.empty() && outcome.written > 0)
        std::cout << "Backup: " << backup << '\n';
    return ExitNothing;
}

} // namespace kelmora::cli
