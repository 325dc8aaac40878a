#pragma once
// The server side of TLS: a certificate chain and its private key (PEM files), TLS 1.2 or newer.

#include <filesystem>
#include <memory>
#include <string>

namespace boost::asio::ssl {
class context;
}

namespace ab {

// Null, with the reason in error, when a file cannot be read, is not PEM, or the key does not
// belong to the certificate.
std::shared_ptr<boost::asio::ssl::context> LoadTlsContext(const std::filesystem::path& certificate,
                                                          const std::filesystem::path& key,
                                                          std::string& error);

}  // namespace ab
