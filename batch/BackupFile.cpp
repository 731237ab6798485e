/*
 * Writes changed rows to a backup file as one JSON object per line and reads them back from the
 * end. BackupLine and ParseBackupLine are inverses and fix the format; the writer and the reader
 * deal only in whole lines. BackupWriter collects lines in pending_, and startFlush hands them to
 * a thread that writes and syncs them. That thread uses the writer's descriptor, so at most one
 * flush runs at a time, and finishFlush is where its failure surfaces. BackupReader first indexes
 * the line offsets, then previous() takes them from the back.
 */
#include "BackupFile.h"

#include "Exception.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kelmora {

namespace {

constexpr std::array<char, 16> Hex{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

// Decides whether a value can be stored as a JSON string or has to be written as hex. Empty text
// is valid.
bool isValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // C0 and C1 could only begin overlong forms, and F5 and above only code points past
        // 10FFFF, so they fall to the last branch with stray continuation bytes.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid; checking here keeps the loop below
        // within bounds.
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and ends as
            // 0x20AC, the euro sign.
            code = (code << 6) | (next & 0x3Fu);
        }
        // Overlong forms, surrogates and code points beyond Unicode.
        if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF
            || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// Expects valid UTF-8, as bytes from 0x20 up are copied unchanged apart from the quote and the
// backslash.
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

void appendValue(std::string &out, std::string_view bytes)
{
    if (isValidUtf8(bytes)) {
        appendString(out, bytes);
        return;
    }
    // The bytes FF 00 become {"hex":"ff00"}; being an object, the value cannot be mistaken for
    // text that looks like hex.
    out += "{\"hex\":\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += Hex[byte >> 4];
        out += Hex[byte & 15];
    }
    out += "\"}";
}

std::string valueOf(const nlohmann::ordered_json &value)
{
    if (value.is_string())
        return value.get<std::string>();
    // at() throws when the value is no object or has no "hex"; ParseBackupLine turns this, like
    // the other exceptions here, into its own error.
    const std::string hex = value.at("hex").get<std::string>();
    if (hex.size() % 2 != 0)
        throw std::invalid_argument("odd hex");
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

} // namespace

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
        appendString(line, entry.keyColumns[i]);
        line += ':';
        // change.key runs parallel to keyColumns and must hold a value for each of its names.
        appendValue(line, entry.change.key[i]);
    }
    line += "},\"old\":";
    appendValue(line, entry.change.before);
    line += ",\"new\":";
    appendValue(line, entry.change.after);
    line += "}\n";
    return line;
}

BackupEntry ParseBackupLine(std::string_view line, const std::string &where)
{
    try {
        // ordered_json keeps the key columns in the order of the line, where plain json would sort
        // them by name.
        const auto json = nlohmann::ordered_json::parse(line);
        BackupEntry entry;
        entry.ref = {valueOf(json.at("database")), valueOf(json.at("table")), valueOf(json.at("column"))};
        for (const auto &[column, value] : json.at("key").items()) {
            entry.keyColumns.push_back(column);
            entry.change.key.push_back(valueOf(value));
        }
        // Without a key the entry could not say which row it belongs to.
        if (entry.keyColumns.empty())
            throw std::invalid_argument("no key");
        entry.change.before = valueOf(json.at("old"));
        entry.change.after = valueOf(json.at("new"));
        return entry;
    } catch (const std::exception &) {
        throw EInOutError(where + ": not a line of a Kelmora backup.");
    }
}

namespace {

// The error code comes as an argument because building the message may itself change errno.
[[noreturn]] void failWriting(const std::string &path, int error)
{
    throw EInOutError("Cannot write the backup \"" + path + "\": " + std::strerror(error) + ".");
}

// Appends `lines` and waits until they are on the disk.
void writeDurably(int fd, const std::string &lines, const std::string &path)
{
    std::size_t done = 0;
    while (done < lines.size()) {
        // write may take only part of the data, so the loop goes on from what is done.
        const ssize_t n = ::write(fd, lines.data() + done, lines.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno, so it is reported as a full disk.
        if (n <= 0)
            failWriting(path, n < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(n);
    }
    if (::fdatasync(fd) != 0)
        failWriting(path, errno);
}

} // namespace

BackupWriter::BackupWriter(const std::string &path) : path_(path)
{
    // O_APPEND puts every write at the current end, also after dropLastFlush has shortened the
    // file. Mode 0600 lets only the owner read a newly created file, which holds table data.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0)
        failWriting(path, errno);
}

BackupWriter::~BackupWriter()
{
    // The thread must be done before its descriptor is closed. wait() does not rethrow, as a
    // destructor must not throw, so a caller who needs the outcome calls finishFlush first. Lines
    // still pending are not written.
    if (flushing_.valid())
        flushing_.wait();
    ::close(fd_);
}

void BackupWriter::add(const BackupEntry &entry)
{
    pending_ += BackupLine(entry);
}

void BackupWriter::startFlush(std::function<void(std::string &)> more)
{
    // Waiting for the previous flush keeps the lines in order and makes the size taken next a line
    // boundary; a failure of that flush is thrown here.
    finishFlush();
    sizeBeforeFlush_ = ::lseek(fd_, 0, SEEK_END);
    // The thread owns its lines and path, so add() can fill pending_ again meanwhile.
    flushing_ = std::async(std::launch::async,
                           [fd = fd_, lines = std::move(pending_), more = std::move(more), path = path_]() mutable {
                               if (more)
                                   more(lines);
                               writeDurably(fd, lines, path);
                           });
    // A moved-from string has no specified content, so it is emptied explicitly.
    pending_.clear();
}

void BackupWriter::finishFlush()
{
    // get() rethrows the thread's exception and leaves the future invalid, so a second call does
    // nothing.
    if (flushing_.valid())
        flushing_.get();
}

void BackupWriter::flush()
{
    startFlush();
    finishFlush();
}

void BackupWriter::dropLastFlush()
{
    // wait() keeps a failed flush from throwing here, so that a partly written line can be cut off
    // too.
    if (flushing_.valid())
        flushing_.wait();
    // The size is -1 if lseek failed; the file is then left alone.
    if (sizeBeforeFlush_ >= 0 && ::ftruncate(fd_, sizeBeforeFlush_) == 0)
        ::fdatasync(fd_);
}

BackupReader::BackupReader(const std::string &path) : path_(path), file_(std::fopen(path.c_str(), "rb"))
{
    if (file_ == nullptr)
        throw EInOutError("Cannot read the backup \"" + path + "\": " + std::strerror(errno) + ".");
    std::array<char, 65536> block{};
    std::int64_t offset = 0;
    std::int64_t start = 0;
    for (;;) {
        const std::size_t n = std::fread(block.data(), 1, block.size(), file_);
        for (std::size_t i = 0; i < n; ++i, ++offset) {
            if (block[i] != '\n')
                continue;
            // Blank lines are left out: "a", a blank line and an unterminated "bc" give the ranges
            // 0 to 1 and 3 to 5, ends exclusive.
            if (offset > start) {
                starts_.push_back(start);
                ends_.push_back(offset);
            }
            start = offset + 1;
        }
        // A short read means the end of the file or an error; ferror below tells them apart.
        if (n < block.size())
            break;
    }
    if (std::ferror(file_))
        throw EInOutError("Cannot read the backup \"" + path + "\": " + std::strerror(errno) + ".");
    // The last line may lack its line feed.
    if (offset > start) {
        starts_.push_back(start);
        ends_.push_back(offset);
    }
}

BackupReader::~BackupReader()
{
    std::fclose(file_);
}

bool BackupReader::previous(BackupEntry &entry)
{
    if (starts_.empty())
        return false;
    const std::int64_t start = starts_.back();
    const auto length = static_cast<std::size_t>(ends_.back() - start);
    // Built before the pop, while the size of starts_ is still this line's number among the
    // non-empty ones.
    const std::string where = path_ + ", line " + std::to_string(starts_.size());
    // Popped before the read, so after an exception the next call goes on with the line before.
    starts_.pop_back();
    ends_.pop_back();
    std::string line(length, '\0');
    if (::fseeko(file_, start, SEEK_SET) != 0 || std::fread(line.data(), 1, length, file_) != length)
        throw EInOutError("Cannot read the backup \"" + path_ + "\": " + std::strerror(errno) + ".");
    entry = ParseBackupLine(line, where);
    return true;
}

} // namespace kelmora
