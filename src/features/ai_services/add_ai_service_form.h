#pragma once

#include "features/ai_services/ai_service_connection.h"
#include "features/ai_services/ai_service_repository.h"
#include "widgets/dialog_submission.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace ovrel {

class Form;
class FormSwitch;
class IconButton;
class OvrelButton;
class PasswordField;
class TextField;

// Asks the service for a provider's model list; the page hands in its client's previewModels.
using ModelPreviewFunction = std::function<QCoro::Task<AiServiceModelPreview>(ModelPreviewRequest)>;

// The form that adds a connection of one kind. It talks to the service for the preview and, when
// given `save`, stays open while that creates the connection: a refusal shows in the form with every
// field kept, the key included. It answers its overlay with an AiServiceDraft without the key. The
// API key stays in its field alone, and the field is emptied when the form closes in any way or is
// destroyed.
class AddAiServiceForm : public QWidget
{
    Q_OBJECT

public:
    AddAiServiceForm(AiServiceKind kind, ModelPreviewFunction preview, QWidget *parent = nullptr);
    AddAiServiceForm(AiServiceKind kind, ModelPreviewFunction preview, SubmitFunction<AiServiceDraft> save,
                     QWidget *parent = nullptr);
    ~AddAiServiceForm() override;

    AiServiceKind kind() const { return m_kind; }
    bool isPreviewing() const { return m_previewing; }
    const std::optional<QString> &previewText() const { return m_previewMessage; }
    const QList<AiServicePreviewModel> &previewModels() const { return m_previewModels; }

    // Validates every field (the name included); each shows its own message.
    bool validateForPreview();
    // Empties the key field, with its undo history; answers that arrive later are dropped.
    void discardSecret();

    bool hasHeightForWidth() const override { return false; }
    QSize sizeHint() const override;

private:
    void submit();
    void preview();
    QCoro::Task<void> runPreview(ModelPreviewRequest request);
    void renderPreview();
    void lockForSaving(bool locked);
    void pickPreviewModel(const AiServicePreviewModel &model);
    bool isImage() const { return m_kind == AiServiceKind::imageGeneration; }

    AiServiceKind m_kind;
    ModelPreviewFunction m_preview;
    SubmitFunction<AiServiceDraft> m_save;
    DialogSubmission *m_saving = nullptr;
    bool m_previewing = false;
    bool m_closed = false;
    std::optional<QString> m_previewMessage;
    QList<AiServicePreviewModel> m_previewModels;

    Form *m_form;
    QWidget *m_header;
    QWidget *m_footer;
    QScrollArea *m_scroll;
    QWidget *m_fields;
    TextField *m_name;
    TextField *m_baseUrl;
    PasswordField *m_apiKey;
    TextField *m_modelId;
    TextField *m_timeout;
    TextField *m_priority = nullptr;
    QComboBox *m_size = nullptr;
    QComboBox *m_format = nullptr;
    FormSwitch *m_transparent = nullptr;
    FormSwitch *m_enabled = nullptr;
    OvrelButton *m_previewButton;
    QLabel *m_previewError;
    QLabel *m_previewHeading;
    QScrollArea *m_previewList;
    IconButton *m_close;
    OvrelButton *m_cancel;
    OvrelButton *m_saveButton;
    QLabel *m_saveError;
};

// One entry of the upstream model list; a click fills the model id field.
class PreviewModelEntry : public QAbstractButton
{
    Q_OBJECT

public:
    PreviewModelEntry(const AiServicePreviewModel &model, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Opens the form over `owner`'s window (a dialog from 700 wide, a bottom sheet below) and answers its
// draft, or none when it was closed otherwise.
QCoro::Task<std::optional<AiServiceDraft>> showAddForm(QWidget *owner, AiServiceKind kind,
                                                       ModelPreviewFunction preview);
// The same, open until `save` went through or the form is closed.
QCoro::Task<std::optional<AiServiceDraft>> showAddForm(QWidget *owner, AiServiceKind kind,
                                                       ModelPreviewFunction preview,
                                                       SubmitFunction<AiServiceDraft> save);

} // namespace ovrel
