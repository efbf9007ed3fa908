/*
 * Runs validation and error clearing over a list of text fields it doesn't own. The guarded
 * pointers turn null when a field is deleted, and each loop skips those.
 */
#include "widgets/form.h"

#include "widgets/text_field.h"

namespace ovrel {

void Form::add(TextField *field)
{
    m_fields.append(field);
}

bool Form::validate()
{
    bool valid = true;
    // No early exit, so that every failing field gets to show its error.
    for (const QPointer<TextField> &field : m_fields)
        if (field && !field->validate())
            valid = false;
    return valid;
}

void Form::clearErrors()
{
    for (const QPointer<TextField> &field : m_fields)
        if (field)
            field->clearError();
}

QList<TextField *> Form::fields() const
{
    QList<TextField *> fields;
    for (const QPointer<TextField> &field : m_fields)
        if (field)
            fields.append(field.data());
    return fields;
}

} // namespace ovrel

#include "moc_form.cpp"
