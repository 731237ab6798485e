#pragma once

#include <string>

namespace sandbox {

// A MariaDB server of one test program's own (tools/mariadb-sandbox in a
// temporary directory), which the test may stop and start again without
// disturbing the server that the other tests share. Stopped and removed at
// the end of its life. With `tls`, it takes only encrypted connections over
// TCP, with a certificate that caFile() signed (otherCaFile() signed none).
class OwnServer {
public:
    explicit OwnServer(bool tls = false);
    OwnServer(const OwnServer &) = delete;
    OwnServer &operator=(const OwnServer &) = delete;
    ~OwnServer();

    // Starts the server, on the same port and socket every time.
    void start();
    // Shuts the server down as an administrator would: clients are
    // disconnected and their open transactions rolled back.
    void stop();

    bool running() const { return running_; }
    unsigned port() const { return port_; }
    std::string socket() const { return dir_ + "/mysqld.sock"; }
    std::string caFile() const { return dir_ + "/tls/ca.pem"; }
    std::string otherCaFile() const { return dir_ + "/tls/other-ca.pem"; }

private:
    bool tls_;
    std::string dir_;
    unsigned port_ = 0;
    bool running_ = false;
};

} // namespace sandbox
