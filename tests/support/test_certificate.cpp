#include "test_certificate.h"

namespace ovrel::test {

const https::SelfSignedCertificate &testCertificate()
{
    static const https::SelfSignedCertificate certificate = [] {
#if defined(OVREL_TEST_CERTIFICATE) && defined(OVREL_TEST_KEY)
        if (std::optional<https::SelfSignedCertificate> built = https::readCertificate(
                QStringLiteral(OVREL_TEST_CERTIFICATE), QStringLiteral(OVREL_TEST_KEY)))
            return *built;
#endif
        return https::makeSelfSignedCertificate(
            qEnvironmentVariable("OVREL_OPENSSL", QStringLiteral("openssl")));
    }();
    return certificate;
}

} // namespace ovrel::test
