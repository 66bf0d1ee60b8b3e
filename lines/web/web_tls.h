// The web line's TLS: the certificate and key of `[web] cert` and
// `[web] key`, resolved in the system directory and loaded into a server
// context, with every check a connection would otherwise fail on.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <string>

#include "system/system_config.h"

namespace web_line {

// Both empty when TLS is off.
struct TlsFiles {
    std::string cert;
    std::string key;
};

// False, with `error`, for a certificate without its key or the other way
// round.
bool tls_files(const SystemConfig& config, const std::string& system_dir, TlsFiles& files,
               std::string& error);

// Loads the files into `context` (TLS 1.2 at least).  False, with
// `error`, for a key that anyone may read, files that cannot be loaded, or
// a key that is not the certificate's.
bool load_tls(boost::asio::ssl::context& context, const TlsFiles& files, std::string& error);

}  // namespace web_line
