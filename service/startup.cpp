/*
 * Loads the client library, rethrowing any std::exception from the loader as a StartupError with
 * its text.
 */
#include "service/startup.h"

#include "db/client_library.h"

namespace service {

void requireClientLibrary(const ServicePaths& paths)
{
    try {
        db::loadClientLibrary(paths.clientLibrary);
    } catch (const std::exception& error) {
        throw StartupError(error.what());
    }
}

}  // namespace service
