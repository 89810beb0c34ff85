#pragma once

// tests/fake_server/fake_mysql_server.py on an address of its own: a network namespace the test
// makes, joined to this one by a veth pair (tests/fake_server/fake_server_link.sh). The fake
// server only logs clients in and records every byte it receives.

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class FakeMysqlServer {
public:
    struct Listener {
        unsigned port;
        std::string tls;       // "none", or the name of a certificate in the certificates folder
        std::string greeting;  // the login method the greeting names
    };

    // Why the fake server cannot run here (not root, no `ip`, no python3); empty when it can.
    static std::string unavailableReason();

    // Starts it; the certificates (NAME.crt, NAME.key) and rsaKey are read at each login, so they
    // may be made once address() is known. infile: the file a "+infile" login is asked for.
    FakeMysqlServer(std::filesystem::path folder, const std::vector<Listener>& listeners,
                    const std::filesystem::path& certificates, const std::filesystem::path& rsaKey,
                    const std::filesystem::path& infile);
    ~FakeMysqlServer();  // stop()
    FakeMysqlServer(const FakeMysqlServer&) = delete;
    FakeMysqlServer& operator=(const FakeMysqlServer&) = delete;

    const std::string& address() const { return address_; }  // inside the namespace, reached over the pair

    // Lets the clients it serves finish, ends it and removes the namespace and the pair.
    void stop();

    // After stop(): everything it received of one kind, all connections together: "wire" (off the
    // socket), "inside" (inside TLS), "learned" (decrypted with its RSA key).
    std::string received(const std::string& kind) const;
    std::string events() const;

private:
    std::filesystem::path folder_;
    std::string address_;
    pid_t pid_ = -1;
    int input_ = -1;  // the link script's standard input: closing it takes everything down
};

}  // namespace testsupport
