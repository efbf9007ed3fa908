#pragma once

#include "widgets/save_run.h"

#include <QStackedWidget>
#include <QString>
#include <functional>
#include <optional>

class QLabel;

namespace ovrel {

class OvrelButton;

// The frame of a page that loads a stored record, lets the user edit it and saves it. It shows one
// of three views: the loading ring, the failed load (EmptySection::failedLoad with "重试") and the
// body, the page's controls; its saves take the steps of SaveRun, as a dialog's do. The body's
// controls hold what the user typed: the frame never touches them, so a failed save leaves every
// field as it was, and only the page's own apply puts a record in.
//
// The page runs the steps (in its area's coroutines) and reports each end:
//   load:  beginLoad(), read, then isCurrentLoad(ticket) before applying, then endLoad(ticket, failure)
//   save:  beginSave() (validates; false: nothing starts), write, then endSave(failure)
class RecordForm : public QStackedWidget
{
    Q_OBJECT

public:
    struct Keys
    {
        QString loading;   // the ring
        QString loadError; // the failed load's message
        QString retry;     // its button
    };

    // What shows first: the ring until the first load ends, or the body of a record handed over.
    enum class Opening
    {
        loading,
        editing
    };

    // Takes ownership of `body`. `bodyMaxWidth` bounds the failed load's width.
    RecordForm(QWidget *body, Opening opening, const Keys &keys, int bodyMaxWidth, QWidget *parent = nullptr);

    QWidget *body() const { return m_body; }

    // The button that saves: busy while a save runs (see OvrelButton::setBusyLabel).
    void setSaveButton(OvrelButton *button);
    // Whether the body's fields hold something that may be saved; checks (and marks) each field.
    void setValidator(std::function<bool()> validate);

    bool isLoading() const { return m_loading; }
    const std::optional<QString> &loadError() const { return m_loadError; }
    bool isSaving() const { return m_save.isRunning(); }
    bool isEditing() const { return !m_loading && !m_loadError; }

    // The ring shows; returns the ticket of this load (a later load supersedes it).
    int beginLoad();
    // Whether the load of `ticket` is the latest: only its record may be applied.
    bool isCurrentLoad(int ticket) const { return ticket == m_loadTicket; }
    // The body, or the failed load with `failure` (the user text); nothing for a superseded load.
    void endLoad(int ticket, std::optional<QString> failure);

    // False while loading, during a save or when the validator refuses; otherwise the save runs.
    bool beginSave();
    // The save button comes back; a failure goes to saveFailed.
    void endSave(std::optional<QString> failure);

    // The first control the user would reach in the view shown, for the page's focus.
    QWidget *firstStop() const;

Q_SIGNALS:
    // "重试" of the failed load was pressed: the page loads again.
    void retryRequested();
    // The save button was pressed: the page runs its save.
    void saveRequested();
    // A save failed, with its user text; the page shows it in its own way.
    void saveFailed(const QString &text);
    // Loading or saving began or ended.
    void changed();

private:
    // The ring and the failed load, made when a load first needs them.
    void addLoadViews();
    void showView();
    void handFocusOn();

    Keys m_keys;
    int m_bodyMaxWidth;
    QWidget *m_body;
    QWidget *m_loadingView = nullptr;
    QWidget *m_failureView = nullptr;
    QLabel *m_failureMessage = nullptr;
    SaveRun m_save;
    bool m_loading = false;
    std::optional<QString> m_loadError;
    int m_loadTicket = 0;
};

} // namespace ovrel
