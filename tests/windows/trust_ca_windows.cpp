// SPDX-License-Identifier: Apache-2.0
// trust_ca_windows CA.pem: adds the test CA to the user's trusted roots in
// the Wine prefix, so that WinHTTP verifies the loopback test service as it
// would verify a real one (against the system's store).
// windows.h first: the other system headers need it.
#include <windows.h>
//
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (pem.empty()) return 3;
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) return 4;
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) return 5;
  if (!CertAddEncodedCertificateToSystemStoreW(L"ROOT", der.data(), size)) {
    std::fprintf(stderr, "trust_ca_windows: error %lu\n", GetLastError());
    return 6;
  }
  return 0;
}
