#pragma once

// Connections that fail to open, for the window's and the service's tests alike: the
// settings of both sides and what the one line about the failure must say.

#include "support/connections.h"
#include "support/test_files.h"
#include "support/test_servers.h"

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A connection that fails to open: the settings of both sides, the start of the one line
// about it (the side, the address tried, the tag) and a part of the server's or client
// library's text.
struct FailureCase {
    const char* what;
    std::string origem;   // the [Origem] section's lines
    std::string destino;  // the [Destino] section's lines
    std::string starts;
    std::string contains;
};

inline std::string failureSection(const std::string& endereco, const std::string& porta, const std::string& banco,
                                  const std::string& senha)
{
    return "Endereco=" + endereco + "\nPorta=" + porta + "\nBanco=" + banco + "\nUsuario=root\nSenha=" + senha + "\n";
}

inline std::vector<FailureCase> failureCases()
{
    auto& origin = TestServers::instance().origin();
    auto& destination = TestServers::instance().destination();
    const std::string op = std::to_string(origin.port()), dp = std::to_string(destination.port());
    const std::string unused = std::to_string(unusedLoopbackPort());
    const std::string good = failureSection(origin.host(), op, "mysql", origin.rootPassword());
    const std::string goodDestination = failureSection(destination.host(), dp, "mysql", destination.rootPassword());
    return {
        {"origin down", failureSection("127.0.0.1", unused, "mysql", ""), goodDestination,
         "ORIGEM 127.0.0.1:" + unused + ": [Replicador][MySQL] ", "Can't connect"},
        {"wrong destination password", good, failureSection(destination.host(), dp, "mysql", "not-the-password"),
         "DESTINO " + destination.host() + ":" + dp + ": [Replicador][MySQL] ", "Access denied"},
        {"unknown destination database", good,
         failureSection(destination.host(), dp, "nada", destination.rootPassword()),
         "DESTINO " + destination.host() + ":" + dp + ": [Replicador][MySQL] ", "Unknown database 'nada'"},
        {"every member of an origin list down",
         failureSection("127.0.0.1," + destination.host() + ":" + unused, "1", "mysql", ""), goodDestination,
         "ORIGEM 127.0.0.1:1," + destination.host() + ":" + unused + ": ", "127.0.0.1"},
    };
}

// A cycle that fails on the origin, for the window's and the service's tests alike:
// `prepare` readies the origin's database kCycleDatabase; from the start and the first
// cycle come `texts` texts (the window's log lines and error boxes, the service's log
// lines) that contain `contains`, each one beginning with `starts`.
inline constexpr const char* kCycleDatabase = "ciclo_falha";

struct CycleFailureCase {
    const char* what;
    std::string origem;  // the [Origem] section's lines; [Destino] is the destination server
    std::function<void()> prepare;
    std::string starts;
    std::string contains;
    int texts;
};

inline std::string cycleDestinationSection()
{
    auto& destination = TestServers::instance().destination();
    return failureSection(destination.host(), std::to_string(destination.port()), kCycleDatabase,
                          destination.rootPassword());
}

inline std::vector<CycleFailureCase> cycleFailureCases()
{
    auto& origin = TestServers::instance().origin();
    const std::string originSide = "ORIGEM " + origin.host() + ":" + std::to_string(origin.port()) + ": ";
    const std::string good =
        failureSection(origin.host(), std::to_string(origin.port()), kCycleDatabase, origin.rootPassword());
    const std::string unused = std::to_string(unusedLoopbackPort());
    // The change log and the role's table, as an administrator installs them.
    const std::function<void()> installed = [] {
        auto& servers = TestServers::instance();
        for (auto* server : {&servers.origin(), &servers.destination()})
            recreateDatabase(*server, kCycleDatabase);
        servers.origin().sql(contribFile("replicacaodb.sql"), kCycleDatabase);
    };
    return {
        {"origin down", failureSection("127.0.0.1", unused, kCycleDatabase, ""), installed,
         "ORIGEM 127.0.0.1:" + unused + ": [Replicador][MySQL] ", "Can't connect", 2},
        {"no change log on the origin", good,
         [installed] {
             installed();
             TestServers::instance().origin().sql("DROP TABLE replicacaodb", kCycleDatabase);
         },
         originSide + "[Replicador][MySQL] ", "replicacaodb", 1},
        {"another copy holds the replication role", good,
         [installed] {
             installed();
             // Its expiry one lease ahead, as a copy writes it: further ahead is no lease at all.
             TestServers::instance().origin().sql(
                 "UPDATE replicador_papel SET dono = REPEAT('f', 32), host = 'outro-servidor',"
                 " programa = 'replicadord', pid = 4242, desde = UTC_TIMESTAMP(6),"
                 " expira = UTC_TIMESTAMP(6) + INTERVAL 50 SECOND",
                 kCycleDatabase);
         },
         originSide + "o banco " + kCycleDatabase + " já é replicado por outra cópia", "outro-servidor", 1},
    };
}

}  // namespace testsupport
