#include "app/Views/DesktopIdentity.h"

#include <QGuiApplication>

namespace tarvo {

QString DesktopIdentity::desktopFileName()
{
    return QStringLiteral("tarvo-tun");
}

QIcon DesktopIdentity::productIcon()
{
    // Pixel renditions of packaging/tarvo-tun.svg: Qt reads SVG only with a
    // module the program does not otherwise need.
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/tarvo-tun-%1.png").arg(size), QSize(size, size));
    return icon;
}

void DesktopIdentity::apply()
{
    QGuiApplication::setDesktopFileName(desktopFileName());
    QGuiApplication::setWindowIcon(productIcon());
}

} // namespace tarvo
