/*
 * Builds a server TLS context from PEM certificate and key files, returning null with a readable
 * reason at the first step that fails.
 */
#include "web/tls_context.h"

#include <openssl/ssl.h>

#include <boost/asio/ssl.hpp>

namespace ab {

namespace ssl = boost::asio::ssl;

std::shared_ptr<ssl::context> LoadTlsContext(const std::filesystem::path& certificate,
                                             const std::filesystem::path& key,
                                             std::string& error) {
  // Empty paths are refused before any context is made.
  if (certificate.empty() || key.empty()) {
    error = "no certificate or key file given";
    return nullptr;
  }
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  // Older protocols are switched off by these flags and again by the minimum version set below, so
  // TLS 1.2 is the floor either way.
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                   ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                   ssl::context::single_dh_use);
  if (SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION) != 1) {
    error = "TLS 1.2 is not available";
    return nullptr;
  }
  boost::system::error_code ec;
  // The chain file holds the server certificate first, then any intermediates, all in PEM.
  ctx->use_certificate_chain_file(certificate.string(), ec);
  if (ec) {
    error = "certificate " + certificate.string() + ": " + ec.message();
    return nullptr;
  }
  // Also refuses a key that does not belong to the certificate.
  ctx->use_private_key_file(key.string(), ssl::context::pem, ec);
  if (ec) {
    error = "key " + key.string() + ": " + ec.message();
    return nullptr;
  }
  return ctx;
}

}  // namespace ab
