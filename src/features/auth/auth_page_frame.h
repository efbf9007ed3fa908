#pragma once

#include <QMargins>
#include <QScrollArea>
#include <QSize>
#include <QString>

class QLabel;
class QVBoxLayout;

namespace ovrel {

// The frame of the sign-in screens: a full-window scrolling page with a column at most 440 wide
// holding the brand row, a rule in the primary colour, the title, the subtitle and the content. The
// one variant of the page scaffold (widgets/page_frame.h): its column is centred in the height too and
// its padding follows the window's size, and it has no app bar.
class AuthPageFrame : public QScrollArea
{
    Q_OBJECT

public:
    // Takes ownership of `content`.
    AuthPageFrame(const QString &title, const QString &subtitle, QWidget *content, QWidget *parent = nullptr);

    static constexpr int columnMaxWidth = 440;
    // Outer padding for the space available: 40 at the sides from 600 wide, else 24; 48 above and
    // below from 720 high, else 24.
    static QMargins outerPadding(QSize available);

    void setTitle(const QString &title);
    void setSubtitle(const QString &subtitle);
    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    QWidget *column() const { return m_column; }
    QWidget *content() const { return m_content; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QVBoxLayout *m_outer;
    QWidget *m_column;
    QLabel *m_title;
    QLabel *m_subtitle;
    QWidget *m_content;
};

} // namespace ovrel
