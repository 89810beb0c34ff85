#pragma once

#include "service_process.h"
#include "support/test_servers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace servicetest {

// The service's own world for one test: a private folder (its settings, journal and key
// files), the same database on both private servers with a `produto` table, the origin's
// change log, and settings that point the service at them.
class ServiceFixture : public testing::Test {
public:
    static constexpr const char* kDatabase = "servico";

protected:
    // The change log as contrib/ makes it, with or without the optional time column `criado`.
    enum class ChangeLog { Plain, WithTime };

    explicit ServiceFixture(ChangeLog changeLog) : changeLog_(changeLog) {}

    void SetUp() override;
    void TearDown() override;

    static testsupport::MariaDbServer& origin() { return testsupport::TestServers::instance().origin(); }
    static testsupport::MariaDbServer& destination() { return testsupport::TestServers::instance().destination(); }

    struct Settings {
        std::string destinationPassword = destination().rootPassword();
        unsigned originPort = origin().port();
        std::string extra;  // more lines after the fixture's own sections
    };
    // [Origem] and [Destino] on the private servers, then sections() and `extra`.
    void writeSettings(const Settings& settings) const;
    // What follows [Destino]: by default a cycle every 1.5 s.
    virtual std::string sections() const { return "[Tempo]\nTempo=15\n"; }
    // The same settings with another password of the destination ("" for none).
    void writeSettingsWithDestinationPassword(const std::string& password) const;

    // Products `from`..`to` in the origin, each with its change record.
    static void addProducts(int from, int to);
    static int count(const testsupport::MariaDbServer& server, const std::string& table);

    std::filesystem::path settings() const { return folder_ / "Replica.ini"; }
    // The service on these settings, its journal in replicadord.log.
    std::unique_ptr<ServiceProcess> startService() const;

    std::filesystem::path folder_;

private:
    ChangeLog changeLog_;
};

}  // namespace servicetest
