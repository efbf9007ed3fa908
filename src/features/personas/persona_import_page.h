#pragma once

#include "model/persona_import_models.h"
#include "platform/persona_import_file_picker.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace ovrel {

class PersonaRepository;
class IconButton;
class MainActionButton;
class Navigator;

// Creates a persona from a text, JSON or Skill Markdown file: the file is chosen, read within the
// size limit and decoded here; the service analyses it into a preview, and the user's confirmation
// commits it. Pops with the created Persona, or with nothing from the back button.
class PersonaImportPage : public QWidget
{
    Q_OBJECT

public:
    enum class ImportPhase
    {
        idle,       // nothing under way, no usable preview
        choosing,   // the file dialog is open
        reading,    // the file is being read and decoded
        analyzing,  // the service is analysing the text
        ready,      // a usable preview is shown
        committing, // the import is being committed
    };

    // Both the reported size and what is actually read are held to this.
    static constexpr qint64 sizeLimit = 200000;

    PersonaImportPage(PersonaRepository &chat, PersonaImportFilePicker &picker, Navigator &navigator,
                      QWidget *parent = nullptr);
    ~PersonaImportPage() override;

    // The format of a file by its trimmed, lower-cased name; PersonaImportFileException otherwise.
    static PersonaImportFormat formatFor(const QString &fileName);
    // The stream's bytes; fails with PersonaImportFileException as soon as more than sizeLimit
    // bytes arrived. The stream is cancelled however reading ends.
    static QCoro::Task<QByteArray> readLimited(std::unique_ptr<ByteChunkStream> stream);
    // "195.3 KB": the size in KiB with one decimal.
    static QString formatBytes(qint64 bytes);

    ImportPhase phase() const { return m_phase; }
    bool isBusy() const;
    const std::optional<PersonaImportPreview> &preview() const { return m_preview; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QString> &fileName() const { return m_fileName; }
    const std::optional<qint64> &fileSize() const { return m_fileSize; }

    // Chooses, reads and analyses a file (the pick button).
    QCoro::Task<void> selectFile();
    // Commits the usable preview (the confirm button); nothing without one.
    QCoro::Task<void> commit();

protected:
    // The file button takes the focus, not the back button.
    void showEvent(QShowEvent *event) override;

private:
    bool hasUsablePreview() const;
    void showFailure(const QString &text);
    void render();

    PersonaRepository &m_chat;
    PersonaImportFilePicker &m_picker;
    Navigator &m_navigator;

    ImportPhase m_phase = ImportPhase::idle;
    std::optional<PersonaImportPreview> m_preview;
    std::optional<QString> m_fileName;
    std::optional<qint64> m_fileSize;
    std::optional<QString> m_error;

    IconButton *m_back = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_bodyLayout = nullptr;
    QWidget *m_body = nullptr;
    QWidget *m_bottomBar = nullptr;
    MainActionButton *m_confirm = nullptr;
};

} // namespace ovrel
