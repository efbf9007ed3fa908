// The yardstick of the start-up benchmark: a bare Qt window of the program's size with one Chinese
// label in the program's font, built in the same configuration as the program.
#include <QApplication>
#include <QFont>
#include <QLabel>

int main(int argc, char **argv)
{
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    Q_UNUSED(argc);
    QLabel label(QStringLiteral("登录 OvrelChat"));
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(28);
    label.setFont(font);
    label.setAlignment(Qt::AlignCenter);
    label.setWindowTitle(QStringLiteral("OvrelChat"));
    label.resize(1180, 780);
    label.show();
    return QApplication::exec();
}
