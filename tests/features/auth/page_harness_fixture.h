#pragma once

#include "features/auth/auth_controller.h"
#include "features/auth/auth_error_notice.h"
#include "support/fake_auth_repository.h"
#include "support/recording_navigator.h"
#include "support/task_runner.h"
#include "widgets/text_field.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace ovrel::test {

// A sign-in page with a real controller over the hand-answered fake repository and a recording
// navigator. Every call a test leaves open must be answered before it ends (leak checks).
class PageHarness : public ::testing::Test
{
protected:
    template <typename Page> Page *show(Page *page)
    {
        m_page.reset(page);
        page->resize(480, 800);
        page->show();
        QApplication::setActiveWindow(page);
        return page;
    }
    QWidget *page() const { return m_page.get(); }
    // Destroys the page now, as the router does when it leaves the route.
    void discardPage() { m_page.reset(); }

    QLineEdit *field(const char *key) const
    {
        auto *edit = m_page->findChild<QLineEdit *>(QString::fromLatin1(key));
        EXPECT_NE(edit, nullptr) << key;
        return edit;
    }
    QPushButton *button(const char *key) const
    {
        auto *found = m_page->findChild<QPushButton *>(QString::fromLatin1(key));
        EXPECT_NE(found, nullptr) << key;
        return found;
    }
    QPushButton *buttonLabelled(const QString &label) const
    {
        for (QPushButton *candidate : m_page->findChildren<QPushButton *>())
            if (candidate->text() == label && candidate->isVisibleTo(m_page.get()))
                return candidate;
        ADD_FAILURE() << "no button " << label.toStdString();
        return nullptr;
    }
    void type(const char *key, const QString &text) const
    {
        QLineEdit *edit = field(key);
        edit->setFocus();
        bool ascii = true;
        for (QChar c : text)
            ascii = ascii && c.unicode() < 0x80;
        // QTest types ASCII keys only; other text arrives as an input method would commit it.
        if (ascii)
            QTest::keyClicks(edit, text);
        else
            edit->insert(text);
    }
    void click(const char *key) const { QTest::mouseClick(button(key), Qt::LeftButton); }
    void pressReturn(const char *key) const { QTest::keyClick(field(key), Qt::Key_Return); }

    // The error line under a field, or none.
    std::optional<QString> fieldError(const char *key) const
    {
        for (QWidget *w = field(key); w; w = w->parentWidget())
            if (auto *textField = qobject_cast<TextField *>(w))
                return textField->errorText();
        return std::nullopt;
    }
    // The message of a notice when it is shown, else none.
    std::optional<QString> notice(const char *key) const
    {
        auto *box = m_page->findChild<AuthNotice *>(QString::fromLatin1(key));
        if (!box || !box->isVisibleTo(m_page.get()))
            return std::nullopt;
        return box->message();
    }
    bool isShown(const char *key) const
    {
        QWidget *w = m_page->findChild<QWidget *>(QString::fromLatin1(key));
        return w && w->isVisibleTo(m_page.get());
    }
    // Service and user text must never be taken for markup.
    void expectEveryLabelPlain() const
    {
        for (QLabel *label : m_page->findChildren<QLabel *>())
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    bool labelShown(const QString &text) const
    {
        for (QLabel *label : m_page->findChildren<QLabel *>())
            if (label->text() == text && label->isVisibleTo(m_page.get()))
                return true;
        return false;
    }

    std::shared_ptr<FakeAuthRepository> repository = std::make_shared<FakeAuthRepository>();
    std::unique_ptr<AuthController> controller = std::make_unique<AuthController>(repository);
    RecordingNavigator navigator;

private:
    std::unique_ptr<QWidget> m_page; // goes before the navigator and the controller
};

inline AuthSession sampleSession()
{
    return AuthSession{AuthAccount{QStringLiteral("account-1"), QStringLiteral("林")}};
}

} // namespace ovrel::test
