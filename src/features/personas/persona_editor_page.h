#pragma once

#include "features/chat_client/persona_repository.h"
#include "features/sync/outbox_mutation_writer.h"
#include "model/persona_models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QScrollArea;

namespace ovrel {

class IconButton;
class MultiLineTextField;
class Navigator;
class RecordForm;
class TextField;
class WorkingButton;

// How an edit of an existing persona reaches the service; by default the outbox mutation writer.
using PersonaContentUpdate = std::function<QCoro::Task<PersonaMutationWriteResult>(Persona, PersonaContent)>;

// "/new-chat/persona": creates a persona through the chat client, or edits the one handed over
// through the outbox, then pops with the resulting persona. Back pops with nothing.
class PersonaEditorPage : public QWidget
{
    Q_OBJECT

public:
    static constexpr int formMaxWidth = 780;

    // `writer` may be null when the program has no sync service: an edit then fails with a message.
    PersonaEditorPage(std::shared_ptr<PersonaRepository> chat, std::shared_ptr<OutboxMutationWriter> writer,
                      std::optional<Persona> persona, Navigator *navigator, QWidget *parent = nullptr);
    PersonaEditorPage(std::shared_ptr<PersonaRepository> chat, PersonaContentUpdate update,
                      std::optional<Persona> persona, Navigator *navigator, QWidget *parent = nullptr);
    ~PersonaEditorPage() override;

    // The writer's update, which refuses conflict and rejected verdicts with an
    // OutboxMutationWriteException.
    static PersonaContentUpdate writerUpdate(std::shared_ptr<OutboxMutationWriter> writer);
    // The result itself, or for conflict and rejected an OutboxMutationWriteException with the
    // problem's title.
    static PersonaMutationWriteResult acceptedResult(PersonaMutationWriteResult result);

    bool isEditing() const { return m_persona.has_value(); }
    bool isSaving() const;
    const std::optional<QString> &errorText() const { return m_error; }
    bool isSceneNoticeShown() const;

    TextField *nameField() const { return m_name; }
    // The eight multi-line fields in screen order: description, personality, speaking style,
    // relationship, worldview, boundaries, initial scene, visual appearance.
    const QList<MultiLineTextField *> &textFields() const { return m_fields; }
    PersonaContent formContent() const;

    QCoro::Task<void> save();

protected:
    // The name field takes the focus, so what is typed at once lands in the form.
    void showEvent(QShowEvent *event) override;

private:
    void setError(std::optional<QString> error);
    void updateSceneNotice();

    std::shared_ptr<PersonaRepository> m_chat;
    PersonaContentUpdate m_update;
    std::optional<Persona> m_persona;
    Navigator *m_navigator;

    std::optional<QString> m_error;

    IconButton *m_back;
    TextField *m_name;
    QList<MultiLineTextField *> m_fields;
    QWidget *m_sceneNotice;
    QLabel *m_errorLabel;
    QScrollArea *m_scroll;
    RecordForm *m_form;
    WorkingButton *m_saveButton;
};

} // namespace ovrel
