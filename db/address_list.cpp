/*
 * Turns a comma-separated server setting into addresses to try, each with its own or the default
 * port, and picks the text that names the server in use. Parsing works on views into the caller's
 * string and copies out what it keeps.
 */
#include "db/address_list.h"

#include "db/connection_settings.h"

#include <algorithm>

namespace db {
namespace {

// Splits "host:port" and "[v6]:port"; a host with more than one colon is an IPv6 address.
ServerAddress parseEntry(std::string_view entry, unsigned port)
{
    // The entry must not be empty, since front() is read below. The original text is kept beside
    // the parsed host and port.
    ServerAddress address{std::nullopt, port, std::string(entry)};
    std::string_view host = entry;
    std::string_view portText;
    // "[::1]:3307" gives host "::1" and port text "3307". A bare "::1" matches neither branch and
    // stays whole with the default port.
    if (entry.front() == '[' && entry.find(']') != std::string_view::npos) {
        const auto close = entry.find(']');
        host = entry.substr(1, close - 1);
        std::string_view rest = entry.substr(close + 1);
        if (rest.starts_with(':'))
            portText = rest.substr(1);
    } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
        const auto colon = entry.find(':');
        host = entry.substr(0, colon);
        portText = entry.substr(colon + 1);
    }
    host = trimControlAndBlank(host);
    portText = trimControlAndBlank(portText);
    // ":3307" leaves the host unset, and "db:" keeps the default port.
    if (!host.empty())
        address.host = std::string(host);
    if (!portText.empty())
        address.port = portFromText(portText);
    return address;
}

}  // namespace

std::vector<ServerAddress> parseAddressList(const std::optional<std::string>& endereco, unsigned port)
{
    std::vector<ServerAddress> addresses;
    std::string_view rest = endereco ? std::string_view(*endereco) : std::string_view();
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view entry = trimControlAndBlank(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        // Blank entries are dropped, so "a,,b" gives two addresses.
        if (!entry.empty())
            addresses.push_back(parseEntry(entry, port));
    }
    // The result is never empty: a missing or blank setting gives one address with no host and the
    // default port.
    if (addresses.empty())
        addresses.push_back(ServerAddress{std::nullopt, port, {}});
    return addresses;
}

std::string shownAddress(std::string_view endereco, std::string_view inUse)
{
    // A single address is shown as configured; a list is replaced by the one in use, once known.
    if (inUse.empty() || endereco.find(',') == std::string_view::npos)
        return std::string(endereco);
    return std::string(inUse);
}

}  // namespace db
