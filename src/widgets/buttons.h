#pragma once

#include "theme/ovrel_theme.h"

#include <QPushButton>
#include <QToolButton>

namespace ovrel {

class ProgressRing;

enum class ButtonKind
{
    filled,
    outlined,
    text
};

// A push button in one of the theme's three kinds. While busy its label gives way to a progress ring
// (the button keeps its size) and it is disabled.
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

    bool isBusy() const { return m_busy; }
    void setBusy(bool busy);
    ProgressRing *ring() const { return m_ring; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeRing();

    ButtonKind m_kind;
    QString m_label;
    bool m_busy = false;
    QIcon m_iconWhileBusy;
    ProgressRing *m_ring = nullptr;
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
