#pragma once

#include "features/account_security/account_security_fixture.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace ovrel::test {

inline constexpr const char *exportFileName = "ovrelchat-export-2026-03-05.zip";

// The file's bytes, or "<missing>" when it cannot be read.
inline QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The failure shown when the export could not be written to this machine.
inline SecurityFailure notSaved()
{
    return securityFailure(FailureKind::local,
                           "导出已生成，但文件未能保存到本机。请检查存储空间后重新下载。");
}

} // namespace ovrel::test
