// kelmora-cli: scans a database for double-encoded text, repairs a column in
// chunks and restores from a backup, on the column jobs the window uses.
#include "Commands.h"
#include "Console.h"
#include "Exception.h"
#include "OptionFiles.h"
#include "PasswordPrompt.h"
#include "ProgressPrinter.h"
#include "TextOutput.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <thread>
#include <iostream>

using namespace kelmora;
using namespace kelmora::cli;

namespace {

// Set by the signal handler and read by the jobs through the pointer in CommonOptions::cancel. It
// has static storage, so it outlives whatever holds that pointer.
std::atomic<bool> interrupted{false};

// Only sets the flag, because a signal handler may do very little else. Stopping and rolling back
// are left to the code that looks at the flag.
extern "C" void onInterrupt(int)
{
    interrupted = true;
}

// What the exit status tells scripts, for the help of each command.
constexpr const char *ScanExitStatus =
    "0 nothing would change, 1 some values would change, 2 the scan stopped (the message is on standard error).";
// Status 3 stands for a run that got to its end with some parts left over, and 2 for one that did
// not. Scripts rely on the difference, so these texts have to change together with the codes the
// commands return.
constexpr const char *DumpExitStatus =
    "0 every statement was read, 3 some statements could not be read and were passed through unchanged (each named "
    "with its line and byte), 2 it stopped (the message is on standard error).";
// Shared by fix and convert, so a change here alters the help of both.
constexpr const char *JobExitStatus =
    "0 every planned row was written or left alone as a conflict, 3 some rows failed (each named with the "
    "server's reason), 2 the job stopped (the message is on standard error).";
constexpr const char *RestoreExitStatus =
    "0 every line was put back or left alone as a conflict, 2 the restore stopped or the backup was refused "
    "(nothing of it written, each refused line named), 3 some rows failed or some lines could not be read (each "
    "named).";

// The options of the `mariadb` client, and the output options every command has.
void addCommonOptions(CLI::App &command, CommonOptions &common, std::string &format, const char *exitStatus)
{
    // CLI11's own help flag also claims -h. Replacing it with --help alone frees -h for --host
    // below, which would otherwise clash when it is added.
    command.set_help_flag("--help", "Print this help and exit");
    command.footer(std::string("Exit status: ") + exitStatus);
    // Each command that calls this binds the same CommonOptions and format. That works because
    // just one subcommand can be given per run.
    ConnectionSettings &c = common.connection;
    const std::string group = "Connection (as the mariadb client; also read from the [client] option group)";
    command.add_option("-h,--host", c.host, "Server host")->group(group)->type_name("HOST");
    command.add_option("-P,--port", c.port, "Server TCP port")->group(group)->type_name("PORT");
    command.add_option("-u,--user", c.user, "User to log in as")->group(group)->type_name("USER");
    // Taken from the command line before parsing (see TakePasswordOption); listed for --help.
    command.add_flag("-p,--password")
        ->description("Password, attached: -pPASSWORD, --password=PASSWORD; alone: asked for")
        ->group(group);
    command.add_option("-S,--socket", c.socket, "Socket file for a local server")->group(group)->type_name("FILE");
    command.add_option("-D,--database", c.database, "Database to work in")->group(group)->type_name("NAME");
    // A missing file is refused while parsing, before a password is asked for or a connection is
    // tried. The validator is copied so that clearing its text affects this option alone.
    command.add_option("--defaults-file", c.defaultsFile, "Read the options from this file only")
        ->group(group)
        ->type_name("FILE")
        ->check(CLI::Validator(CLI::ExistingFile).description(""));
    TlsSettings &tls = c.tls;
    const std::string secure = "TLS (as the mariadb client; also read from the [client] option group)";
    // The TLS options are only stored here. Their paths are not tested for existence and the
    // parser does not weigh them against one another, so --ssl and --skip-ssl may both be given.
    command.add_flag("--ssl", tls.ssl, "Encrypt the connection (implied by the options below)")->group(secure);
    command.add_option("--ssl-ca", tls.ca, "File of the CA certificates that sign the server's")
        ->group(secure)
        ->type_name("FILE");
    command.add_option("--ssl-capath", tls.capath, "Folder of CA certificates (not on Windows)")
        ->group(secure)
        ->type_name("DIR");
    command.add_option("--ssl-cert", tls.cert, "The client's certificate")->group(secure)->type_name("FILE");
    command.add_option("--ssl-key", tls.key, "The client's private key")->group(secure)->type_name("FILE");
    command.add_option("--ssl-cipher", tls.cipher, "Ciphers allowed")->group(secure)->type_name("LIST");
    command.add_option("--ssl-crl", tls.crl, "File of revoked certificates")->group(secure)->type_name("FILE");
    command.add_flag("--ssl-verify-server-cert", tls.verifyServerCert,
                     "Refuse a server whose certificate the CA did not sign or that names another host")
        ->group(secure);
    command.add_flag("--skip-ssl", tls.skipSsl, "Do not encrypt, whatever else asks for it")->group(secure);
    // Stays text until the parse is over, when main turns it into common.json.
    command.add_option("--format", format, "Output: text (default) or json")
        ->type_name("text|json")
        ->check(CLI::IsMember({"text", "json"}).description(""));
    command.add_flag("-q,--quiet", common.quiet, "No progress on standard error");
}

} // namespace

// Takes the passwords out of the arguments, describes the subcommands to CLI11, parses, completes
// the option structs and hands over to one Run function, whose result becomes the exit status. The
// structs are locals of main because CLI11 keeps references to them and fills them during the
// parse, so they must live at least that long.
int main(int argc, char **argv)
{
    // Declared first, so it is destroyed last, after the parser and the option structs.
    const ConsoleSession console;
    std::vector<char *> args;
    PasswordOption password;
    std::vector<std::string> replicas;
    try {
        // From here on args, not argv, is the command line. The replica options are then taken
        // from what this call left in args, so the two calls cannot change places.
        password = TakePasswordOption(argc, argv, args);
        replicas = TakeReplicaDsns(args);
    } catch (const Exception &e) {
        std::cerr << "kelmora-cli: " << e.what() << '\n';
        return ExitFailure;
    }
    // Done before the parser is even built, to keep the time in which the passwords can be seen
    // short. The values are still needed later and stay in password and replicas.
    HidePasswordsFromProcessList(PasswordsGiven(password, replicas));

    CLI::App app{"Finds and repairs double-encoded text (\"Ã¡\" for \"á\") in MariaDB and MySQL tables.",
                 "kelmora-cli"};
    app.set_help_flag("--help", "Print this help and exit");
    app.set_version_flag("--version", "kelmora-cli " KELMORA_VERSION);
    // Exactly one subcommand per run. The sharing of common, format, method and from between
    // commands rests on this, and so does the dispatch at the end, which takes restore for granted
    // once the others are ruled out.
    app.require_subcommand(1);
    app.footer(std::string("Exit status of scan: ") + ScanExitStatus + "\nExit status of fix: " + JobExitStatus
               + "\nExit status of restore: " + RestoreExitStatus
               + "\nExit status of convert: the same as fix's, and 2 when its checks refuse it.\nExit status of "
                 "fix-dump: " + DumpExitStatus + "\n"
               "Run 'kelmora-cli COMMAND --help' for the options of a command.");

    CommonOptions common;
    common.connection.readOptionFiles = true;
    // The jobs learn of Ctrl+C through this pointer; the handler that sets the flag is installed
    // only shortly before a job starts.
    common.cancel = &interrupted;
    std::string format = "text";

    // The method's name, checked against the names of RepairMethod.
    std::string method = "any";
    // Binds the one method variable to whichever command it is called for. The names allowed here
    // must be known to MethodNamed as well, because its result is dereferenced without a test
    // after the parse.
    const auto addMethod = [&](CLI::App &command) {
        command.add_option("--method", method,
                           "Repair method: any (any double encoding, the default) or list (the fixed list of 28 "
                           "replacements)")
            ->type_name("any|list")
            ->check(CLI::IsMember({"any", "list"}).description(""));
    };

    ScanOptions scan;
    CLI::App *scanCommand = app.add_subcommand("scan", "Count the values each text column of the database would change");
    addCommonOptions(*scanCommand, common, format, ScanExitStatus);
    addMethod(*scanCommand);
    // The delimiter splits a single argument, so --tables a,b arrives as two names.
    scanCommand->add_option("--tables", scan.tables, "Only these tables (comma-separated)")
        ->delimiter(',')
        ->type_name("T1,T2");
    // Moved out of the production group, as scan has no throttle options and nothing of it is
    // checked before a chunk.
    AddJobsOption(*scanCommand, scan.jobs, "Columns scanned side by side, each with a connection of its own")
        ->group("Options");

    FixOptions fix;
    CLI::App *fixCommand =
        app.add_subcommand("fix", "Repair one column, or with --all every column that needs it; a dry run unless --execute");
    addCommonOptions(*fixCommand, common, format, JobExitStatus);
    // The option pointers are kept so that --all can be declared incompatible with them. Neither
    // option is marked as required, since --all takes their place; main tests for them after the
    // parse.
    CLI::Option *fixTable = fixCommand->add_option("-t,--table", fix.table, "Table")->type_name("TABLE");
    CLI::Option *fixColumn = fixCommand->add_option("-c,--column", fix.column, "Column")->type_name("COLUMN");
    const std::string allGroup = "Whole database (with --all)";
    // Excluding makes --all together with --table or --column a parse error, so a run covers
    // either one column or the whole database.
    CLI::Option *fixAll =
        fixCommand
            ->add_flag("--all", fix.all,
                       "Every text column that the scan would change, one after another, into one backup")
            ->group(allGroup)
            ->excludes(fixTable)
            ->excludes(fixColumn);
    // Needing --all makes this filter a parse error without it, instead of letting it be silently
    // ignored in a run on a single column. The other options of this group follow the same rule.
    fixCommand->add_option("--tables", fix.choice.tables, "Only these tables (comma-separated)")
        ->delimiter(',')
        ->type_name("T1,T2")
        ->group(allGroup)
        ->needs(fixAll);
    fixCommand->add_option("--exclude-tables", fix.choice.excludeTables, "Not these tables (comma-separated)")
        ->delimiter(',')
        ->type_name("T1,T2")
        ->group(allGroup)
        ->needs(fixAll);
    fixCommand->add_option("--columns", fix.choice.columns, "Only these columns (comma-separated)")
        ->delimiter(',')
        ->type_name("T.C,...")
        ->group(allGroup)
        ->needs(fixAll);
    addMethod(*fixCommand);
    // Bound to --from of both fix and fix-dump. Empty means the option was not given.
    std::string from;
    fixCommand->add_option("--from", from,
                           "Undo only mix-ups through this client character set, as the server names it (cp1251, "
                           "latin1, koi8r, ...: the families scan reports); method any only")
        ->type_name("CHARSET");
    fixCommand->add_flag("--execute", fix.execute, "Write the changes (one transaction per chunk)");
    fixCommand->add_option("--backup", fix.backup,
                           "Backup file (JSON Lines, appended to; the same again carries on a run that stopped); "
                           "default: kelmora-DB-TABLE-COLUMN-TIME.jsonl here, with --all kelmora-DB-all-TIME.jsonl")
        ->type_name("FILE");
    fixCommand->add_flag("--no-backup", fix.noBackup, "Write no backup");
    // fix, restore and convert each have a ThrottleOptions of their own, and the steps after the
    // parse have to be repeated for all three.
    AddThrottleOptions(*fixCommand, fix.throttle);
    AddJobsOption(*fixCommand, fix.jobs,
                  "Workers side by side, each with a connection and a part of the key range of its own");
    fixCommand->add_option("--show", fix.show, "Changes a dry run shows (default 10)")->type_name("N");

    RestoreOptions restore;
    CLI::App *restoreCommand =
        app.add_subcommand("restore", "Put back the old values of a backup; a dry run unless --execute");
    addCommonOptions(*restoreCommand, common, format, RestoreExitStatus);
    // A name without dashes makes this a positional argument. The file must exist when the command
    // line is parsed, so a mistyped path fails before anything connects.
    restoreCommand->add_option("FILE", restore.file, "Backup file written by fix or convert")
        ->required()
        ->type_name("FILE")
        ->check(CLI::Validator(CLI::ExistingFile).description(""));
    restoreCommand->add_flag("--execute", restore.execute, "Write the old values back");
    restoreCommand->add_flag("--other-server", restore.otherServer,
                             "Restore a backup made on another server (a copy of the database) here");
    // Registers the same throttle options as for fix, because writing old values back loads the
    // server too.
    AddThrottleOptions(*restoreCommand, restore.throttle);
    AddJobsOption(*restoreCommand, restore.jobs,
                  "Workers side by side, each with a connection of its own; every line of a row goes to the same "
                  "worker, in the order of the backup");

    ConvertOptions convert;
    CLI::App *convertCommand = app.add_subcommand(
        "convert", "Change columns of a single-byte character set that hold UTF-8 bytes to utf8mb4; a dry run unless "
                   "--execute");
    addCommonOptions(*convertCommand, common, format, JobExitStatus);
    CLI::Option *convertTable = convertCommand->add_option("-t,--table", convert.table, "Table")->type_name("TABLE");
    // Has no delimiter, unlike --tables: two columns are given as -c a -c b, while a,b would be
    // taken as one name.
    CLI::Option *convertColumn =
        convertCommand->add_option("-c,--column", convert.columns, "Column (again for more columns of the table)")
            ->type_name("COLUMN");
    // Works like --all of fix: it shuts out --table and --column, and the options below it need
    // it.
    CLI::Option *convertAll =
        convertCommand
            ->add_flag("--all", convert.all,
                       "Every CHAR, VARCHAR and TEXT column of a single-byte character set, one pair of ALTERs per "
                       "table, which makes utf8mb4 the table's default too")
            ->group(allGroup)
            ->excludes(convertTable)
            ->excludes(convertColumn);
    convertCommand->add_option("--tables", convert.choice.tables, "Only these tables (comma-separated)")
        ->delimiter(',')
        ->type_name("T1,T2")
        ->group(allGroup)
        ->needs(convertAll);
    convertCommand->add_option("--exclude-tables", convert.choice.excludeTables, "Not these tables (comma-separated)")
        ->delimiter(',')
        ->type_name("T1,T2")
        ->group(allGroup)
        ->needs(convertAll);
    convertCommand->add_flag("--database-default", convert.databaseDefault, "Make utf8mb4 the database's default too")
        ->group(allGroup)
        ->needs(convertAll);
    // Just one value passes the check, so any other character set is refused at the parse and not
    // in the middle of a job.
    convertCommand->add_option("--to", convert.to, "Character set to end in (utf8mb4, the only one)")
        ->type_name("utf8mb4")
        ->check(CLI::IsMember({"utf8mb4"}).description(""));
    convertCommand->add_flag("--execute", convert.execute, "Run the ALTERs and rewrite the rows");
    convertCommand->add_flag("--allow-cluster-stall", convert.allowClusterStall,
                             "On a Galera node: run the ALTERs although every node of the cluster stalls while they"
                             " run");
    convertCommand->add_option("--backup", convert.backup,
                               "Backup file (JSON Lines, appended to); default: kelmora-DB-TABLE-convert.jsonl here, "
                               "with --all kelmora-DB-all-convert.jsonl")
        ->type_name("FILE");
    AddThrottleOptions(*convertCommand, convert.throttle);
    AddJobsOption(*convertCommand, convert.jobs,
                  "Workers that rewrite the rows side by side, each with a connection and a part of the key range "
                  "of its own");
    // Zero is refused, so an ALTER is given at least one second to get its lock.
    convertCommand->add_option("--lock-wait-timeout", convert.lockWaitTimeout,
                               "Seconds each ALTER waits for the table's metadata lock (default 10)")
        ->type_name("S")
        ->check(CLI::Range(1, 31536000).description(""));
    convertCommand->add_option("--show", convert.show, "Rows of each kind the report shows (default 5)")->type_name("N");

    FixDumpOptions fixDump;
    CLI::App *fixDumpCommand = app.add_subcommand(
        "fix-dump", "Repair the text in a SQL dump file (mariadb-dump, mysqldump, phpMyAdmin, Adminer); needs no server");
    // This command skips addCommonOptions, since it has no connection and no --format. It
    // therefore sets its help flag and footer itself and has a --quiet of its own, with a
    // different meaning.
    fixDumpCommand->set_help_flag("--help", "Print this help and exit");
    fixDumpCommand->footer(std::string("Exit status: ") + DumpExitStatus);
    // Not checked for being an existing file, as restore's FILE is, because that check would
    // refuse the - that stands for standard input.
    fixDumpCommand->add_option("IN", fixDump.input, "The dump: a file (read through zlib where it ends in .gz), or - for "
                                                   "standard input")
        ->required()
        ->type_name("IN");
    fixDumpCommand->add_option("-o,--output", fixDump.output,
                               "The repaired dump (written through zlib where it ends in .gz); default: standard output")
        ->type_name("OUT");
    addMethod(*fixDumpCommand);
    fixDumpCommand->add_option("--from", from,
                               "Undo only mix-ups through this client character set, as the server names it; method "
                               "any only")
        ->type_name("CHARSET");
    fixDumpCommand->add_option("--tables", fixDump.tables, "Only these tables (comma-separated)")
        ->delimiter(',')
        ->type_name("T1,T2");
    fixDumpCommand->add_option("--columns", fixDump.columns, "Only these columns (comma-separated)")
        ->delimiter(',')
        ->type_name("T.C,...");
    fixDumpCommand->add_flag("--convert", fixDump.convert,
                             "Make tables of a single-byte character set utf8mb4, their values of UTF-8 bytes with them");
    fixDumpCommand->add_option("--report", fixDump.report, "Write the report to this file in JSON")->type_name("FILE");
    fixDumpCommand->add_flag("--report-only", fixDump.reportOnly, "Report only; write no dump");
    fixDumpCommand->add_flag("-q,--quiet", fixDump.quiet, "No report on standard error when --report names a file");
    fixDumpCommand->add_option("--show", fixDump.show, "Changes the report shows for each column (default 10)")
        ->type_name("N");
    // The repair is what takes the time, and it runs on any core.
    fixDump.jobs = std::max(std::thread::hardware_concurrency(), 1u);
    // AddJobsOption is not used because it would cap the default at four. The default takes the
    // full core count, or 1 where the count is unknown and reported as 0; the range is applied to
    // a typed value only.
    fixDumpCommand->add_option("--jobs", fixDump.jobs, "Parts of the dump repaired side by side (default: the cores)")
        ->type_name("N")
        ->check(CLI::Range(1u, 64u).description(""));

    try {
        // CLI11 skips the first entry as the program's name, so args has to begin with it just as
        // argv does.
        app.parse(static_cast<int>(args.size()), args.data());
    } catch (const CLI::ParseError &e) {
        // CLI11 reports --help and --version as exceptions too; exit prints the text and returns 0
        // for them. Its other codes are folded into ExitFailure so that scripts meet only the
        // statuses the help lists.
        const int code = app.exit(e);
        return code == 0 ? ExitNothing : ExitFailure;
    }

    common.json = format == "json";
    // The replicas were taken out of args before the parse, so the parser cannot refuse them for
    // scan or fix-dump. This test does it instead.
    if (!replicas.empty() && !fixCommand->parsed() && !restoreCommand->parsed() && !convertCommand->parsed()) {
        std::cerr << "kelmora-cli: --check-replica is an option of fix, restore and convert.\n";
        return ExitFailure;
    }
    // Fills in what the parser never got to see. It has to happen before settings() is called,
    // which reads the list both for the replicas and for whether lag was asked for.
    fix.throttle.checkReplicas = restore.throttle.checkReplicas = convert.throttle.checkReplicas = replicas;
    // Only meaningful after the parse. For a command that was not given the count is zero, so
    // calling it for all three does no harm.
    NoteGivenThrottleOptions(*fixCommand, fix.throttle);
    NoteGivenThrottleOptions(*restoreCommand, restore.throttle);
    NoteGivenThrottleOptions(*convertCommand, convert.throttle);
    // Has to come before the --from test below, which compares fix.method.
    scan.method = fix.method = fixDump.method = *MethodNamed(method);
    try {
        if (password.prompt)
            common.connection.password = PromptPassword("Enter password: ");
        else if (password.given)
            common.connection.password = password.value;
        // Testing fix.method also covers fix-dump, as both were just set from the same name. With
        // --method list the run stops here; otherwise the character set given narrows the method
        // for both commands. Scan has no --from and keeps its method.
        if (!from.empty()) {
            if (fix.method != RepairMethod::Any)
                throw EConvertError("--from goes with --method any.");
            fix.method = fixDump.method = RepairMethod::AnyThrough(from);
        }
        // A dump needs no server, and no option file is read for it.
        if (fixDumpCommand->parsed())
            return RunFixDump(fixDump);
#ifndef _WIN32
        // As the mariadb client says it, before the first connection.
        PrintWarnings(ReadOptionFiles(common.connection.defaultsFile, false).warnings);
#endif
        // From here Ctrl+C stops the job between chunks, which rolls back
        // the running one.
        std::signal(SIGINT, onInterrupt);
        // Each branch returns the status of its Run function, so at most one command runs.
        if (scanCommand->parsed())
            return RunScan(common, scan);
        if (fixCommand->parsed()) {
            if (fix.all)
                return RunFixAll(common, fix);
            // The parser cannot demand these two, because they may be missing when --all is given.
            // That case has already returned above.
            if (fix.table.empty() || fix.column.empty())
                throw EConvertError("fix needs --table and --column, or --all.");
            return RunFix(common, fix);
        }
        if (convertCommand->parsed()) {
            if (convert.all)
                return RunConvertAll(common, convert);
            if (convert.table.empty() || convert.columns.empty())
                throw EConvertError("convert needs --table and --column, or --all.");
            return RunConvert(common, convert);
        }
        // Just restore is left here: one subcommand is required and the other four have returned.
        return RunRestore(common, restore);
    } catch (const EAbort &) {
        // C++ takes the first handler that fits, so an interrupted run has to be tested for ahead
        // of the more general exceptions. It still ends with ExitFailure.
        std::cerr << "kelmora-cli: interrupted.\n";
    } catch (const Exception &e) {
        // The server's messages quote values ("Duplicate entry '...'").
        std::cerr << "kelmora-cli: " << FailureKind(e) << ": " << Printable(e.what()) << '\n';
    } catch (const std::exception &e) {
        // Catches what the standard library throws, such as std::bad_alloc, so that it ends in a
        // message and an exit status and not in std::terminate.
        std::cerr << "kelmora-cli: error: " << Printable(e.what()) << '\n';
    }
    // Reached only from the handlers, since all paths through the try block return.
    return ExitFailure;
}
