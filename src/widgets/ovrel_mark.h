#pragma once

#include <QWidget>

namespace ovrel {

// The product mark: a rounded square in the primary colour with the mark glyph in on-primary.
// Assistive technologies see one image labelled "OvrelChat".
class OvrelMark : public QWidget
{
    Q_OBJECT

public:
    explicit OvrelMark(int size, QWidget *parent = nullptr);

    int markSize() const { return m_size; }
    QSize sizeHint() const override { return QSize(m_size, m_size); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    int m_size;
};

} // namespace ovrel
