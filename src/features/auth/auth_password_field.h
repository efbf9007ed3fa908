#pragma once

#include "widgets/text_field.h"

#include <functional>

namespace ovrel {

// The password field of the sign-in forms: hidden text with a show/hide toggle, no suggestions, the
// given label, validator, keyboard action and key. Every new field starts hidden.
class AuthPasswordField : public PasswordField
{
    Q_OBJECT

public:
    AuthPasswordField(const QString &label, FieldValidator validator, TextInputAction action,
                      std::function<void()> onSubmit, const QString &key, QWidget *parent = nullptr);
};

} // namespace ovrel
