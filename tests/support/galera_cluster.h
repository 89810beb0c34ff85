#pragma once

// A private three-node Galera cluster for the cluster tests: mariadbd with Debian's Galera
// provider on free loopback ports, state transfer by rsync, each node in its own folder under
// /tmp, stopped by PID and removed with the process (kept when REPLICADOR_GALERA_KEEP is set,
// to read the nodes' logs after a failure).

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

inline constexpr int kGaleraSyncedState = 4;  // wsrep_local_state of a synced member

class GaleraNode {
public:
    GaleraNode(int index, std::filesystem::path folder, std::vector<unsigned> clusterPorts);
    ~GaleraNode();
    GaleraNode(const GaleraNode&) = delete;
    GaleraNode& operator=(const GaleraNode&) = delete;

    // Launches mariadbd (the first node of a new cluster bootstraps it) and returns once the
    // node is a synced member; throws with the end of its error log otherwise.
    void start(bool bootstrap);
    void kill();  // SIGKILL, wait for exit
    void stop();  // SIGTERM, wait for exit (SIGKILL after a minute)
    bool running() const;

    unsigned port() const { return port_; }
    std::string address() const;  // "127.0.0.1:PORT"
    // Runs SQL as root through the node's socket; returns the rows as `mariadb -N -B` prints them.
    std::string sql(const std::string& statements, const std::string& database = {}) const;
    // wsrep_local_state, or -1 when the node does not answer.
    int localState() const;

private:
    void writeConfig() const;
    void awaitSynced(std::chrono::seconds timeout);
    std::string logTail() const;
    bool reap() const;

    int index_;
    std::filesystem::path folder_;
    std::vector<unsigned> clusterPorts_;  // the group-communication ports of every node
    unsigned port_;
    unsigned istPort_;
    unsigned sstPort_;
    mutable pid_t pid_ = -1;
    pid_t ownerPid_;
};

class GaleraCluster {
public:
    static constexpr int kNodes = 3;

    // Installs the first node, bootstraps the cluster on it and lets the others join it by
    // state transfer; root may connect over TCP without a password.
    GaleraCluster();
    ~GaleraCluster();
    GaleraCluster(const GaleraCluster&) = delete;
    GaleraCluster& operator=(const GaleraCluster&) = delete;

    GaleraNode& node(int index) { return *nodes_.at(static_cast<size_t>(index)); }
    // The nodes as an `Endereco` list: "127.0.0.1:P1,127.0.0.1:P2,127.0.0.1:P3".
    std::string addressList() const;
    // The index of the node with this `Endereco` entry, or -1.
    int nodeAt(const std::string& address) const;

private:
    std::filesystem::path root_;
    std::vector<std::unique_ptr<GaleraNode>> nodes_;
};

// True when mariadbd and the Galera provider are installed.
bool galeraAvailable();

}  // namespace testsupport
