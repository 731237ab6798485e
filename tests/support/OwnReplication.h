#pragma once

#include <string>

namespace sandbox {

// A primary that writes a binary log and one replica that follows it, both
// of one test program's own (tools/mariadb-sandbox in a temporary
// directory), started in the constructor and stopped and removed at the end
// of its life. The replica has caught up when the constructor returns.
class OwnReplication {
public:
    OwnReplication();
    OwnReplication(const OwnReplication &) = delete;
    OwnReplication &operator=(const OwnReplication &) = delete;
    ~OwnReplication();

    unsigned primaryPort() const { return primaryPort_; }
    std::string primarySocket() const { return dir_ + "/primary/mysqld.sock"; }
    unsigned replicaPort() const { return replicaPort_; }
    std::string replicaSocket() const { return dir_ + "/replica/mysqld.sock"; }

private:
    void stop() noexcept;

    std::string dir_;
    unsigned primaryPort_ = 0;
    unsigned replicaPort_ = 0;
};

} // namespace sandbox
