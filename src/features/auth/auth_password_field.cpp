#include "features/auth/auth_password_field.h"

namespace ovrel {

AuthPasswordField::AuthPasswordField(const QString &label, FieldValidator validator, TextInputAction action,
                                     std::function<void()> onSubmit, const QString &key, QWidget *parent)
    : PasswordField(label, parent)
{
    setKey(key);
    setValidator(std::move(validator));
    setTextInputAction(action, std::move(onSubmit));
}

} // namespace ovrel

#include "moc_auth_password_field.cpp"
