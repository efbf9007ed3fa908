#pragma once

#include "widgets/box_frame.h"
#include "widgets/confirm_dialog.h"
#include "widgets/page_frame.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFrame>
#include <QMargins>
#include <QString>
#include <any>
#include <functional>

class QVBoxLayout;
class QHBoxLayout;

namespace ovrel {

class OvrelButton;

// Code points of the icon font used by the account screens (the pinned lucide-static package).
namespace account_glyph {
inline constexpr char32_t back = 0xE048;          // arrow-left
inline constexpr char32_t avatar = 0xE468;        // user-round
inline constexpr char32_t devices = 0xE3A2;       // monitor-smartphone
inline constexpr char32_t privacy = 0xE0AD;       // database
inline constexpr char32_t chevron = 0xE06F;       // chevron-right
inline constexpr char32_t shield = 0xE1FF;        // shield-check
inline constexpr char32_t android = 0xE163;       // smartphone
inline constexpr char32_t web = 0xE0E8;           // globe
inline constexpr char32_t windows = 0xE11D;       // monitor
inline constexpr char32_t signOut = 0xE10E;       // log-out
inline constexpr char32_t error = 0xE077;         // circle-alert
inline constexpr char32_t succeeded = 0xE226;     // circle-check
inline constexpr char32_t otherStatus = 0xE087;   // clock
inline constexpr char32_t download = 0xE0B2;      // download
inline constexpr char32_t exportFile = 0xE30D;    // file-archive
inline constexpr char32_t deleteAccount = 0xE18E; // trash-2
} // namespace account_glyph

// "3月5日 9:07": the month, day and hour without leading zeros, the minute in two digits; local time.
QString formatMonthDayTime(const QDateTime &time);
// "2026年4月5日", local time, without leading zeros.
QString formatLongDate(const QDateTime &time);

// A framed box with rounded corners on the surface colour.
class FramedBox : public BoxFrame
{
public:
    explicit FramedBox(QWidget *parent = nullptr);
};

// These pages' scaffold: the compact app bar (back key `backKey`) and a column whose content, inside
// `accountColumnMargins`, is at most 760 wide.
PageScaffoldOptions accountPageScaffold(QString title, QString backKey);
inline constexpr QMargins accountColumnMargins(24, 24, 24, 40);

// The common look of the account dialogs.
class AccountDialog : public DialogFrame
{
public:
    using DialogFrame::DialogFrame;
};

// A modal question with "取消" and a filled confirm button; true only for the confirm button.
// `dismissible`: a click beside it closes it, which counts as no.
QCoro::Task<bool> askConfirmation(QWidget *owner, QString title, QString message, QString confirmLabel,
                                  QString confirmKey, QString cancelKey);
// The same with the cancel key "confirm-cancel-button".
QCoro::Task<bool> askConfirmation(QWidget *owner, QString title, QString message, QString confirmLabel,
                                  QString confirmKey);

} // namespace ovrel
