#include "CharsetFit.h"

#include "BatchConnection.h"
#include "Exception.h"
#include "Utf8.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <unordered_map>

namespace kelmora {

namespace {

// Room a statement leaves under max_allowed_packet for the packet's own
// bytes; a small limit keeps half of itself.
constexpr std::size_t PacketMargin = 1024;

std::size_t statementBudget(std::size_t maxStatementBytes)
{
    return maxStatementBytes > 2 * PacketMargin ? maxStatementBytes - PacketMargin : maxStatementBytes / 2;
}

std::string lower(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return result;
}

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// In well-formed UTF-8 only the lead of a four-byte sequence (a character
// past U+FFFF) is F0 or above.
bool hasFourByteSequence(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xF0; });
}

bool isPlainIdentifier(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

} // namespace

CharsetFit::CharsetFit(std::string charset) : charset_(std::move(charset))
{
    const std::string name = lower(charset_);
    if (name == "utf8mb4" || name == "utf16" || name == "utf16le" || name == "utf32")
        reach_ = Reach::Unicode;
    else if (name == "utf8mb3" || name == "utf8")
        reach_ = Reach::BasicPlane;
    else if (name == "swe7")
        reach_ = Reach::Server;
}

std::optional<bool> CharsetFit::localAnswer(std::string_view text) const
{
    // The connection sends text as utf8mb4: bytes that are not UTF-8 would be
    // refused, or stored as "?", whatever the column's set.
    if (!utf8::isValid(text))
        return false;
    switch (reach_) {
    case Reach::Unicode:
        return true;
    case Reach::BasicPlane:
        return !hasFourByteSequence(text);
    case Reach::Ascii:
        if (isAscii(text))
            return true;
        break;
    case Reach::Server:
        break;
    }
    return std::nullopt;
}

std::vector<bool> CharsetFit::holds(BatchConnection &connection, const std::vector<std::string_view> &texts) const
{
    std::vector<bool> result(texts.size(), false);
    // The texts the server decides, each once however often it repeats, and
    // for each such text of `texts` the one asked for it.
    std::vector<std::string_view> asked;
    std::unordered_map<std::string_view, std::size_t> askedIndex;
    std::vector<std::pair<std::size_t, std::size_t>> answeredBy;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (const std::optional<bool> local = localAnswer(texts[i])) {
            result[i] = *local;
            continue;
        }
        const auto [it, added] = askedIndex.try_emplace(texts[i], asked.size());
        if (added)
            asked.push_back(texts[i]);
        answeredBy.emplace_back(i, it->second);
    }
    if (asked.empty())
        return result;
    const std::vector<bool> answers = askServer(connection, asked);
    for (const auto &[i, a] : answeredBy)
        result[i] = answers[a];
    return result;
}

std::vector<bool> CharsetFit::askServer(BatchConnection &connection, const std::vector<std::string_view> &texts) const
{
    if (!isPlainIdentifier(charset_))
        throw EDatabaseError("Character set name \"" + charset_ + "\" is not a plain identifier.");
    // Each text is converted into the set and back, in a derived table so
    // that it travels once; the server's conversion is the very one an
    // UPDATE of the column makes, "?" and any other substitute included.
    const std::string head = "SELECT i, CAST(CONVERT(CONVERT(v USING " + charset_
        + ") USING utf8mb4) AS BINARY) = CAST(v AS BINARY) FROM (";
    static constexpr std::string_view Tail = ") AS t";
    const std::size_t budget = statementBudget(connection.maxStatementBytes());

    std::vector<bool> answers(texts.size(), false);
    const auto run = [&](const std::string &sql) {
        connection.forEachRow(sql, [&](const RowView &row) {
            std::size_t index = 0;
            const std::string_view i = row.at(0);
            const auto [end, error] = std::from_chars(i.data(), i.data() + i.size(), index);
            if (error == std::errc() && end == i.data() + i.size() && index < answers.size())
                answers[index] = row.at(1) == "1";
        });
    };

    std::string sql = head;
    bool empty = true;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        // A text that cannot fit a statement on its own is never quoted: it
        // stays unchecked, and so not holdable.
        if (head.size() + texts[index].size() + Tail.size() > budget)
            continue;
        const std::string literal = connection.quote(texts[index]);
        const std::string number = std::to_string(index);
        const std::string first = "SELECT " + number + " AS i, " + literal + " AS v";
        if (head.size() + first.size() + Tail.size() > budget)
            continue;
        const std::string next = " UNION ALL SELECT " + number + ", " + literal;
        if (!empty && sql.size() + next.size() + Tail.size() > budget) {
            run(sql.append(Tail));
            sql = head;
            empty = true;
        }
        sql += empty ? first : next;
        empty = false;
    }
    if (!empty)
        run(sql.append(Tail));
    return answers;
}

} // namespace kelmora
