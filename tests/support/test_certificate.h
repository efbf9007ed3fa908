#pragma once

#include "https_support/tls_certificate.h"

namespace ovrel::test {

// The certificate for IP 127.0.0.1 that test servers present and test clients trust as their only
// CA: the one the build made, or, when its files are missing or no longer valid, one made once per
// process with the openssl command (OVREL_OPENSSL names it).
const https::SelfSignedCertificate &testCertificate();

} // namespace ovrel::test
