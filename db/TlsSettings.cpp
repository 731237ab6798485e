/*
 * Carries the TLS settings over to a client library handle as options, which take effect when that
 * handle connects later. Without a request for TLS the handle stays untouched.
 */
#include "TlsSettings.h"

#include "Exception.h"

namespace kelmora {

bool TlsSettings::requested() const
{
    if (skipSsl)
        return false;
    // Any single setting is enough: a CA file alone requests TLS even when ssl is off.
    return ssl || verifyServerCert || !ca.empty() || !capath.empty() || !cert.empty() || !key.empty()
        || !cipher.empty() || !crl.empty();
}

void ApplyTls(const ClientLibrary &library, MYSQL *handle, const TlsSettings &tls)
{
    if (!tls.requested())
        return;
#ifdef _WIN32
    // Checked before the first option is set, so a refusal leaves the handle unchanged.
    if (!tls.capath.empty())
        throw EConvertError("A folder of CA certificates (ssl-capath) is not available with Windows' TLS library "
                            "(SChannel): give the CA's file with ssl-ca.");
#endif
    // Empty values are skipped, which leaves the library's own default in place.
    const auto text = [&](mysql_option option, const std::string &value) {
        if (!value.empty())
            library.mysql_options(handle, option, value.c_str());
    };
    text(MYSQL_OPT_SSL_CA, tls.ca);
    text(MYSQL_OPT_SSL_CAPATH, tls.capath);
    text(MYSQL_OPT_SSL_CERT, tls.cert);
    text(MYSQL_OPT_SSL_KEY, tls.key);
    text(MYSQL_OPT_SSL_CIPHER, tls.cipher);
    text(MYSQL_OPT_SSL_CRL, tls.crl);
    const my_bool on = 1;
    library.mysql_options(handle, MYSQL_OPT_SSL_ENFORCE, &on);
    if (tls.verifyServerCert)
        library.mysql_options(handle, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
}

} // namespace kelmora
