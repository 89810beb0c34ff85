#pragma once

// The network of this test program: a namespace of its own, made at start before any thread
// or server, holding only its loopback interface. The private servers, the copies of the
// program and every nftables rule of the tests live there and touch nothing else.

#include <string>
#include <vector>

namespace links {

// Empty when the namespace is made and nftables works in it; otherwise why not, for the
// tests to skip with (not root, nft missing, no namespaces in this container).
const std::string& privateNetworkUnusable();

// Cuts made with nftables in the private network. Every new TCP flow is marked with the
// current epoch (a conntrack mark); a silent cut starts a new epoch and drops the flows of
// the old one between a client address and some server ports: the packets of the sessions
// open at the cut vanish and no reset is ever seen, while new sessions get through, as
// after a router or NAT that lost its state. A link taken down drops new flows too.
class LinkCutter {
public:
    LinkCutter();   // the table, with nothing dropped
    ~LinkCutter();  // the table removed
    LinkCutter(const LinkCutter&) = delete;
    LinkCutter& operator=(const LinkCutter&) = delete;

    // Every flow open now between `address` and any of `ports` is dropped from here on.
    void cutOpenFlows(const std::string& address, const std::vector<unsigned>& ports);
    // Every packet between `address` and `ports` is dropped, of new flows too.
    void takeDown(const std::string& address, const std::vector<unsigned>& ports);
    // New flows get through again; flows cut before stay dead, their state is gone.
    void bringUp();
    // Nothing dropped any more.
    void restoreAll();

private:
    void apply();

    unsigned epoch_ = 1;
    std::vector<std::string> cutRules_;
    std::vector<std::string> downRules_;
};

}  // namespace links
