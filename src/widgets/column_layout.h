#pragma once

#include <QVBoxLayout>

namespace ovrel {

// A vertical layout on `widget` with no margins: the widget's own box sets the spacing around it.
inline QVBoxLayout *column(QWidget *widget, int spacing = 0)
{
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace ovrel
