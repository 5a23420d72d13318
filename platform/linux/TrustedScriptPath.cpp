#include "platform/linux/TrustedScriptPath.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tarvo {

namespace {

QString checkComponent(const QByteArray &path, bool isFile, uid_t expectedOwner)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return QStringLiteral("%1: %2").arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISLNK(st.st_mode))
        return QCoreApplication::translate("Tarvo", "%1 is a symbolic link", "Removal script check")
            .arg(QFile::decodeName(path));
    if (isFile ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode))
        return (isFile ? QCoreApplication::translate("Tarvo", "%1 is not a regular file", "Removal script check")
                       : QCoreApplication::translate("Tarvo", "%1 is not a directory", "Removal script check"))
            .arg(QFile::decodeName(path));
    // Root's own directories are as safe for any owner as the owner's own.
    if (st.st_uid != expectedOwner && st.st_uid != 0)
        return QCoreApplication::translate("Tarvo", "%1 is owned by uid %2", "Removal script check")
            .arg(QFile::decodeName(path), QString::number(st.st_uid));
    // A root-owned sticky directory (/tmp) is writable by all, but nobody
    // may rename or remove an entry there that is not theirs, and the entry
    // below it is checked in turn.
    const bool rootSticky = !isFile && st.st_uid == 0 && (st.st_mode & S_ISVTX);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !rootSticky)
        return QCoreApplication::translate("Tarvo", "%1 is writable by group or others", "Removal script check")
            .arg(QFile::decodeName(path));
    return {};
}

} // namespace

QString TrustedScriptPath::problem(const QString &path, uid_t expectedOwner)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.isEmpty() || encoded.front() != '/')
        return QCoreApplication::translate("Tarvo", "%1 is not an absolute path", "Removal script check").arg(path);
    if (encoded.contains('\0'))
        return QCoreApplication::translate("Tarvo", "the path holds a NUL byte", "Removal script check");

    // Components as written: "." and ".." would let the checked chain differ
    // from the directories the kernel walks, so they are refused outright.
    const QList<QByteArray> parts = encoded.split('/');
    QList<QByteArray> names;
    for (const QByteArray &part : parts) {
        if (part.isEmpty())
            continue;
        if (part == "." || part == "..")
            return QCoreApplication::translate("Tarvo", "%1 holds \".\" or \"..\"", "Removal script check")
                .arg(path);
        names.append(part);
    }
    if (names.isEmpty())
        return QCoreApplication::translate("Tarvo", "%1 names no file", "Removal script check").arg(path);

    QByteArray current("/");
    if (QString p = checkComponent(current, false, expectedOwner); !p.isEmpty())
        return p;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (!current.endsWith('/'))
            current.append('/');
        current.append(names.at(i));
        const bool isFile = i == names.size() - 1;
        if (QString p = checkComponent(current, isFile, expectedOwner); !p.isEmpty())
            return p;
    }
    return {};
}

} // namespace tarvo
