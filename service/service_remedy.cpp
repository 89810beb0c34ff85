/*
 * Swaps the window instruction that ends a password notice for a shell command, leaving the text
 * before it intact.
 */
#include "service/service_remedy.h"

#include "settings/stored_password.h"

#include <string_view>

namespace service {

std::string withServiceRemedy(std::string notice, const db::Connection& connection)
{
    const std::string_view window = settings::kRetypeInWindow;
    if (!notice.ends_with(window))
        return notice;
    // Any name other than exactly "Destino" gives the origem command.
    const char* side = connection.name() == "Destino" ? "destino" : "origem";
    notice.replace(notice.size() - window.size(), window.size(),
                   std::string("Grave-a novamente com: sudo -u replicador -H replicadord --set-password ") + side);
    return notice;
}

}  // namespace service
