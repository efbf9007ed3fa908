#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

namespace ovrel::test {

// The first label under `root` that shows `text` and would be visible with `root`.
inline QLabel *visibleLabelWithText(QWidget *root, const QString &text)
{
    for (QLabel *label : root->findChildren<QLabel *>())
        if (label->text() == text && label->isVisibleTo(root))
            return label;
    return nullptr;
}

} // namespace ovrel::test
