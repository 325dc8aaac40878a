#pragma once
// A self-signed certificate for 127.0.0.1 made with the openssl command, for the HTTPS tests.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ab::test {

// Writes dir/cert.pem and dir/key.pem; false when the openssl command is missing or fails.
inline bool MakeTestCertificate(const std::filesystem::path& dir) {
  const std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout " +
      (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string() + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace ab::test
