#include "Grants.h"

#include <algorithm>

namespace kelmora {

namespace {

// Reads SHOW GRANTS' words: `quoted` names (`` doubled inside), 'strings'
// and plain words and marks, skipping spaces.
class Words {
public:
    explicit Words(std::string_view text) : text_(text) {}

    bool atEnd()
    {
        skipSpaces();
        return at_ >= text_.size();
    }
    char peek()
    {
        skipSpaces();
        return at_ < text_.size() ? text_[at_] : '\0';
    }
    // The next word: a quoted name unquoted, a mark ("," "(" ")" "." "*")
    // alone, or a run of letters, digits and underscores.
    std::string next(bool *quoted = nullptr)
    {
        skipSpaces();
        if (quoted != nullptr)
            *quoted = false;
        if (at_ >= text_.size())
            return {};
        const char first = text_[at_];
        if (first == '`' || first == '\'') {
            if (quoted != nullptr)
                *quoted = true;
            std::string name;
            for (++at_; at_ < text_.size(); ++at_) {
                if (text_[at_] == first) {
                    if (at_ + 1 < text_.size() && text_[at_ + 1] == first) {
                        name += first;
                        ++at_;
                        continue;
                    }
                    ++at_;
                    break;
                }
                name += text_[at_];
            }
            return name;
        }
        if (!isWordChar(first))
            return std::string(1, text_[at_++]);
        const std::size_t start = at_;
        while (at_ < text_.size() && isWordChar(text_[at_]))
            ++at_;
        return std::string(text_.substr(start, at_ - start));
    }

private:
    static bool isWordChar(char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    }
    void skipSpaces()
    {
        while (at_ < text_.size() && text_[at_] == ' ')
            ++at_;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// A grant's database pattern against a name: `%` any run, `_` any one
// character, `\` takes the next character as it is.
bool matches(std::string_view pattern, std::string_view name)
{
    if (pattern.empty())
        return name.empty();
    if (pattern[0] == '%') {
        for (std::size_t skip = 0; skip <= name.size(); ++skip)
            if (matches(pattern.substr(1), name.substr(skip)))
                return true;
        return false;
    }
    if (name.empty())
        return false;
    if (pattern[0] == '\\' && pattern.size() > 1)
        return pattern[1] == name[0] && matches(pattern.substr(2), name.substr(1));
    return (pattern[0] == '_' || pattern[0] == name[0]) && matches(pattern.substr(1), name.substr(1));
}

// One line's grants; none for a line that grants no privilege on data.
std::vector<Grant> parseLine(std::string_view line)
{
    Words words(line);
    if (words.next() != "GRANT")
        return {};
    std::vector<Grant> grants;
    Grant current;
    bool quoted = false;
    // The privileges, up to ON at the top level.
    for (;;) {
        if (words.atEnd())
            return {};
        const std::string word = words.next(&quoted);
        if (quoted)
            return {}; // a role granted: GRANT `role` TO ...
        if (word == "ON")
            break;
        if (word == "(") {
            while (!words.atEnd() && words.peek() != ')') {
                const std::string column = words.next();
                if (column != ",")
                    current.columns.push_back(column);
            }
            words.next();
        } else if (word == ",") {
            grants.push_back(std::move(current));
            current = Grant{};
        } else {
            std::string upper = word;
            std::ranges::transform(upper, upper.begin(),
                                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
            current.privilege += current.privilege.empty() ? upper : " " + upper;
        }
    }
    grants.push_back(std::move(current));
    if (grants.front().privilege == "PROXY")
        return {};
    // The object: *.*, *, db.*, db.table (TABLE before it allowed); a
    // routine's grants are none of the data's.
    std::string first = words.next(&quoted);
    if (!quoted && first == "TABLE")
        first = words.next(&quoted);
    else if (!quoted && (first == "PROCEDURE" || first == "FUNCTION" || first == "PACKAGE"))
        return {};
    std::string database = first, table = "*";
    if (words.peek() == '.') {
        words.next();
        table = words.next();
    } else if (first != "*") {
        return {}; // a table of the current database: SHOW GRANTS never writes it so
    }
    for (Grant &grant : grants) {
        grant.database = database;
        grant.table = table;
    }
    return grants;
}

} // namespace

std::vector<Grant> ParseGrants(const std::vector<std::string> &lines)
{
    std::vector<Grant> grants;
    for (const std::string &line : lines)
        for (Grant &grant : parseLine(line))
            grants.push_back(std::move(grant));
    return grants;
}

bool Grants(const std::vector<Grant> &grants, std::string_view privilege, std::string_view database,
            std::string_view table, std::string_view column)
{
    return std::ranges::any_of(grants, [&](const Grant &grant) {
        if (grant.privilege != privilege && grant.privilege != "ALL PRIVILEGES" && grant.privilege != "ALL")
            return false;
        if (grant.database != "*" && !matches(grant.database, database))
            return false;
        if (grant.table != "*" && grant.table != table)
            return false;
        return grant.columns.empty() || (!column.empty() && std::ranges::find(grant.columns, column) != grant.columns.end());
    });
}

} // namespace kelmora
