#pragma once

#include "features/auth/auth_error_notice.h"

namespace ovrel {

// The notice after a completed password reset, above the login form; key "auth-success-notice".
class AuthSuccessNotice : public AuthNotice
{
    Q_OBJECT

public:
    explicit AuthSuccessNotice(const QString &message, QWidget *parent = nullptr);
};

} // namespace ovrel
