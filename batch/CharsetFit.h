#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

class BatchConnection;

// Which texts a column's character set can hold, as the server converts
// them. A repair the column cannot hold is not planned: the server would
// refuse it, or store "?" (or, for a few characters of some sets, another
// character) for it. The UTF-8 sets and UTF-16/32 are decided here, and ASCII
// for every set but swe7 (whose 7 bits put Swedish letters in place of
// "[\]{|}" and others); the rest by asking the server for the round trip of
// the text through the set, since client-side converters differ from the
// server's for several sets. Text that is not well-formed UTF-8 fits no set:
// the connection sends text as utf8mb4.
class CharsetFit {
public:
    explicit CharsetFit(std::string charset);

    // Whether the column holds `text`, when that can be told without the
    // server; nullopt when the server must be asked.
    std::optional<bool> localAnswer(std::string_view text) const;
    // For each text, whether the column holds it unchanged; asks the server
    // for the texts that cannot be decided here, in statements that stay
    // under the connection's max_allowed_packet. A text too long for a
    // statement of its own is not checked, and so not held.
    std::vector<bool> holds(BatchConnection &connection, const std::vector<std::string_view> &texts) const;

    const std::string &charset() const noexcept { return charset_; }

private:
    // What can be told here: any text (utf8mb4, UTF-16, UTF-32), text without
    // characters past U+FFFF (utf8mb3), ASCII (most sets), nothing (swe7).
    enum class Reach { Unicode, BasicPlane, Ascii, Server };

    // The round trip of each text, by as few statements as fit the packet.
    std::vector<bool> askServer(BatchConnection &connection, const std::vector<std::string_view> &texts) const;

    std::string charset_;
    Reach reach_ = Reach::Ascii;
};

} // namespace kelmora
