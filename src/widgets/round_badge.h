#pragma once

#include "theme/ovrel_theme.h"

#include <QWidget>

namespace ovrel {

// A round badge: a one-pixel outline circle, filled or not, with a glyph in its middle. Colours are
// read from the theme when painting.
class RoundBadge final : public QWidget
{
public:
    struct Look
    {
        int diameter = 64;
        qreal glyphSize = 30;
        // None leaves the circle empty.
        QColor OvrelColorScheme::*fill = nullptr;
        double fillOpacity = 1.0;
        QColor OvrelColorScheme::*glyphColor = &OvrelColorScheme::primary;
    };

    RoundBadge(char32_t glyph, Look look, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    char32_t m_glyph;
    Look m_look;
};

} // namespace ovrel
