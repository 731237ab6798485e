#pragma once

#include <mysql.h>

#include <memory>
#include <string>

namespace kelmora {

// Every client-library function the program calls, resolved by name.
#define KELMORA_CLIENT_FUNCTIONS(X)                                                                              \
    X(mysql_server_init)                                                                                         \
    X(mysql_server_end)                                                                                          \
    X(mysql_get_client_info)                                                                                     \
    X(mysql_init)                                                                                                \
    X(mysql_options)                                                                                             \
    X(mysql_thread_end)                                                                                          \
    X(mysql_real_connect)                                                                                        \
    X(mysql_select_db)                                                                                           \
    X(mysql_close)                                                                                               \
    X(mysql_ping)                                                                                                \
    X(mysql_get_server_info)                                                                                     \
    X(mysql_get_host_info)                                                                                       \
    X(mysql_get_character_set_info)                                                                              \
    X(mysql_character_set_name)                                                                                  \
    X(mysql_real_query)                                                                                          \
    X(mysql_store_result)                                                                                        \
    X(mysql_use_result)                                                                                          \
    X(mysql_next_result)                                                                                         \
    X(mysql_free_result)                                                                                         \
    X(mysql_num_fields)                                                                                          \
    X(mysql_num_rows)                                                                                            \
    X(mysql_fetch_field_direct)                                                                                  \
    X(mysql_fetch_row)                                                                                           \
    X(mysql_fetch_lengths)                                                                                       \
    X(mysql_real_escape_string)                                                                                  \
    X(mysql_affected_rows)                                                                                       \
    X(mysql_info)                                                                                                \
    X(mysql_insert_id)                                                                                           \
    X(mysql_error)                                                                                               \
    X(mysql_errno)                                                                                               \
    X(mysql_sqlstate)                                                                                            \
    X(mysql_thread_id)                                                                                           \
    X(mysql_set_character_set)

// The MySQL/MariaDB client library, loaded at run time by its file name and
// kept loaded until the process ends (then finalised and unloaded). Types
// come from the library's own header; nothing is linked against it.
class ClientLibrary {
public:
    // The platform's file name of MariaDB Connector/C 3.
    static const char *const DefaultFileName;

    // The library loaded from `fileName`, loading it on first use (tried
    // twice). Throws EInOutError when it cannot be loaded or lacks a function.
    // Safe to call from several threads.
    static const ClientLibrary &load(const std::string &fileName);

    // A new client handle. mysql_init sets up the calling thread's state in
    // the library, which is not safe to do from two threads at once.
    MYSQL *newHandle() const;

    ClientLibrary(const ClientLibrary &) = delete;
    ClientLibrary &operator=(const ClientLibrary &) = delete;
    ~ClientLibrary();

#define KELMORA_DECLARE_POINTER(name) decltype(&::name) name = nullptr;
    KELMORA_CLIENT_FUNCTIONS(KELMORA_DECLARE_POINTER)
#undef KELMORA_DECLARE_POINTER

private:
    struct Module;
    explicit ClientLibrary(std::unique_ptr<Module> module);
    bool resolve();

    std::unique_ptr<Module> module_;
    bool initialised_ = false;
};

// Owners of the library's handles.
struct ResultDeleter {
    const ClientLibrary *library = nullptr;
    void operator()(MYSQL_RES *result) const noexcept { library->mysql_free_result(result); }
};
using ResultPtr = std::unique_ptr<MYSQL_RES, ResultDeleter>;

struct HandleDeleter {
    const ClientLibrary *library = nullptr;
    void operator()(MYSQL *handle) const noexcept { library->mysql_close(handle); }
};
using HandlePtr = std::unique_ptr<MYSQL, HandleDeleter>;

// Held by a worker thread that opens client handles: when the thread is done
// it releases what the library keeps for it. The handles must be closed first.
class ClientThreadScope {
public:
    explicit ClientThreadScope(const ClientLibrary &library) : library_(library) {}
    ClientThreadScope(const ClientThreadScope &) = delete;
    ClientThreadScope &operator=(const ClientThreadScope &) = delete;
    ~ClientThreadScope() { library_.mysql_thread_end(); }

private:
    const ClientLibrary &library_;
};

} // namespace kelmora
