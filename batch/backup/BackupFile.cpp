/*
 * Turns changed rows into lines of JSON on disk and reads them back in reverse. A writer locks its
 * file and checks that an existing one starts with a header. beginSection must then come before
 * startFlush or append; both note the file's size first, so that dropLastFlush can cut back to it.
 * The reader scans the whole file on opening, keeps the offset of each line, and sorts the lines
 * into entries, conversion records, headers, bad lines and refused ones. Its previous() then walks
 * the offsets backwards and reads each entry from the file again, unless a line was refused.
 */
#include "BackupFile.h"

#include "Exception.h"
#include "FileCalls.h"
#include "StoredBytes.h"
#include "SystemSchema.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

namespace kelmora {

namespace {

constexpr std::array<char, 16> Hex{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

void appendString(std::string &out, std::string_view text)
{
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += Hex[byte >> 4];
            out += Hex[byte & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

// Bytes that are not UTF-8 would make the line invalid JSON, so they go in as an object instead of
// a string: the bytes FF 00 become {"hex":"ff00"}. valueOf tells the two forms apart by their JSON
// type.
void appendValue(std::string &out, std::string_view bytes)
{
    if (IsWellFormedUtf8(bytes)) {
        appendString(out, bytes);
        return;
    }
    out += "{\"hex\":\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += Hex[byte >> 4];
        out += Hex[byte & 15];
    }
    out += "\"}";
}

// Undoes appendValue. A value that is neither a string nor an object with "hex" makes at() throw,
// and entryOf turns that into its own error.
std::string valueOf(const nlohmann::ordered_json &value)
{
    if (value.is_string())
        return value.get<std::string>();
    const std::string hex = value.at("hex").get<std::string>();
    // Without this check the last pair would be a single digit, and "abc" would come back as the
    // bytes AB 0C.
    if (hex.size() % 2 != 0)
        throw std::invalid_argument("odd hex");
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

} // namespace

// The line starts with "database", never with "kind": index() relies on that to tell a damaged
// entry from a damaged header. `change.key` must hold a value for each of `keyColumns`, in the
// same order.
std::string BackupLine(const BackupEntry &entry)
{
    std::string line = "{\"database\":";
    appendValue(line, entry.ref.database);
    line += ",\"table\":";
    appendValue(line, entry.ref.table);
    line += ",\"column\":";
    appendValue(line, entry.ref.column);
    line += ",\"key\":{";
    for (std::size_t i = 0; i < entry.keyColumns.size(); ++i) {
        if (i > 0)
            line += ',';
        // A JSON member name can only be a string, so column names have no hex form as the values
        // do.
        appendString(line, entry.keyColumns[i]);
        line += ':';
        appendValue(line, entry.change.key[i]);
    }
    line += "},\"old\":";
    appendValue(line, entry.change.before);
    line += ",\"new\":";
    appendValue(line, entry.change.after);
    if (!entry.change.how.empty()) {
        line += ",\"how\":";
        appendString(line, entry.change.how);
    }
    line += "}\n";
    return line;
}

namespace {

// Builds an entry from parsed JSON. The ordered JSON type keeps the key columns in the order of
// the line, which matters because check() compares key lists in order. A missing member, a wrong
// type or bad hex all end in the one EInOutError below.
BackupEntry entryOf(const nlohmann::ordered_json &json, const std::string &where)
{
    try {
        if (json.contains("kind"))
            throw std::invalid_argument("another kind of record");
        BackupEntry entry;
        entry.ref = {valueOf(json.at("database")), valueOf(json.at("table")), valueOf(json.at("column"))};
        for (const auto &[column, value] : json.at("key").items()) {
            entry.keyColumns.push_back(column);
            entry.change.key.push_back(valueOf(value));
        }
        if (entry.keyColumns.empty())
            throw std::invalid_argument("no key");
        entry.change.before = valueOf(json.at("old"));
        entry.change.after = valueOf(json.at("new"));
        // Lines of older versions carry no "how".
        if (const auto how = json.find("how"); how != json.end())
            entry.change.how = how->get<std::string>();
        return entry;
    } catch (const std::exception &) {
        throw EInOutError(where + ": not a line of a Kelmora backup.");
    }
}

} // namespace

// Parsing and conversion are separate steps because index() has the JSON at hand already and calls
// entryOf directly.
BackupEntry ParseBackupLine(std::string_view line, const std::string &where)
{
    nlohmann::ordered_json json;
    try {
        json = nlohmann::ordered_json::parse(line);
    } catch (const std::exception &) {
        throw EInOutError(where + ": not a line of a Kelmora backup.");
    }
    return entryOf(json, where);
}

namespace {

[[noreturn]] void failWriting(const std::string &path, std::error_code error)
{
    if (error == std::errc::too_many_symbolic_link_levels)
        throw EInOutError("The backup \"" + path + "\" is a symbolic link: a backup is written to a file of its own, "
                          "never through a link. Choose another path.");
    throw EInOutError("Cannot write the backup \"" + path + "\": " + error.message() + ".");
}

[[noreturn]] void failReading(const std::string &path, std::error_code error)
{
    if (error == std::errc::too_many_symbolic_link_levels)
        throw EInOutError("The backup \"" + path + "\" is a symbolic link: give the path of the file itself.");
    throw EInOutError("Cannot read the backup \"" + path + "\": " + error.message() + ".");
}

// Takes the file's lock, without waiting for a job that holds it.
void lock(const FileDescriptor &file, files::LockMode mode, const std::string &path)
{
    // Only "try again" means that another holder has the lock; other errors are reported with
    // their own message.
    const std::error_code error = files::TryLock(file, mode);
    if (!error)
        return;
    if (error == std::errc::resource_unavailable_try_again)
        throw EInOutError("The backup \"" + path + "\" is in use by another job.");
    throw EInOutError("Cannot lock the backup \"" + path + "\": " + error.message() + ".");
}

// Appends `lines` and waits until they are on the disk.
void writeDurably(const FileDescriptor &file, std::string_view lines, const std::string &path)
{
    // The sync runs only after a complete write, so the error reported is the first one that
    // occurred.
    std::error_code error = files::WriteAll(file, lines);
    if (!error)
        error = files::SyncData(file);
    if (error)
        failWriting(path, error);
}

// The file's size, which is where the next append starts.
std::int64_t sizeOf(const FileDescriptor &file, const std::string &path)
{
    files::FileStatus status;
    if (const std::error_code error = files::Status(file, status))
        failWriting(path, error);
    return status.size;
}

// The file's first line, without its end; a header is far shorter than the
// longest line read here.
std::string firstLine(const FileDescriptor &file, std::int64_t size, const std::string &path)
{
    // At most 1 MiB is read, however large the file. When that holds no newline, find gives npos
    // and substr returns all of the text.
    constexpr std::int64_t Longest = 1 << 20;
    std::string text;
    if (const std::error_code error = files::ReadAt(file, 0, static_cast<std::size_t>(std::min(size, Longest)), text))
        failReading(path, error);
    return text.substr(0, text.find('\n'));
}

// A digest of the row an entry names, its database left out (a restore may
// put every database's rows into one).
std::size_t rowDigest(const BackupEntry &entry)
{
    // Each part is preceded by its length so that different splits cannot join to the same text:
    // "ab","c" gives 2:ab1:c, while "a","bc" gives 1:a2:bc. Two rows may still share a hash, which
    // can only make a row look repeated when it is not, never the reverse.
    std::string joined;
    const auto add = [&](std::string_view part) {
        joined += std::to_string(part.size());
        joined += ':';
        joined += part;
    };
    add(entry.ref.table);
    add(entry.ref.column);
    for (std::size_t i = 0; i < entry.keyColumns.size(); ++i) {
        add(entry.keyColumns[i]);
        add(entry.change.key[i]);
    }
    return std::hash<std::string>{}(joined);
}

} // namespace

// Tries to create the file first and opens an existing one only when that fails because it exists,
// so `created` is known from the open itself and not from an earlier look that could be out of
// date.
BackupWriter::BackupWriter(const std::string &path, BackupScope scope) : path_(path), scope_(scope)
{
    std::error_code error;
    file_ = files::Open(path, files::OpenMode::CreateNew, error);
    const bool created = file_.valid();
    if (!created && error == std::errc::file_exists)
        file_ = files::Open(path, files::OpenMode::AppendExisting, error);
    if (!file_.valid())
        failWriting(path, error);
    // The lock comes before the size, the header and the last byte are looked at, so that no other
    // job holding to the lock changes them in between.
    lock(file_, files::LockMode::Exclusive, path);
    created_ = created;
    if (created) {
        headerBytes_ = 0;
        headersOnly_ = true;
    }
    if (created) {
        // Syncing a file does not by itself keep its name in the folder after a crash, so the
        // folder is synced as well.
        if (const std::error_code synced = files::SyncFolderOf(path))
            failWriting(path, synced);
        return;
    }
    files::FileStatus status;
    if (const std::error_code failed = files::Status(file_, status))
        failWriting(path, failed);
    if (!status.regular)
        throw EInOutError("The backup \"" + path + "\" is no regular file: choose a file for the backup.");
    if (!status.ownedByUser)
        throw EInOutError("The backup \"" + path + "\" belongs to another user: a job adds its lines only to a "
                          "backup of its own. Choose another path.");
    // `fileJob_` stays empty here, so the first beginSection accepts any job. `created_` stays
    // false, so the destructor leaves the file in place.
    if (status.size == 0)
        return;
    // Another job's lines, or a file that is no backup at all, are never
    // added to.
    const std::string first = firstLine(file_, status.size, path);
    try {
        fileJob_ = ParseBackupHeader(first, "The backup \"" + path + "\"");
    } catch (const EInOutError &) {
        throw EInOutError("The file \"" + path + "\" is not a Kelmora backup with a header: a job writes its backup "
                          "to a new file, or to one of the same job.");
    }
    // The line a killed writer left unfinished is ended, so that it stays as
    // it was and the next line starts on a line of its own.
    std::string last;
    // The size is above 0 here, so there is a last byte: in a file of 120 bytes, the one at offset
    // 119.
    if (const std::error_code failed = files::ReadAt(file_, status.size - 1, 1, last))
        failReading(path, failed);
    if (last != "\n")
        writeDurably(file_, "\n", path);
}

// The writer's scope replaces the one in `job` before the comparison, so the check and the written
// header use the same scope. The comparison comes before any write: a refused job leaves the file
// as it was.
void BackupWriter::beginSection(const BackupHeader &job)
{
    BackupHeader header = job;
    header.scope = scope_;
    if (fileJob_ && !SameBackupJob(*fileJob_, header))
        throw EInOutError("The backup \"" + path_ + "\" holds the " + std::string(KindName(fileJob_->kind))
                          + " of `" + fileJob_->database + "`.`" + fileJob_->table + "` on " + fileJob_->server.name()
                          + ": a job adds its lines only to a backup of the same job. Choose another file.");
    // Lines of the section before must be in the file ahead of the new header, or they would be
    // read as part of the new section. A failure of that flush is thrown here.
    finishFlush();
    {
        const std::lock_guard lock(appending_);
        writeDurably(file_, BackupHeaderLine(header), path_);
    }
    // Each header moves the mark forward while no job line has followed, so several empty sections
    // still count as headers only.
    if (headersOnly_)
        headerBytes_ = sizeOf(file_, path_);
    if (!fileJob_)
        fileJob_ = std::move(header);
    inSection_ = true;
}

void BackupWriter::checkSection() const
{
    if (!inSection_)
        throw std::logic_error("backup lines before the section's header");
}

// Uses wait and not get, because get would rethrow a failed flush out of the destructor. The flush
// must be over before the size is compared, and while it runs it uses `file_`.
BackupWriter::~BackupWriter()
{
    if (flushing_.valid())
        flushing_.wait();
    // A job that stopped before its first write leaves no file behind that
    // holds nothing but headers. One that existed before stays, as does one
    // holding a job's line.
    files::FileStatus status;
    if (created_ && headersOnly_ && !files::Status(file_, status) && status.regular && status.size == headerBytes_)
        files::RemoveOpen(file_, path_);
}

// One flush runs at a time. The previous one is finished first, which throws its error if it
// failed and makes the size noted next the true start of the new lines.
void BackupWriter::startFlush(std::function<void(std::string &)> lines)
{
    checkSection();
    finishFlush();
    sizeBeforeFlush_ = sizeOf(file_, path_);
    headersOnly_ = false;
    // launch::async makes the work start on its own thread now; the default policy could put it
    // off until get. The file is captured by reference, which holds because a writer cannot be
    // copied or moved and its destructor waits.
    flushing_ = std::async(std::launch::async, [&file = file_, lines = std::move(lines), path = path_] {
        std::string text;
        lines(text);
        writeDurably(file, text, path);
    });
}

// get() rethrows the flush's error and leaves the future invalid, so an error is reported once and
// a second call returns at once.
void BackupWriter::finishFlush()
{
    if (flushing_.valid())
        flushing_.get();
}

// The lock covers both the size and the write, so lines of several threads do not mix.
// beginSection must have returned before the threads start, as the section check runs outside the
// lock.
void BackupWriter::append(std::string_view lines)
{
    checkSection();
    const std::lock_guard lock(appending_);
    sizeBeforeFlush_ = sizeOf(file_, path_);
    if (!lines.empty())
        headersOnly_ = false;
    writeDurably(file_, lines, path_);
}

// Must follow a startFlush or append, which set the size to cut back to. If the headers end at
// byte 200 and a flush grew the file to 950, the cut goes back to 200; that equals `headerBytes_`,
// so the file counts as headers only again and the destructor may remove it. As wait does not take
// the result, a failed flush still throws at the next finishFlush.
void BackupWriter::dropLastFlush()
{
    if (flushing_.valid())
        flushing_.wait();
    if (sizeBeforeFlush_ >= 0 && !files::Truncate(file_, sizeBeforeFlush_))
        files::SyncData(file_);
    // The lines taken out may have been the only ones after the headers.
    if (headerBytes_ >= 0 && sizeBeforeFlush_ == headerBytes_)
        headersOnly_ = true;
}

// A lent writer wins over the path. `writer_` may point into `own_`, which stays valid because the
// non-copyable writer inside keeps this object from being copied or moved.
JobBackup::JobBackup(BackupWriter *lent, const std::string &path, const std::function<BackupHeader()> &header)
{
    if (lent != nullptr)
        writer_ = lent;
    else if (!path.empty())
        writer_ = &own_.emplace(path);
    if (writer_ != nullptr)
        writer_->beginSection(header());
}

// While scanning, `starts_` holds the start of each line up to the current one, so its size is the
// current line's number. After the scan it has one more item than the file has lines, and line n
// spans from starts_[n-1] to starts_[n] - 1, its newline left out.
BackupReader::BackupReader(const std::string &path, std::size_t longestLine) : path_(path)
{
    std::error_code error;
    file_ = files::Open(path, files::OpenMode::Read, error);
    if (!file_.valid())
        failReading(path, error);
    lock(file_, files::LockMode::Shared, path);

    std::vector<std::size_t> rows; // the digest of every entry's row
    std::array<char, 65536> block{};
    std::string line;
    std::size_t length = 0; // of the line so far, which `line` holds unless it is too long
    std::int64_t offset = 0;
    starts_.push_back(0);
    for (;;) {
        std::size_t n = 0;
        if (const std::error_code failed = files::Read(file_, block.data(), block.size(), n))
            failReading(path, failed);
        if (n == 0)
            break;
        std::string_view rest(block.data(), n);
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            const std::string_view part = rest.substr(0, end);
            // The length goes on counting after the text is dropped: the next offset and the
            // message about a long line both need it. As it only grows, nothing is added to `line`
            // again before the next line.
            length += part.size();
            if (length <= longestLine)
                line += part;
            else
                line.clear();
            // The line goes on in the next block; `line` and `length` carry over to it.
            if (end == std::string_view::npos)
                break;
            offset += static_cast<std::int64_t>(length) + 1;
            if (length > longestLine)
                badLines_.push_back({starts_.size(), "too long (" + std::to_string(length) + " bytes, more than "
                                                         + std::to_string(longestLine)
                                                         + ", twice the server's max_allowed_packet)"});
            else
                index(line, rows);
            // Comes after the line is filed, because index() and the bad lines take their number
            // from the size of `starts_`.
            starts_.push_back(offset);
            line.clear();
            length = 0;
            rest.remove_prefix(end + 1);
        }
    }
    if (length > 0) {
        // The last line has no end: its writer stopped in the middle of it.
        badLines_.push_back({starts_.size(), "cut off (no end of line)"});
        // Counts a newline that is not there, so that the length formula fits this line too. A
        // line of 40 bytes and a cut one of 10 give the starts 0, 41, 52.
        starts_.push_back(offset + static_cast<std::int64_t>(length) + 1);
    }
    nextLine_ = starts_.size() - 1;
    nextBad_ = badLines_.size();

    // Sorting brings equal digests together; adjacent_find finds a run of them and upper_bound
    // jumps past it, so each is kept once. From 3, 5, 5, 5, 9, 9 come 5 and 9, already sorted for
    // the binary search in previous().
    std::sort(rows.begin(), rows.end());
    for (auto it = rows.begin(); (it = std::adjacent_find(it, rows.end())) != rows.end();) {
        repeatedRows_.push_back(*it);
        it = std::upper_bound(it, rows.end(), *it);
    }
}

// Files one line under its number. Damage to a header or record, or a mismatch with the section,
// refuses the line and so blocks the restore; a line that is just no entry is only set aside as
// bad.
void BackupReader::index(std::string_view line, std::vector<std::size_t> &rows)
{
    if (line.empty())
        return;
    const std::uint64_t number = starts_.size();
    nlohmann::ordered_json json;
    try {
        json = nlohmann::ordered_json::parse(line);
    } catch (const std::exception &) {
        // Headers and records start with their kind: one cut off or damaged
        // is refused, never passed over (the lines after it cannot be
        // checked without it, and a record may be what puts a column back).
        if (line.starts_with("{\"kind\":"))
            refuse(number, "a header or record that cannot be read (cut off or damaged)");
        else
            badLines_.push_back({number, "not a line of a Kelmora backup"});
        return;
    }
    if (json.is_object() && json.contains("kind")) {
        const auto &kind = json.at("kind");
        if (kind.is_string() && IsHeaderKind(kind.get<std::string>())) {
            indexHeader(line, number);
            return;
        }
        const std::string where = "Line " + std::to_string(number) + " of the backup \"" + path_ + "\"";
        const auto version = json.find("version");
        // Called for what it throws: an unknown kind or version ends the constructor. A kind that
        // is no string is passed as its JSON text, and a missing or non-integer version as 0.
        IsKnownRecordKind(kind.is_string() ? kind.get<std::string>() : kind.dump(),
                          version != json.end() && version->is_number_integer() ? version->get<int>() : 0, where);
        holdsBackup_ = true;
        ConversionRecord record;
        try {
            record = ParseConversionRecord(line, where);
        } catch (const EInOutError &error) {
            refuse(number, "a conversion record that cannot be read: " + error.message());
            return;
        }
        Named named{BackupKind::Conversion, {}, {}, {}, {}};
        // A start names all the columns of the conversion and a row names just one. Both pass
        // check(), which asks only that the line's columns are among those of the header.
        if (const auto *start = std::get_if<ConversionStart>(&record)) {
            named.database = start->database;
            named.table = start->table;
            for (const ConvertedColumn &column : start->columns)
                named.columns.push_back(column.original.name);
            named.keyColumns = start->keyColumns;
        } else {
            const auto &row = std::get<ConversionRow>(record);
            named.database = row.ref.database;
            named.table = row.ref.table;
            named.columns = {row.ref.column};
            named.keyColumns = row.keyColumns;
        }
        if (check(number, named))
            conversionLines_.push_back(number);
        return;
    }
    BackupEntry entry;
    try {
        entry = entryOf(json, path_);
    } catch (const EInOutError &) {
        badLines_.push_back({number, "not a line of a Kelmora backup"});
        return;
    }
    holdsBackup_ = true;
    if (!check(number, {BackupKind::Fix, entry.ref.database, entry.ref.table, {entry.ref.column}, entry.keyColumns}))
        return;
    ++remaining_;
    // Must come before the moves below, which take the table, column and key names out of the
    // entry.
    rows.push_back(rowDigest(entry));
    // A backup names few columns, mostly one.
    const bool known = std::any_of(columns_.begin(), columns_.end(), [&](const BackupColumn &column) {
        return column.ref.database == entry.ref.database && column.ref.table == entry.ref.table
            && column.ref.column == entry.ref.column && column.keyColumns == entry.keyColumns;
    });
    if (!known)
        columns_.push_back({std::move(entry.ref), std::move(entry.keyColumns)});
}

// After a header, either `sections_.back()` or `brokenHeader_` decides about the lines that
// follow, so the rule of the first line ends here even when the header itself is refused.
void BackupReader::indexHeader(std::string_view line, std::uint64_t number)
{
    holdsBackup_ = true;
    // Lines before the first header belong to no job.
    for (const std::uint64_t before : headerless_)
        refuse(before, "comes before the first header of the file, and belongs to no job");
    headerless_.clear();
    first_.reset();
    try {
        BackupSection section{number, ParseBackupHeader(line, "The header")};
        if (IsSystemSchema(section.header.database)) {
            refuse(number, "a header that names the system schema `" + section.header.database
                               + "`, where Kelmora never writes");
            brokenHeader_ = number;
            return;
        }
        brokenHeader_ = 0;
        sections_.push_back(std::move(section));
    } catch (const EInOutError &error) {
        std::string reason = error.message();
        // The reason becomes part of a longer message, so its closing full stop is dropped.
        if (reason.ends_with('.'))
            reason.pop_back();
        refuse(number, reason);
        brokenHeader_ = number;
    }
}

namespace {

std::string listed(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "`" : ", `") + name + '`';
    return text;
}

} // namespace

// Compares a line with the header of its section, or with the file's first line when there are no
// headers. With a header for columns `name` and `title` and key `id`, a line for `title` with key
// `id` stays, and one with the key `id`, `lang` is refused. Key columns must match in order as
// well.
bool BackupReader::check(std::uint64_t number, const Named &named)
{
    if (IsSystemSchema(named.database)) {
        refuse(number, "names the system schema `" + named.database + "`, where Kelmora never writes");
        return false;
    }
    // Tested before `sections_`, whose last item would still be the section before the refused
    // header, and the lines would be held against the wrong job.
    if (brokenHeader_ != 0) {
        refuse(number, "follows the header on line " + std::to_string(brokenHeader_) + ", which is refused");
        return false;
    }
    const Named *against = nullptr;
    Named ofHeader;
    std::string whose;
    if (!sections_.empty()) {
        const BackupHeader &header = sections_.back().header;
        ofHeader = {header.kind, header.database, header.table, header.columns, header.keyColumns};
        against = &ofHeader;
        whose = "its header on line " + std::to_string(sections_.back().line);
    } else if (first_) {
        against = &*first_;
        whose = "the first line of this file without a header";
        headerless_.push_back(number);
    } else {
        // The first line of a file without headers sets what the others name.
        first_ = named;
        headerless_.push_back(number);
        return true;
    }
    std::string reason;
    if (named.kind != against->kind)
        reason = std::string("is a line of a ") + std::string(KindName(named.kind)) + ", in a section of a "
            + std::string(KindName(against->kind));
    else if (named.database != against->database || named.table != against->table)
        reason = "names `" + named.database + "`.`" + named.table + "`, not `" + against->database + "`.`"
            + against->table + "`";
    else if (const auto other = std::find_if(named.columns.begin(), named.columns.end(),
                                             [&](const std::string &column) {
                                                 return std::find(against->columns.begin(), against->columns.end(),
                                                                  column)
                                                     == against->columns.end();
                                             });
             other != named.columns.end())
        reason = "names column `" + *other + "`, not " + listed(against->columns);
    else if (named.keyColumns != against->keyColumns)
        reason = "names the key " + listed(named.keyColumns) + ", not " + listed(against->keyColumns);
    if (reason.empty())
        return true;
    refuse(number, reason + " as " + whose + " does");
    return false;
}

void BackupReader::refuse(std::uint64_t number, std::string reason)
{
    refusals_.push_back({number, std::move(reason)});
}

ConversionRecord BackupReader::conversionRecord(std::uint64_t number)
{
    const std::size_t i = number - 1;
    std::string line;
    if (const std::error_code error
        = files::ReadAt(file_, starts_[i], static_cast<std::size_t>(starts_[i + 1] - 1 - starts_[i]), line))
        failReading(path_, error);
    return ParseConversionRecord(line, path_ + ", line " + std::to_string(number));
}

// Goes through the lines from the end. `nextLine_` is lowered before a line is looked at, so a
// skipped line is not met again.
bool BackupReader::previous(BackupRecord &record)
{
    if (!refusals_.empty())
        throw EInOutError("The backup \"" + path_ + "\" has refused lines: nothing of it is restored.");
    std::string line;
    while (nextLine_ > 0) {
        const std::size_t i = --nextLine_;
        const std::uint64_t number = i + 1;
        const auto length = static_cast<std::size_t>(starts_[i + 1] - 1 - starts_[i]);
        if (nextBad_ > 0 && badLines_[nextBad_ - 1].number == number) {
            --nextBad_;
            continue;
        }
        // Both lists rise with the line number, as binary_search needs. The section made here is
        // only a probe: the comparison looks at its line and ignores the empty header.
        if (length == 0 || std::binary_search(conversionLines_.begin(), conversionLines_.end(), number)
            || std::binary_search(sections_.begin(), sections_.end(), BackupSection{number, {}},
                                  [](const BackupSection &a, const BackupSection &b) { return a.line < b.line; }))
            continue;
        if (const std::error_code error = files::ReadAt(file_, starts_[i], length, line))
            failReading(path_, error);
        record.number = number;
        // The opening scan kept no entries in memory, so the line is parsed a second time here.
        record.entry = ParseBackupLine(line, path_ + ", line " + std::to_string(number));
        record.rowRepeats = std::binary_search(repeatedRows_.begin(), repeatedRows_.end(), rowDigest(record.entry));
        --remaining_;
        return true;
    }
    return false;
}

} // namespace kelmora
