#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
class QWidget;

namespace ovrel {

// One existing file the user chose: its path, its name and the size the file system reported.
struct ChosenFile
{
    QString path;
    QString name;
    qint64 size = 0;
};

struct FileOpenRequest
{
    QWidget *window = nullptr; // the dialog is modal to this one's window; the active window when none
    QString title;             // empty: the platform's own
    QString nameFilter;        // e.g. "(*.png *.txt)"
};

// Where an open-file dialog starts: the user's Documents folder when it exists, else the home
// folder. Never the working directory, which for a program started from a shortcut or the menu is
// anywhere.
QString fileDialogStartFolder();

// The platform's open-file dialog for one file, starting in fileDialogStartFolder(), modal to its window and
// awaited without a nested event loop. None when the user cancelled, or when the window closed the dialog
// with itself.
QCoro::Task<std::optional<ChosenFile>> chooseFileToOpen(FileOpenRequest request);

} // namespace ovrel
