#pragma once

#include "servers.h"

#include <string>

namespace testsupport {

// Certificates made with the openssl tool for one test: a test authority
// and server certificates for loopback.
class TestPki {
public:
    TestPki();
    // The authority's certificate (PEM), to be trusted by the client.
    std::string CaFile() const { return dir_ / "ca.pem"; }

    struct KeyPair {
        std::string cert;
        std::string key;
    };
    // A server certificate for `san` (e.g. "IP:127.0.0.1"), signed by the
    // test authority or by its own key.
    KeyPair ServerCert(const std::string &name, const std::string &san, bool selfSigned);

private:
    TempDir dir_;
};

// A line set for Nginx's server block: a TLS listener on `port`.
std::string NginxTlsListen(int port, const TestPki::KeyPair &pair,
                           const std::string &protocols = "TLSv1.2 TLSv1.3");

} // namespace testsupport
