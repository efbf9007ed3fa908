#pragma once

#include "https_support/tls_certificate.h"

#include <QString>
#include <functional>

namespace ovrel::standin {

// The service's certificate and key kept in a folder (one file, owner-only), so that a restarted
// service presents the certificate a running program already trusts. The stored pair is used while
// it reads back whole and stays valid for two more days; otherwise `make` makes a new one,
// which replaces it. A missing folder is created, readable by the owner only. Throws
// std::runtime_error when the folder or the file cannot be written.
https::SelfSignedCertificate storedCertificate(const QString &directory,
                                               const std::function<https::SelfSignedCertificate()> &make);

} // namespace ovrel::standin
