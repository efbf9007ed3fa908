#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

namespace ovrel {

class TextField;

// A group of fields validated together: validate() runs every field's validator (each shows its
// own error line) and is true only when all pass.
class Form : public QObject
{
    Q_OBJECT

public:
    explicit Form(QObject *parent = nullptr) : QObject(parent) {}

    void add(TextField *field);
    bool validate();
    void clearErrors();
    QList<TextField *> fields() const;

private:
    QList<QPointer<TextField>> m_fields;
};

} // namespace ovrel
