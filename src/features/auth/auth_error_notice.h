#pragma once

#include "widgets/box_frame.h"

#include <QFrame>
#include <QString>

class QLabel;

namespace ovrel {

class GlyphIcon;

// A rounded box tinted with one theme colour (10 % fill, 45 % border) holding an icon and a message
// in that colour. A live text: read out when it appears or its message changes.
class AuthNotice : public BoxFrame
{
    Q_OBJECT

public:
    enum class Kind
    {
        error,
        success
    };

    AuthNotice(Kind kind, const QString &message, QWidget *parent = nullptr);

    QString message() const;
    void setMessage(const QString &message);
    QLabel *messageLabel() const { return m_label; }

protected:
    void changeEvent(QEvent *event) override;

private:
    QColor tone() const;

    Kind m_kind;
    GlyphIcon *m_icon;
    QLabel *m_label;
};

// The failure of a sign-in step, above the form's fields; key "auth-error-notice".
class AuthErrorNotice : public AuthNotice
{
    Q_OBJECT

public:
    explicit AuthErrorNotice(const QString &message = QString(), QWidget *parent = nullptr);
};

} // namespace ovrel
