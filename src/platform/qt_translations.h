#pragma once

#include <QTranslator>
#include <memory>

namespace ovrel {

// Qt's own texts in Simplified Chinese, the language the program speaks: the file dialog, standard
// buttons, the context menu of a text field. Loaded from Qt's translations folder, or from the one
// beside the program where a deployment puts it; none when neither has them. The caller installs it
// and keeps it for as long as it is installed.
std::unique_ptr<QTranslator> loadQtTranslations();

} // namespace ovrel
