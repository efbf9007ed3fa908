#pragma once

#include "features/chat_client/emoji_models.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <optional>

class QBoxLayout;
class QButtonGroup;
class QLabel;
class QSlider;

namespace ovrel {

class EmojiRepository;
class Navigator;
class OvrelButton;
class RecordForm;
class SnackBarHost;
class Switch;
class TextField;

// The smart-emoji preferences of the account: automatic sending of reviewed stickers, how new
// sticker images may be generated, the daily and monthly generation budget and the matching
// strictness. Read when first shown, replaced as a whole on saving, guarded by their version.
class EmojiSettingsPage : public QWidget
{
    Q_OBJECT

public:
    static constexpr int bodyMaxWidth = 760;
    static constexpr int budgetSideBySideWidth = 560;
    static constexpr int budgetGap = 16;
    static constexpr int sliderMinimum = 50; // hundredths of the confidence
    static constexpr int sliderMaximum = 95;
    static constexpr int sliderStep = 5;

    // Both must outlive the page.
    EmojiSettingsPage(EmojiRepository &repository, Navigator &navigator, QWidget *parent = nullptr);
    ~EmojiSettingsPage() override;

    // Yuan text of minor units: "" for none, "12" for 1200, "12.50" for 1250, "0.05" for 5.
    static QString formatMinor(std::optional<qint64> minor);
    // Minor units of a yuan text that the cost field accepts: none when it is empty after trimming;
    // a single decimal counts as tens of fen ("12.5" gives 1250).
    static std::optional<qint64> parseMinor(const QString &text);
    // Whether parseMinor can read the text: "." or ".5" name no yuan.
    static bool isReadableMinor(const QString &text);
    // The whole number of a job text (ASCII digits only), or none.
    static std::optional<qint64> parseJobs(const QString &text);
    // The error lines of the budget fields, or none when the text is valid.
    static std::optional<QString> jobsError(const QString &text);
    static std::optional<QString> costError(const QString &text);
    // Whether a cost text may stand while typing: up to 7 digits, then "." and up to 2 digits.
    static bool isCostTypingAllowed(const QString &text);
    // Whether the two budget fields stand side by side in `availableWidth`.
    static bool budgetSideBySide(int availableWidth);
    // The slider position of a confidence, held within the slider's range.
    static int sliderPosition(double confidence);
    // "75%": the confidence in hundredths, rounded.
    static QString percentText(double confidence);

    // What the controls say, for the tests and the renders.
    EmojiGenerationAuthorizationMode mode() const;
    bool autoSendReviewedAssets() const;
    bool automaticGenerationEnabled() const;
    double minimumMatchConfidence() const;
    bool isLoading() const;
    bool isSaving() const;
    const std::optional<QString> &loadError() const;
    const std::optional<EmojiPreferences> &preferences() const { return m_preferences; }
    SnackBarHost *snackBars() const { return m_snackBars; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<void> load();
    void apply(const EmojiPreferences &preferences);
    void selectMode(EmojiGenerationAuthorizationMode mode);
    // What the fields say, the budget windows a hidden field cannot read keeping their stored values.
    EmojiPreferencesChange formChange() const;
    // The budget's fields and their order, while the budget shows.
    bool validateForm();
    QCoro::Task<void> save();
    void showMessage(const QString &message);
    // Shows what the mode reveals and what saving locks.
    void render();
    void placeSlider(double confidence);
    void updatePercent();
    void updateBudgetDirection();
    QWidget *buildForm();

    EmojiRepository &m_repository;
    Navigator &m_navigator;

    // The four text controllers of the budget, kept for the life of the page.
    TextField *m_dailyJobs;
    TextField *m_monthlyJobs;
    TextField *m_dailyCost;
    TextField *m_monthlyCost;
    std::optional<EmojiPreferences> m_preferences;
    // A stored confidence that no slider position is (off its steps or range): sent as it is until
    // the slider moves.
    std::optional<double> m_offSliderConfidence;

    bool m_started = false;

    RecordForm *m_form;
    Switch *m_autoSendSwitch;
    QButtonGroup *m_modeGroup;
    QWidget *m_generationRow;
    Switch *m_generationSwitch;
    QWidget *m_budgetSection;
    QWidget *m_budgetRow;
    QBoxLayout *m_budgetLayout;
    QSlider *m_slider;
    QLabel *m_percentLabel;
    OvrelButton *m_saveButton;
    SnackBarHost *m_snackBars;
};

} // namespace ovrel
