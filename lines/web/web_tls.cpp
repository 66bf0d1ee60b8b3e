/*
 * Turns the configured certificate and key into paths, then loads them into a TLS context.
 * tls_files comes first, and its callers go on to load_tls only when the cert path it gave is not
 * empty. Both return false with the reason in `error` and log nothing themselves. The worker runs
 * the pair at start and at each SIGHUP, on a new context, so a failed load leaves the one in use
 * untouched.
 */
#include "lines/web/web_tls.h"

#include <sys/stat.h>

namespace web_line {

namespace ssl = boost::asio::ssl;

namespace {

// Each suite comes for ECDSA and for RSA, so a certificate of either kind finds three it can use.
constexpr const char* TLS12_CIPHERS =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256";

}  // namespace

bool tls_files(const SystemConfig& config, const std::string& system_dir, TlsFiles& files,
               std::string& error) {
    // Unequal when just one is set: a cert with an empty key gives false != true, and is refused.
    if (config.web_cert.empty() != config.web_key.empty()) {
        error = config.web_cert.empty() ? "[web] key is set but [web] cert is not"
                                        : "[web] cert is set but [web] key is not";
        return false;
    }
    // Both are set or both empty by now, so one test decides; empty paths with true mean plain
    // HTTP.
    if (config.web_cert.empty()) {
        files = {};
        return true;
    }
    files.cert = system_subdir(system_dir, config.web_cert);
    files.key = system_subdir(system_dir, config.web_key);
    return true;
}

bool load_tls(ssl::context& context, const TlsFiles& files, std::string& error) {
    struct stat st {};
    if (::stat(files.key.c_str(), &st) != 0) {
        error = "cannot read the TLS key " + files.key;
        return false;
    }
    // Only the bit for others counts: mode 0644 is refused, 0640 passes.
    if (st.st_mode & S_IROTH) {
        error = "the TLS key " + files.key + " may be read by anyone; chmod o-r it";
        return false;
    }
    boost::system::error_code ec;
    context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                            ssl::context::no_sslv3 | ssl::context::single_dh_use,
                        ec);
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    // TLS 1.2 as strict as the SSH line: forward secrecy and AEAD only, so
    // no static RSA key exchange and no CBC with SHA-1.  TLS 1.3's suites
    // are all of that kind already and keep OpenSSL's defaults.
    if (SSL_CTX_set_cipher_list(context.native_handle(), TLS12_CIPHERS) != 1) {
        error = "cannot set the TLS 1.2 cipher suites";
        return false;
    }
    context.use_certificate_chain_file(files.cert, ec);
    if (ec) {
        error = "cannot load the TLS certificate " + files.cert + ": " + ec.message();
        return false;
    }
    context.use_private_key_file(files.key, ssl::context::pem, ec);
    if (ec) {
        error = "cannot load the TLS key " + files.key + ": " + ec.message();
        return false;
    }
    // Two files may each load and still be no pair.
    if (SSL_CTX_check_private_key(context.native_handle()) != 1) {
        error = "the TLS key " + files.key + " does not belong to the certificate " + files.cert;
        return false;
    }
    return true;
}

}  // namespace web_line
