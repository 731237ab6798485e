#pragma once

#include "ClientLibrary.h"

#include <string>

namespace kelmora {

// TLS as the mariadb client's options ask for it: --ssl, the files and the
// cipher (each of which asks for TLS too), --ssl-verify-server-cert, and
// --skip-ssl, which asks for none whatever the rest says. Empty: none asked
// for here (an option file may still ask).
struct TlsSettings {
    bool ssl = false;
    bool skipSsl = false;
    std::string ca, capath, cert, key, cipher, crl;
    bool verifyServerCert = false;

    // Whether these settings ask for an encrypted connection.
    bool requested() const;
};

// Sets the handle's TLS options before it connects; a connection asked to be
// encrypted fails rather than going on in clear. Throws EConvertError for an
// option this system's TLS library lacks (SChannel on Windows has no folder
// of CA certificates).
void ApplyTls(const ClientLibrary &library, MYSQL *handle, const TlsSettings &tls);

} // namespace kelmora
