// Adds a root certificate to the LocalMachine "Root" store of the Wine prefix
// it runs in, or removes it again, so that WinHTTP and crypt32 trust the test
// servers' certificates as they would a real authority's.
// Usage: trust_test_root.exe add|remove CERT.der
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<BYTE> ReadFile(const wchar_t* path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(file), {});
}

HCERTSTORE OpenRootStore(LPCSTR provider) {
  HCERTSTORE store = CertOpenStore(provider, 0, 0,
                                   CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (!store)
    std::fprintf(stderr, "CertOpenStore failed: %lu\n", GetLastError());
  return store;
}

bool Add(const std::vector<BYTE>& der) {
  HCERTSTORE store = OpenRootStore(CERT_STORE_PROV_SYSTEM_W);
  if (!store)
    return false;
  const bool added = CertAddEncodedCertificateToStore(
      store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  if (!added) {
    std::fprintf(stderr, "CertAddEncodedCertificateToStore failed: %lu\n",
                 GetLastError());
  }
  CertCloseStore(store, 0);
  return added;
}

// Finds the certificate by its SHA-1 hash (issuer and serial number may
// repeat) in the registry part of the store, where added roots live: Wine's
// system store, a collection, ignores deletions.
bool Remove(const std::vector<BYTE>& der) {
  BYTE hash[20];
  DWORD hash_size = sizeof(hash);
  if (!CryptHashCertificate(0, CALG_SHA1, 0, der.data(),
                            static_cast<DWORD>(der.size()), hash,
                            &hash_size)) {
    std::fprintf(stderr, "CryptHashCertificate failed: %lu\n",
                 GetLastError());
    return false;
  }
  HCERTSTORE store = OpenRootStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W);
  if (!store)
    return false;
  CRYPT_HASH_BLOB blob = {hash_size, hash};
  bool removed = true;
  PCCERT_CONTEXT found;
  // Deleting frees the found context; a root that is not there is gone.
  while ((found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                             CERT_FIND_SHA1_HASH, &blob,
                                             nullptr))) {
    if (!CertDeleteCertificateFromStore(found)) {
      std::fprintf(stderr, "CertDeleteCertificateFromStore failed: %lu\n",
                   GetLastError());
      removed = false;
      break;
    }
  }
  CertCloseStore(store, 0);
  return removed;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring action = argc == 3 ? argv[1] : L"";
  if (action != L"add" && action != L"remove") {
    std::fprintf(stderr, "usage: trust_test_root add|remove CERT.der\n");
    return 2;
  }
  const std::vector<BYTE> der = ReadFile(argv[2]);
  if (der.empty()) {
    std::fprintf(stderr, "cannot read the certificate\n");
    return 1;
  }
  return (action == L"add" ? Add(der) : Remove(der)) ? 0 : 1;
}
