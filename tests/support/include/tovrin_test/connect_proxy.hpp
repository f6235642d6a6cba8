#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tovrin_test {

// An HTTP CONNECT proxy on 127.0.0.1, so a client can reach host names of its own choosing:
// each routed host name is tunnelled to a local port (the HTTPS fixture server, whose
// certificate also names the test domains); any other host gets 502 and no connection.
// Every CONNECT target is recorded, routed or not.
class ConnectProxy {
public:
    ConnectProxy();
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    int port() const;
    // CONNECT host:any-port goes to 127.0.0.1:local_port. Host names compare case-insensitively.
    void route(const std::string& host, int local_port);
    // "host:port" of every CONNECT request in arrival order.
    std::vector<std::string> connects() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovrin_test
