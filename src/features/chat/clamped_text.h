#pragma once

#include "theme/ovrel_theme.h"

#include <QColor>
#include <QString>
#include <QWidget>

namespace ovrel {

// Plain text on at most `maxLines` lines, the last one cut with an ellipsis; painted, never parsed
// as markup.
class ClampedText : public QWidget
{
    Q_OBJECT

public:
    ClampedText(const QString &text, TextRole role, int maxLines, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    // An invalid colour paints in the palette's window text colour.
    void setColor(const QColor &color);
    QColor color() const { return m_color; }
    // The lines as drawn at `width`.
    QStringList lines(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString m_text;
    TextRole m_role;
    int m_maxLines;
    QColor m_color;
};

} // namespace ovrel
