/*
 * Builds a throwaway PKI with the openssl command-line tool inside a per-object TempDir. The
 * constructor makes a self-signed test authority. ServerCert issues a certificate either
 * self-signed or through a CSR signed by that authority, with the SAN passed in an extension file.
 * NginxTlsListen turns a key pair into nginx listen and ssl lines.
 */
#include "tls.h"

#include <cstdlib>
#include <stdexcept>

namespace testsupport {

namespace {
// Any non-zero status from the shell throws with the command in the message; the tool's own output
// is discarded.
void Run(const std::string &cmd)
{
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("failed: " + cmd);
}
// Each use makes a new P-256 key, written unencrypted (-nodes) so nginx can read it without a
// passphrase.
const char *kNewKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
} // namespace

TestPki::TestPki()
{
    Run(std::string("openssl req -x509 ") + kNewKey + " -keyout '" + (dir_ / "ca.key") +
        "' -out '" + CaFile() + "' -days 2 -subj '/CN=Vardel Test CA'");
}

TestPki::KeyPair TestPki::ServerCert(const std::string &name, const std::string &san,
                                     bool selfSigned)
{
    KeyPair p{dir_ / (name + ".pem"), dir_ / (name + ".key")};
    if (selfSigned) {
        Run(std::string("openssl req -x509 ") + kNewKey + " -keyout '" + p.key + "' -out '" +
            p.cert + "' -days 2 -subj '/CN=" + name + "' -addext 'subjectAltName=" + san + "'");
        return p;
    }
    const std::string csr = dir_ / (name + ".csr");
    const std::string ext = dir_ / (name + ".ext");
    WriteFile(ext, "subjectAltName=" + san + "\n");
    Run(std::string("openssl req -new ") + kNewKey + " -keyout '" + p.key + "' -out '" + csr +
        "' -subj '/CN=" + name + "'");
    Run("openssl x509 -req -in '" + csr + "' -CA '" + CaFile() + "' -CAkey '" + (dir_ / "ca.key") +
        "' -CAcreateserial -out '" + p.cert + "' -days 2 -extfile '" + ext + "'");
    return p;
}

std::string NginxTlsListen(int port, const TestPki::KeyPair &pair, const std::string &protocols)
{
    return "    listen 127.0.0.1:" + std::to_string(port) + " ssl;\n" +
           "    ssl_certificate " + pair.cert + ";\n" + "    ssl_certificate_key " + pair.key +
           ";\n" + "    ssl_protocols " + protocols + ";\n";
}

} // namespace testsupport
