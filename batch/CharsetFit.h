#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

class BatchConnection;

// Which texts a column's character set can hold, as the server converts
// them. A repair the column cannot hold is not planned: the server would
// refuse it, or store "?" for it. The UTF-8 sets and UTF-16/32 are decided
// here; every other set by asking the server for the round trip of the text
// through it, since client-side converters differ from the server's for
// several sets.
class CharsetFit {
public:
    explicit CharsetFit(std::string charset);

    // Whether the column holds `text`, when that can be told without the
    // server (ASCII always fits); nullopt when the server must be asked.
    std::optional<bool> localAnswer(std::string_view text) const;
    // For each text, whether the column holds it unchanged; asks the server
    // for the texts that cannot be decided here, in statements that stay
    // under the connection's max_allowed_packet.
    std::vector<bool> holds(BatchConnection &connection, const std::vector<std::string_view> &texts) const;

    const std::string &charset() const noexcept { return charset_; }

private:
    std::string charset_;
};

} // namespace kelmora
