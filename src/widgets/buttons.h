#pragma once

#include "theme/ovrel_theme.h"

#include <QPushButton>
#include <QToolButton>

namespace ovrel {

class BusyRing;
class ProgressRing;

enum class ButtonKind
{
    filled,
    outlined,
    text
};

// A push button in one of the theme's three kinds. While busy it is disabled and a progress ring
// (BusyRing) shows: in place of the label, the button keeping its size, or with a busy label set, in
// place of the glyph before that label.
class OvrelButton : public QPushButton
{
    Q_OBJECT

public:
    OvrelButton(ButtonKind kind, const QString &label, QWidget *parent = nullptr);

    ButtonKind kind() const { return m_kind; }
    QString label() const { return m_label; }
    void setLabel(const QString &label);
    // Optional icon before the label, from the icon font.
    void setGlyph(char32_t codePoint);
    // The same in a colour of the theme's scheme, for a button whose label has that colour.
    void setGlyph(char32_t codePoint, QColor OvrelColorScheme::*themeColor);

    // The label while busy ("正在保存"), read out as the button's name too; none by default.
    void setBusyLabel(const QString &label);
    // The ring's diameter and colour, by default 20 in the label's colour, or 16 beside a busy label.
    void setBusyRing(int diameter, QPalette::ColorRole role);
    bool isBusy() const { return m_busy; }
    void setBusy(bool busy);
    // Null until the button was first busy or its ring was set.
    ProgressRing *ring() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    BusyRing *busyRing();

    ButtonKind m_kind;
    QString m_label;
    QString m_busyLabel;
    bool m_busy = false;
    QIcon m_iconWhileBusy;
    BusyRing *m_busyRing = nullptr;
};

// A borderless square button holding one glyph in the text colour; its tooltip is its accessible name.
class IconButton : public QToolButton
{
    Q_OBJECT

public:
    IconButton(char32_t codePoint, const QString &toolTip, QWidget *parent = nullptr);

    char32_t codePoint() const { return m_codePoint; }
    void setCodePoint(char32_t codePoint);
    void setToolTipText(const QString &toolTip);

protected:
    // Return and Enter press it as Space does.
    void keyPressEvent(QKeyEvent *event) override;

private:
    char32_t m_codePoint;
};

} // namespace ovrel
