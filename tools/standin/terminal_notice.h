#pragma once

#include <QString>
#include <QTextStream>
#include <cstdio>
#include <unistd.h>

namespace ovrel::standin {

// A line a person has to find among build and Qt output (the demo account, the codes that would be
// mailed): set off by blank lines and, on a terminal, shown in bold reverse video.
inline void printNotice(const QString &line)
{
    static const bool terminal =
        isatty(STDOUT_FILENO) == 1 && qgetenv("TERM") != "dumb" && qEnvironmentVariableIsEmpty("NO_COLOR");
    QTextStream out(stdout);
    if (terminal)
        out << "\n\033[1;7m  " << line << "  \033[0m\n" << Qt::endl;
    else
        out << "\n>>> " << line << "\n" << Qt::endl;
}

} // namespace ovrel::standin
