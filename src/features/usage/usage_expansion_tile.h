#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;

namespace ovrel {

class GlyphIcon;

// The clickable head of a collapsible tile: title, subtitle and a chevron that turns when open.
class UsageExpansionHeader : public QAbstractButton
{
    Q_OBJECT

public:
    UsageExpansionHeader(const QString &title, const QString &subtitle, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    void setOpen(bool open);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_title;
    QLabel *m_subtitle;
    GlyphIcon *m_chevron;
};

// A tile that shows its title and subtitle and, once opened, a body built on first opening.
class UsageExpansionTile : public QWidget
{
    Q_OBJECT

public:
    // `key` goes on the header, the control that opens and closes the tile.
    UsageExpansionTile(const QString &key, const QString &title, const QString &subtitle,
                       std::function<QWidget *()> buildBody, QWidget *parent = nullptr);

    bool isOpen() const { return m_open; }
    void setOpen(bool open);
    UsageExpansionHeader *header() const { return m_header; }
    // Null until first opened.
    QWidget *body() const { return m_body; }

private:
    UsageExpansionHeader *m_header;
    std::function<QWidget *()> m_buildBody;
    QWidget *m_body = nullptr;
    bool m_open = false;
};

} // namespace ovrel
