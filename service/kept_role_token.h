#pragma once

#include <filesystem>
#include <string>

namespace service {

// The token this service names itself by in the replication role, kept in a file beside its
// state file (`<state file>.token`, mode 0600) so that the service started again after a crash
// or a reboot knows the lease row that names it as its own and renews it at once instead of
// waiting a whole lease for a dead holder. The file stays under an exclusive lock for the life
// of the process (the kernel drops it with the process, however it ends): a second process on
// the same settings finds it locked, takes a fresh token and waits for the role as any other copy.
class KeptRoleToken {
public:
    explicit KeptRoleToken(const std::filesystem::path& stateFile);
    ~KeptRoleToken();
    KeptRoleToken(const KeptRoleToken&) = delete;
    KeptRoleToken& operator=(const KeptRoleToken&) = delete;

    const std::string& token() const { return token_; }
    // False when the file could not be locked or written: the token is this process's own only.
    bool kept() const { return descriptor_ >= 0; }

private:
    int descriptor_ = -1;
    std::string token_;
};

// The file the token of the service that writes `stateFile` lies in.
std::filesystem::path roleTokenFile(const std::filesystem::path& stateFile);
// The token kept there, for a look from outside (--check); empty when there is none.
std::string readKeptRoleToken(const std::filesystem::path& stateFile);

}  // namespace service
