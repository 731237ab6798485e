/*
 * Loads the MySQL or MariaDB client library at run time and looks up its functions by name, so the
 * program starts without it. load() opens the file, resolves the functions and initialises the
 * library once per file name, then keeps it in a process-wide map. newHandle() makes connection
 * handles under the same mutex.
 */
#include "ClientLibrary.h"

#include "Exception.h"

#include <map>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kelmora {

#if defined(_WIN32)
const char *const ClientLibrary::DefaultFileName = "libmysql.dll";
#elif defined(__APPLE__)
const char *const ClientLibrary::DefaultFileName = "libmariadb.3.dylib";
#else
const char *const ClientLibrary::DefaultFileName = "libmariadb.so.3";
#endif

// The operating system's handle of a loaded library file.
struct ClientLibrary::Module {
#ifdef _WIN32
    HMODULE handle = nullptr;
    void *symbol(const char *name) const { return reinterpret_cast<void *>(GetProcAddress(handle, name)); }
    // Owns the handle, so dropping a Module unloads the library. open() creates one only after a
    // successful load, and thus the handle is not null here.
    ~Module() { FreeLibrary(handle); }
    static std::unique_ptr<Module> open(const std::string &fileName)
    {
        HMODULE h = LoadLibraryA(fileName.c_str());
        if (!h)
            return nullptr;
        auto module = std::make_unique<Module>();
        module->handle = h;
        return module;
    }
#else
    void *handle = nullptr;
    void *symbol(const char *name) const { return dlsym(handle, name); }
    ~Module() { dlclose(handle); }
    static std::unique_ptr<Module> open(const std::string &fileName)
    {
        // RTLD_NOW makes a library with unresolved symbols fail here and not at a later call;
        // RTLD_LOCAL keeps its symbols from serving other libraries.
        void *h = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h)
            return nullptr;
        auto module = std::make_unique<Module>();
        module->handle = h;
        return module;
    }
#endif
};

namespace {

// Guards loading and mysql_init, which touch the library's global state.
std::mutex &libraryMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string loadError(const std::string &fileName)
{
    return "Can not load default MySQL library (\"" + fileName + "\" or \"" + fileName
        + "\"). Check your installation.";
}

} // namespace

ClientLibrary::ClientLibrary(std::unique_ptr<Module> module) : module_(std::move(module)) {}

// Fills one function pointer per entry of the list, using the entry's name as both member and
// symbol. It goes on after a miss, and a single missing function makes the result false.
bool ClientLibrary::resolve()
{
    bool complete = true;
#define KELMORA_RESOLVE(name)                                                                                     \
    name = reinterpret_cast<decltype(name)>(module_->symbol(#name));                                              \
    complete = complete && name != nullptr;
    KELMORA_CLIENT_FUNCTIONS(KELMORA_RESOLVE)
#undef KELMORA_RESOLVE
    return complete;
}

// A library that failed resolve() was never initialised, and its pointer to mysql_server_end may
// be null. The module is unloaded after this body, so the call still finds its code.
ClientLibrary::~ClientLibrary()
{
    if (initialised_)
        mysql_server_end();
}

const ClientLibrary &ClientLibrary::load(const std::string &fileName)
{
    // Libraries stay loaded for the life of the process, also after a
    // failed connection; they are finalised when the process ends.
    static std::map<std::string, std::unique_ptr<ClientLibrary>> loaded;
    // Held through the whole load, so two threads asking for the same file cannot both initialise
    // it.
    const std::lock_guard lock(libraryMutex());
    if (auto it = loaded.find(fileName); it != loaded.end())
        return *it->second;

    std::unique_ptr<Module> module = Module::open(fileName);
    if (!module)
        module = Module::open(fileName); // the load is tried twice
    if (!module)
        throw EInOutError(loadError(fileName));

    std::unique_ptr<ClientLibrary> library(new ClientLibrary(std::move(module)));
    if (!library->resolve())
        throw EInOutError(loadError(fileName));
    library->mysql_server_init(-1, nullptr, nullptr);
    library->initialised_ = true;
    // The map owns the library through a pointer and nothing is erased, so the returned reference
    // stays valid as more libraries are added.
    return *loaded.emplace(fileName, std::move(library)).first->second;
}

// The result is null when memory runs out. The caller owns the handle and has to close it with
// mysql_close.
MYSQL *ClientLibrary::newHandle() const
{
    const std::lock_guard lock(libraryMutex());
    return mysql_init(nullptr);
}

} // namespace kelmora
