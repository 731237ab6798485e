#pragma once

#include <array>
#include <string>

namespace sandbox {

// A Galera cluster of three nodes of one test program's own
// (tools/mariadb-sandbox start-galera in a temporary directory), started in
// the constructor and stopped and removed at the end of its life. Every node
// is Synced when the constructor returns.
class OwnGalera {
public:
    static constexpr std::size_t Nodes = 3;

    OwnGalera();
    OwnGalera(const OwnGalera &) = delete;
    OwnGalera &operator=(const OwnGalera &) = delete;
    ~OwnGalera();

    // Node 1 to 3.
    unsigned port(std::size_t node) const { return ports_.at(node - 1); }
    std::string socket(std::size_t node) const { return dir_ + "/node" + std::to_string(node) + "/mysqld.sock"; }

private:
    void stop() noexcept;

    std::string dir_;
    std::array<unsigned, Nodes> ports_{};
};

} // namespace sandbox
