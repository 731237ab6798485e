/*
 * Asks a server for its wsrep variables and status, turns the rows into one GaleraState, and
 * answers from it whether a job may write here and how large its transactions may be.
 * ReadGaleraState runs both SHOW statements, merges their rows into one map keyed by lower-case
 * name and hands it to GaleraStateFrom; the methods then work on that snapshot and never ask the
 * server again. Off a cluster only `on` is filled in, so the refusals, the limits and summary()
 * test it before any other field. A number that is missing or does not parse becomes 0, which the
 * limits take as no limit.
 */
#include "GaleraState.h"

#include "BatchConnection.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kelmora {

namespace {

std::string lower(std::string_view text)
{
    // The cast to unsigned char below is needed because std::tolower is undefined for negative
    // values, which bytes above 127 are where char is signed.
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return result;
}

// The result points into the caller's text, so a temporary string passed here must live until the
// view has been used.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// A missing name and an empty value look the same here; where the difference matters,
// GaleraStateFrom asks values.contains() instead.
std::string valueOf(const ServerValues &values, std::string_view name)
{
    const auto found = values.find(name);
    return found == values.end() ? std::string() : found->second;
}

// A whole number, none when the text is anything else (empty, negative, "-1").
std::optional<std::uint64_t> number(std::string_view text)
{
    text = trimmed(text);
    std::uint64_t value = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so "128K" parses as 128 but leaves
    // `stop` before the end and is refused. A value too large for 64 bits sets `error`.
    if (text.empty() || error != std::errc() || stop != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool isOn(std::string_view value)
{
    const std::string text = lower(trimmed(value));
    return text == "on" || text == "1" || text == "yes" || text == "true";
}

// Whether the comma-separated list `set` holds `word`, as wsrep_mode lists its flags.
bool listHolds(std::string_view set, std::string_view word)
{
    const std::string wanted = lower(word);
    while (!set.empty()) {
        const std::size_t comma = set.find(',');
        // Without a comma, substr(0, npos) takes the rest of the list, so the last word is
        // compared too. Whole words are compared: a longer flag that merely contains `word` does
        // not count.
        if (lower(trimmed(set.substr(0, comma))) == wanted)
            return true;
        if (comma == std::string_view::npos)
            break;
        set.remove_prefix(comma + 1);
    }
    return false;
}

// The smaller of two limits of which 0 means none.
std::uint64_t tighter(std::uint64_t a, std::uint64_t b)
{
    // std::min alone would let an unset limit win: tighter(0, 500) must be 500, not 0.
    return a == 0 ? b : b == 0 ? a : std::min(a, b);
}

// GaleraStateFrom sees only what these two lists ask for. A variable it is to read must be added
// here as well, in lower case, or it will look as if the server did not have it.
constexpr std::string_view Variables[] = {"wsrep_on",          "wsrep_provider",        "wsrep_provider_options",
                                          "wsrep_max_ws_rows", "wsrep_max_ws_size",     "wsrep_mode",
                                          "wsrep_replicate_myisam"};
constexpr std::string_view Status[] = {"wsrep_cluster_size", "wsrep_cluster_status", "wsrep_local_state_comment"};

template <std::size_t N>
std::string namedIn(std::string_view show, const std::string_view (&names)[N])
{
    // The names go into the SQL without escaping, so pass only constants like the lists above.
    std::string sql = std::string(show) + " WHERE Variable_name IN (";
    for (std::size_t i = 0; i < N; ++i)
        sql += (i == 0 ? "'" : ", '") + std::string(names[i]) + "'";
    return sql + ")";
}

} // namespace

bool GaleraState::synced() const
{
    // Both conditions count: a node may call itself Synced while its component is not the primary
    // one. Off a cluster both fields are empty and this is false, so nodeRefusal tests `on` first.
    return lower(clusterStatus) == "primary" && localState == "Synced";
}

std::string GaleraState::summary() const
{
    if (!on)
        return "none";
    std::string text = "Galera, " + std::to_string(clusterSize) + (clusterSize == 1 ? " node, " : " nodes, ")
        + (localState.empty() ? "state unknown" : localState);
    // The status is added after the node's own state: two nodes, Synced and non-Primary give
    // "Galera, 2 nodes, Synced, non-Primary".
    if (lower(clusterStatus) != "primary")
        text += ", " + (clusterStatus.empty() ? std::string("not in the primary component") : clusterStatus);
    return text;
}

std::optional<std::string> GaleraState::engineRefusal(std::string_view engine) const
{
    const std::string name = lower(engine);
    if (!on || name == "innodb" || (name == "myisam" && replicatesMyIsam) || (name == "aria" && replicatesAria))
        return std::nullopt;
    std::string reason = "uses " + std::string(engine)
        + ", an engine this cluster does not replicate: a repair would change this node alone and leave the"
          " others as they are. ";
    // The advice must name a setting this server has. Aria can be switched on through wsrep_mode
    // only, so with wsrep_replicate_myisam, or with neither setting, converting the table is all
    // that is offered for it.
    const bool modes = replicationSetting == "wsrep_mode";
    if (name == "myisam" && !replicationSetting.empty())
        reason += modes ? "Add REPLICATE_MYISAM to wsrep_mode" : "Set wsrep_replicate_myisam=ON";
    else if (name == "aria" && modes)
        reason += "Add REPLICATE_ARIA to wsrep_mode";
    else
        return reason + "Convert the table to InnoDB first.";
    return reason + " on every node, or convert the table to InnoDB first.";
}

std::size_t GaleraState::chunkRowLimit(std::uint64_t averageRowBytes) const
{
    if (!on)
        return 0;
    std::uint64_t rows = maxWriteSetRows;
    // Two row images, each perhaps twice the estimate, make the factor 4: a limit of 1000000 bytes
    // and rows of 500 give 1000000 / 2000 = 500 rows, or 300 if wsrep_max_ws_rows is 300. The
    // floor of 1 matters for very wide rows, where the division gives 0 and would read as no
    // limit.
    if (maxWriteSetBytes > 0 && averageRowBytes > 0)
        rows = tighter(rows, std::max<std::uint64_t>(1, maxWriteSetBytes / (4 * averageRowBytes)));
    return static_cast<std::size_t>(rows);
}

std::size_t GaleraState::chunkByteLimit() const
{
    // With a limit of 2000000 bytes, a transaction may carry 1000000 bytes of old and new values;
    // an unset limit stays 0.
    return on ? static_cast<std::size_t>(maxWriteSetBytes / 2) : 0;
}

std::optional<std::string> GaleraState::nodeRefusal() const
{
    if (!on || synced())
        return std::nullopt;
    // Tested before the node's own state, because outside the primary component the advice to wait
    // for Synced would not fit.
    if (lower(clusterStatus) != "primary")
        return "This node is not in the cluster's primary component (wsrep_cluster_status "
            + (clusterStatus.empty() ? std::string("unknown") : clusterStatus)
            + "): it takes no writes. Connect to a Synced node of the cluster.";
    return "This node is " + (localState.empty() ? std::string("in an unknown state") : localState)
        + ", not Synced: it does not keep up with the cluster now. Connect to a Synced node, or wait until this one"
          " is Synced again.";
}

std::string GaleraVariablesStatement()
{
    return namedIn("SHOW GLOBAL VARIABLES", Variables);
}

std::string GaleraStatusStatement()
{
    return namedIn("SHOW GLOBAL STATUS", Status);
}

std::optional<std::string> ProviderOption(std::string_view options, std::string_view name)
{
    while (!options.empty()) {
        const std::size_t semicolon = options.find(';');
        const std::string_view option = options.substr(0, semicolon);
        const std::size_t equals = option.find('=');
        // Names must match exactly, letter case included, and the first match wins. The split is
        // at the first "=", so a value may hold another one. "name =" gives an empty string, not
        // none.
        if (equals != std::string_view::npos && trimmed(option.substr(0, equals)) == name)
            return std::string(trimmed(option.substr(equals + 1)));
        if (semicolon == std::string_view::npos)
            break;
        options.remove_prefix(semicolon + 1);
    }
    return std::nullopt;
}

GaleraState GaleraStateFrom(const ServerValues &values)
{
    GaleraState state;
    const std::string provider = lower(trimmed(valueOf(values, "wsrep_provider")));
    // wsrep_on alone is not enough: without a provider, or with "none", nothing replicates and the
    // server counts as no cluster node.
    state.on = isOn(valueOf(values, "wsrep_on")) && !provider.empty() && provider != "none";
    if (!state.on)
        return state;
    state.clusterSize = number(valueOf(values, "wsrep_cluster_size")).value_or(0);
    state.clusterStatus = valueOf(values, "wsrep_cluster_status");
    state.localState = valueOf(values, "wsrep_local_state_comment");
    state.maxWriteSetRows = number(valueOf(values, "wsrep_max_ws_rows")).value_or(0);
    const std::string options = valueOf(values, "wsrep_provider_options");
    // Either limit may be unset: 2000000 and 0 give 2000000, while 2000000 and 1000000 give
    // 1000000.
    state.maxWriteSetBytes = tighter(number(valueOf(values, "wsrep_max_ws_size")).value_or(0),
                                     number(ProviderOption(options, "repl.max_ws_size").value_or("")).value_or(0));
    state.flowControlLimit = number(ProviderOption(options, "gcs.fc_limit").value_or("")).value_or(0);
    // Presence decides, not the value: an empty wsrep_mode still tells engineRefusal which setting
    // to name. When a server has both variables, wsrep_mode wins and the older one is not read.
    if (values.contains("wsrep_mode")) {
        state.replicationSetting = "wsrep_mode";
        state.replicatesMyIsam = listHolds(valueOf(values, "wsrep_mode"), "REPLICATE_MYISAM");
        state.replicatesAria = listHolds(valueOf(values, "wsrep_mode"), "REPLICATE_ARIA");
    } else if (values.contains("wsrep_replicate_myisam")) {
        state.replicationSetting = "wsrep_replicate_myisam";
        state.replicatesMyIsam = isOn(valueOf(values, "wsrep_replicate_myisam"));
    }
    return state;
}

ServerValues ReadServerValues(BatchConnection &connection, std::string_view sql)
{
    ServerValues values;
    connection.forEachRow(sql, [&](const RowView &row) {
        // Lower-casing here is what lets GaleraStateFrom look names up in one spelling. A NULL
        // becomes an empty value but keeps its entry, so contains() still finds it.
        values[lower(row.at(0))] = row.isNull(1) ? std::string() : std::string(row.at(1));
    });
    return values;
}

GaleraState ReadGaleraState(BatchConnection &connection)
{
    ServerValues values = ReadServerValues(connection, GaleraVariablesStatement());
    // merge() keeps the entry already present when both maps have a name, so a variable would win
    // over a status value; the two lists share no name.
    values.merge(ReadServerValues(connection, GaleraStatusStatement()));
    return GaleraStateFrom(values);
}

} // namespace kelmora
