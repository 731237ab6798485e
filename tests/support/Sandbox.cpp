/*
 * Gives tests the address of the shared server from environment variables, and a root connection
 * for preparing and inspecting data. The other Admin methods that talk to the server go through
 * exec() or rows(), which send one statement, collect its result at once and turn a failure into
 * an exception that quotes the SQL. quote() is different: it only escapes text for use in a
 * statement.
 */
#include "Sandbox.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace sandbox {

namespace {

// An empty variable counts as not set, so a test stops here with a clear message instead of
// failing later on an empty host or path.
std::string env(const char *name)
{
    const char *value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        throw std::runtime_error(std::string(name) + " is not set: run the tests through tools/test");
    return value;
}

} // namespace

std::string host() { return env("KELMORA_TEST_HOST"); }
unsigned port() { return static_cast<unsigned>(std::stoul(env("KELMORA_TEST_PORT"))); }
std::string socket() { return env("KELMORA_TEST_SOCKET"); }

// The handle's deleter keeps a pointer to library_, so library_ has to be declared, and thereby
// initialised, before handle_.
Admin::Admin(const std::string &socketPath)
    : library_(kelmora::ClientLibrary::load(kelmora::ClientLibrary::DefaultFileName)),
      handle_(library_.newHandle(), kelmora::HandleDeleter{&library_})
{
    // The host name "localhost" makes the client library use the Unix socket, so the port can stay
    // 0.
    if (!library_.mysql_real_connect(handle_.get(), "localhost", "root", "", nullptr, 0, socketPath.c_str(), 0))
        throw std::runtime_error(std::string("sandbox: ") + library_.mysql_error(handle_.get()));
    exec("SET NAMES utf8mb4");
}

void Admin::exec(std::string_view sql)
{
    if (library_.mysql_real_query(handle_.get(), sql.data(), sql.size()) != 0)
        throw std::runtime_error("sandbox: " + std::string(library_.mysql_error(handle_.get())) + " in "
                                 + std::string(sql));
    // A result must be fetched before the connection accepts another statement, so even an
    // unwanted one is stored here and released at the end of the method.
    kelmora::ResultPtr result(library_.mysql_store_result(handle_.get()), kelmora::ResultDeleter{&library_});
}

std::vector<Row> Admin::rows(std::string_view sql)
{
    if (library_.mysql_real_query(handle_.get(), sql.data(), sql.size()) != 0)
        throw std::runtime_error("sandbox: " + std::string(library_.mysql_error(handle_.get())) + " in "
                                 + std::string(sql));
    kelmora::ResultPtr result(library_.mysql_store_result(handle_.get()), kelmora::ResultDeleter{&library_});
    std::vector<Row> out;
    // A statement without a result set, such as an INSERT, has no result to store and gives no
    // rows.
    if (!result)
        return out;
    const unsigned fields = library_.mysql_num_fields(result.get());
    while (MYSQL_ROW row = library_.mysql_fetch_row(result.get())) {
        // The lengths belong to the row just fetched, so they are asked for again each time. They
        // keep values that contain zero bytes whole.
        const unsigned long *lengths = library_.mysql_fetch_lengths(result.get());
        Row r;
        // A null pointer is SQL NULL and becomes nullopt, distinct from an empty string.
        for (unsigned i = 0; i < fields; ++i)
            r.push_back(row[i] ? std::optional<std::string>(std::string(row[i], lengths[i])) : std::nullopt);
        out.push_back(std::move(r));
    }
    return out;
}

std::optional<std::string> Admin::value(std::string_view sql)
{
    // nullopt has two meanings here: no row came back, or the first column of the first row is
    // NULL.
    const auto result = rows(sql);
    return result.empty() || result[0].empty() ? std::nullopt : result[0][0];
}

std::string Admin::freshDatabase(std::string_view hint)
{
    // The process id separates test programs that run side by side, the counter separates calls
    // within one program. With the hint "jobs", process 4242 gets t_jobs_4242_0 and then, on the
    // next call, t_jobs_4242_1.
    static std::atomic<int> counter{0};
    const std::string name =
        "t_" + std::string(hint) + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    // Process ids come round again, so an earlier run may have left a database of this name.
    exec("DROP DATABASE IF EXISTS `" + name + "`");
    exec("CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
    return name;
}

std::vector<std::string> Admin::statementsOf(unsigned long threadId)
{
    std::vector<std::string> statements;
    for (const Row &row : rows("SELECT argument FROM mysql.general_log WHERE command_type = 'Query' AND thread_id = "
                               + std::to_string(threadId)))
        statements.push_back(row[0].value_or(""));
    return statements;
}

void Admin::kill(unsigned long threadId)
{
    exec("KILL CONNECTION " + std::to_string(threadId));
}

std::string Admin::quote(std::string_view text)
{
    // In the worst case each byte is escaped to two, and the library adds a terminating zero. For
    // the four bytes of it's the buffer has 9 bytes, and the resize cuts it to the 5 in use.
    std::string escaped(text.size() * 2 + 1, '\0');
    escaped.resize(library_.mysql_real_escape_string(handle_.get(), escaped.data(), text.data(), text.size()));
    return "'" + escaped + "'";
}

} // namespace sandbox
