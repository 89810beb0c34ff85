/*
 * Moves the test process into a network namespace before the first test and then loses packets
 * there on demand by rewriting nftables chains. A global gtest environment makes the move and
 * keeps the outcome as a string, which privateNetworkUnusable() hands to the tests. LinkCutter
 * holds its drop rules as text in two lists; its operations edit a list and call apply(), which
 * rebuilds both chains from them.
 */
#include "private_network.h"

#include "support/test_servers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace links {
namespace {

constexpr const char* kTable = "inet replicador_links";

// Starts out not empty, so that the network counts as unusable until SetUp() has stored a result.
std::string& unusableReason()
{
    static std::string reason = "the private network was not set up";
    return reason;
}

// The script goes in on standard input, which is what "-f -" reads. A refused script throws with
// its text in the message.
void runNft(const std::string& script)
{
    const testsupport::ProcessResult result = testsupport::runProcess({"nft", "-f", "-"}, script);
    if (result.exitCode != 0)
        throw std::runtime_error("nft failed: " + result.err + "\n" + script);
}

bool bringLoopbackUp()
{
    // The socket carries no traffic; the interface ioctls just need a descriptor to work on.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read first so that the write adds two bits and keeps the others. If the read
    // fails, the write is skipped.
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

// Returns an empty string on success, otherwise the reason. A new namespace starts with its
// loopback down, so it is brought up before anything can connect.
std::string makePrivateNetwork()
{
    if (::geteuid() != 0)
        return "the link tests need root (a network namespace and nftables)";
    try {
        if (testsupport::runProcess({"nft", "--version"}).exitCode != 0)
            return "nft does not run";
    } catch (const std::exception& error) {
        return std::string("nft is not installed (package nftables): ") + error.what();
    }
    // Only the calling thread moves; every thread and process made later follows it.
    if (::unshare(CLONE_NEWNET) != 0)
        return std::string("no network namespace: ") + std::strerror(errno);
    if (!bringLoopbackUp())
        return std::string("the loopback interface of the namespace does not come up: ") + std::strerror(errno);
    // The version check above needs nothing from the kernel; listing the tables shows that
    // nftables answers inside the namespace.
    const testsupport::ProcessResult listed = testsupport::runProcess({"nft", "list", "tables"});
    if (listed.exitCode != 0)
        return "nftables does not work in the namespace: " + listed.err;
    return {};
}

// Before the first test, on the main thread, while no other thread exists.
class PrivateNetworkEnvironment : public testing::Environment {
public:
    void SetUp() override { unusableReason() = makePrivateNetwork(); }
};

// The variable exists for its initializer, which registers the environment before main() runs.
// gtest owns the object and deletes it.
const testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new PrivateNetworkEnvironment);

std::string portSet(const std::vector<unsigned>& ports)
{
    std::string set = "{ ";
    for (size_t i = 0; i < ports.size(); ++i)
        set += (i ? ", " : "") + std::to_string(ports[i]);
    return set + " }";
}

// Both directions of the flows between `address` and `ports`, as seen on input (loopback
// traffic passes there once each way); `match` narrows them further.
std::vector<std::string> dropRules(const std::string& match, const std::string& address,
                                   const std::vector<unsigned>& ports)
{
    // `match` is pasted in directly, so it must be empty or end with a space.
    const std::string chain = std::string("add rule ") + kTable + " corte " + match;
    return {chain + "ip daddr " + address + " tcp dport " + portSet(ports) + " drop",
            chain + "ip saddr " + address + " tcp sport " + portSet(ports) + " drop"};
}

}  // namespace

const std::string& privateNetworkUnusable() { return unusableReason(); }

LinkCutter::LinkCutter()
{
    // On loopback a packet passes output before input, so a new flow has its mark by the time
    // corte looks at it. Both chains must exist before apply() flushes them.
    runNft(std::string("add table ") + kTable + "\n" + "add chain " + kTable +
           " marca { type filter hook output priority 0; }\n" + "add chain " + kTable +
           " corte { type filter hook input priority 0; }\n");
    apply();
}

LinkCutter::~LinkCutter()
{
    // An exception must not leave a destructor, so a failed removal is dropped.
    try {
        runNft(std::string("delete table ") + kTable + "\n");
    } catch (const std::exception&) {
    }
}

void LinkCutter::cutOpenFlows(const std::string& address, const std::vector<unsigned>& ports)
{
    // The rule takes the epoch before it is raised: the first cut drops flows marked 1, and flows
    // opened afterwards are marked 2 and pass.
    const std::string match = "ct mark " + std::to_string(epoch_) + " ";
    for (std::string& rule : dropRules(match, address, ports))
        cutRules_.push_back(std::move(rule));
    ++epoch_;
    apply();
}

void LinkCutter::takeDown(const std::string& address, const std::vector<unsigned>& ports)
{
    for (std::string& rule : dropRules("", address, ports))
        downRules_.push_back(std::move(rule));
    apply();
}

void LinkCutter::bringUp()
{
    downRules_.clear();
    apply();
}

void LinkCutter::restoreAll()
{
    // epoch_ keeps its value, so marks from before an earlier cut are not given out again.
    cutRules_.clear();
    downRules_.clear();
    apply();
}

// Only the first packets of a flow match "ct state new", so flows already open keep their old mark
// when the marking rule is replaced.
void LinkCutter::apply()
{
    // One nft run is one transaction: no packet sees half of the change.
    std::string script = std::string("flush chain ") + kTable + " marca\n" + "add rule " + kTable +
                         " marca ct state new ct mark set " + std::to_string(epoch_) + "\n" + "flush chain " + kTable +
                         " corte\n";
    for (const std::string& rule : cutRules_)
        script += rule + "\n";
    for (const std::string& rule : downRules_)
        script += rule + "\n";
    runNft(script);
}

}  // namespace links
