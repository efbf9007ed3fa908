#include "e2e_fixture.h"
#include "standin/export_zip.h"
#include "support/task_runner.h"
#include "support/temporary_home.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>

namespace ovrel::test {
namespace {

// The Downloads folder the export lands in: the platform's, in a home folder of the test's own.
class AccountSecurityFlow : public EndToEnd
{
protected:
    QString downloads() const { return m_home.downloads(); }

    bool waitForText(const QString &text, std::chrono::milliseconds limit = std::chrono::seconds(15))
    {
        return waitUntil(
            [&] {
                for (QLabel *label : app()->findChildren<QLabel *>())
                    if (label->isVisible() && label->text() == text)
                        return true;
                return false;
            },
            limit);
    }

private:
    TemporaryHome m_home{true};
};

TEST_F(AccountSecurityFlow, DevicesExportAndDeletion)
{
    signInAsDemo();
    click(QStringLiteral("shell-destination-me"));
    ASSERT_TRUE(waitForLocation(QStringLiteral("/me")));

    // Devices: sign out every other device.
    click(QStringLiteral("profile-devices"));
    ASSERT_TRUE(waitForLocation(QStringLiteral("/me/devices")));
    ASSERT_TRUE(waitForText(QStringLiteral("另有 2 台设备保持登录。")));
    click(QStringLiteral("revoke-other-devices"));
    click(QStringLiteral("confirm-revoke-others-button"));
    ASSERT_TRUE(waitForText(QStringLiteral("没有其他设备保持登录。")));
    EXPECT_TRUE(service().requests().contains(QStringLiteral("DELETE /v1/devices/sessions")));
    click(QStringLiteral("devices-back-button"));
    ASSERT_TRUE(waitForLocation(QStringLiteral("/me")));

    // The export, followed until it can be downloaded, saved into Downloads.
    click(QStringLiteral("profile-account-security"));
    ASSERT_TRUE(waitForLocation(QStringLiteral("/me/account-security")));
    click(QStringLiteral("account-security-privacy"));
    ASSERT_TRUE(waitForLocation(QStringLiteral("/me/data-privacy")));
    click(QStringLiteral("create-export-button"));
    ASSERT_TRUE(waitForText(QStringLiteral("真实状态：可以下载")));
    click(QStringLiteral("download-export-button"));
    ASSERT_TRUE(waitForText(QStringLiteral("导出文件已保存。")));
    const QStringList files = QDir(downloads()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].startsWith(QStringLiteral("ovrelchat-export-")));
    QFile saved(QDir(downloads()).filePath(files[0]));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll() == standin::ExportZip::whole(256 * 1024));

    // Deletion with the phrase as the service asks for it; then the sign-in page.
    click(QStringLiteral("delete-account-button"));
    auto *field = qobject_cast<QLineEdit *>(waitFor(QStringLiteral("delete-confirmation-field")));
    ASSERT_NE(field, nullptr);
    // The dialog focuses its field once it is shown.
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == field; }));
    typeText(QStringLiteral("注销 演示账号"));
    click(QStringLiteral("confirm-delete-account-button"));
    ASSERT_TRUE(waitForText(QStringLiteral("注销请求已受理")));
    click(QStringLiteral("deletion-accepted-button"));
    ASSERT_TRUE(waitForLocation(QStringLiteral("/auth/login")));
    EXPECT_TRUE(service().requests().contains(QStringLiteral("POST /v1/me/deletion-requests")));
}

} // namespace
} // namespace ovrel::test
