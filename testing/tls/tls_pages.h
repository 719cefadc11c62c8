// Tests only: the whole responses that the tls fixture's servers serve, and
// their addresses. Their responses need a length: see start_server.sh.
#ifndef TESTING_TLS_TLS_PAGES_H_
#define TESTING_TLS_TLS_PAGES_H_

#include <fstream>
#include <string>

#include "gtest/gtest.h"

namespace tls_testing {

// Puts a whole response into the folder that the servers serve.
inline void WriteResponse(const std::string& name,
                          const std::string& status_line,
                          const std::string& headers,
                          const std::string& body) {
  std::ofstream file(std::string("Z:") + KESTO_TLS_PAGES_DIR + "/" + name,
                     std::ios::binary | std::ios::trunc);
  file << "HTTP/1.0 " << status_line << "\r\n" << headers
       << "Content-Length: " << body.size() << "\r\n\r\n"
       << body;
  ASSERT_TRUE(file.good()) << name;
}

inline std::wstring HttpsUrl(int port, const std::string& path) {
  return L"https://localhost:" + std::to_wstring(port) + L"/" +
         std::wstring(path.begin(), path.end());
}

}  // namespace tls_testing

#endif  // TESTING_TLS_TLS_PAGES_H_
