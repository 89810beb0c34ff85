/*
 * Opens a client library with dlopen, fills a ClientApi with its function addresses and caches the
 * result by path. A library enters the map only once every symbol is resolved and
 * mysql_server_init has succeeded. Nothing erases entries, so returned references stay valid.
 */
#include "db/client_library.h"

#include "db/db_error.h"

#include <dlfcn.h>

#include <map>
#include <memory>

namespace db {
namespace {

struct LoadedLibrary {
    void* handle = nullptr;
    ClientApi api;
};

std::string systemReason()
{
    // Reading the error also clears it, so a second call in a row gives "unknown reason".
    const char* reason = dlerror();
    return reason ? reason : "unknown reason";
}

std::unique_ptr<LoadedLibrary> loadFrom(const std::string& path)
{
    dlerror();
    // RTLD_NOW makes unresolved functions fail here instead of at a later call; RTLD_LOCAL keeps
    // the library's symbols from satisfying those of libraries loaded afterwards.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        throw DbError("Cannot load the MySQL client library \"" + path + "\": " + systemReason());
    auto library = std::make_unique<LoadedLibrary>();
    library->handle = handle;
// The reason is copied before dlclose, which can replace the pending error text. Each pointer
// takes its type from the declaration in mysql.h.
#define REPLICADOR_RESOLVE(name)                                                                            \
    library->api.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                          \
    if (!library->api.name) {                                                                               \
        std::string reason = systemReason();                                                                \
        dlclose(handle);                                                                                    \
        throw DbError("The MySQL client library \"" + path + "\" lacks the function " #name ": " + reason); \
    }
    REPLICADOR_CLIENT_FUNCTIONS(REPLICADOR_RESOLVE)
#undef REPLICADOR_RESOLVE
    if (library->api.mysql_server_init(0, nullptr, nullptr) != 0) {
        dlclose(handle);
        throw DbError("The MySQL client library \"" + path + "\" could not be initialised");
    }
    return library;
}

}  // namespace

const ClientApi& loadClientLibrary(const std::string& path)
{
    // Loaded libraries stay for the life of the process, as the connections do.
    static std::map<std::string, std::unique_ptr<LoadedLibrary>> loaded;
    auto found = loaded.find(path);
    if (found == loaded.end())
        found = loaded.emplace(path, loadFrom(path)).first;
    return found->second->api;
}

}  // namespace db
