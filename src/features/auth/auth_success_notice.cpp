#include "features/auth/auth_success_notice.h"

namespace ovrel {

AuthSuccessNotice::AuthSuccessNotice(const QString &message, QWidget *parent)
    : AuthNotice(Kind::success, message, parent)
{
    setObjectName(QStringLiteral("auth-success-notice"));
}

} // namespace ovrel

#include "moc_auth_success_notice.cpp"
