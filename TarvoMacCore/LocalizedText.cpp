#include "TarvoMacCore/LocalizedText.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace tarvo {

QString localized(const char *key, const char *comment)
{
    return QCoreApplication::translate(localizationContext, key, comment);
}

QString localizedFormat(const char *key, const char *comment, const QStringList &args)
{
    return formatPlaceholders(localized(key, comment), args);
}

namespace {

// Length of a printf conversion (after the '%' and an optional "N$") that
// takes one argument: "@", "d", "ld", "lld", ... ; 0 when there is none.
qsizetype conversionLength(const QString &f, qsizetype i)
{
    // No entry is the beginning of another, so their order does not affect the match. Keep that
    // true when adding one, or put the longer form first.
    static const char *const conversions[] = {"lld", "llu", "ld", "lu", "@", "d", "i", "u", "s"};
    for (const char *c : conversions) {
        const auto len = static_cast<qsizetype>(qstrlen(c));
        if (QStringView(f).mid(i, len) == QLatin1StringView(c, len))
            return len;
    }
    return 0;
}

} // namespace

QString formatPlaceholders(const QString &format, const QStringList &args)
{
    QString out;
    out.reserve(format.size() + 16);
    // Positional placeholders do not move this: "%2$@ %@" with the arguments a and b gives "b a".
    qsizetype next = 0; // next argument for sequential placeholders
    const qsizetype n = format.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = format.at(i);
        if (c != u'%' || i + 1 >= n) {
            out.append(c);
            ++i;
            continue;
        }
        if (format.at(i + 1) == u'%') {
            out.append(u'%');
            i += 2;
            continue;
        }
        // Positional: %N or %N$conv
        qsizetype j = i + 1;
        int number = 0;
        // At most two digits are read, so "%123" is argument 12 followed by a plain "3". isDigit()
        // also accepts digits of other scripts, hence the ASCII test.
        while (j < n && j - i <= 2 && format.at(j).isDigit() && format.at(j).unicode() < 0x80) {
            number = number * 10 + (format.at(j).unicode() - u'0');
            ++j;
        }
        if (j > i + 1 && number > 0) {
            qsizetype end = j;
            // Without a known conversion after it, the "$" is ordinary text: "%1$" gives the first
            // argument and then "$".
            if (j < n && format.at(j) == u'$') {
                const qsizetype len = conversionLength(format, j + 1);
                if (len > 0)
                    end = j + 1 + len;
            }
            if (number <= args.size()) {
                out.append(args.at(number - 1));
            } else {
                out.append(QStringView(format).mid(i, end - i));
            }
            i = end;
            continue;
        }
        const qsizetype len = conversionLength(format, i + 1);
        if (len > 0) {
            if (next < args.size())
                out.append(args.at(next++));
            else
                out.append(QStringView(format).mid(i, len + 1));
            i += len + 1;
            continue;
        }
        out.append(c);
        ++i;
    }
    return out;
}

bool prefersChinese(const QStringList &preferredLanguages)
{
    return !preferredLanguages.isEmpty() && preferredLanguages.first().startsWith(QLatin1StringView("zh"));
}

QString translationLanguage(const QStringList &preferredLanguages)
{
    return prefersChinese(preferredLanguages) ? QStringLiteral("zh_CN") : QStringLiteral("en");
}

namespace {

struct InstalledTranslators {
    std::unique_ptr<QTranslator> product;
    std::unique_ptr<QTranslator> qt;
};

InstalledTranslators &installedTranslators()
{
    static InstalledTranslators installed;
    return installed;
}

} // namespace

bool installTranslations(const QString &language)
{
    removeTranslations();
    auto product = std::make_unique<QTranslator>();
    if (!product->load(QStringLiteral(":/translations/tarvo_") + language + QStringLiteral(".qm")))
        return false;
    InstalledTranslators &installed = installedTranslators();
    // Qt's own buttons and context menus; English needs no table.
    if (language != QLatin1StringView("en")) {
        auto qt = std::make_unique<QTranslator>();
        if (qt->load(QStringLiteral("qtbase_") + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(qt.get());
            installed.qt = std::move(qt);
        }
    }
    // Installed last, so it is asked first.
    QCoreApplication::installTranslator(product.get());
    installed.product = std::move(product);
    return true;
}

void removeTranslations()
{
    InstalledTranslators &installed = installedTranslators();
    for (auto *t : {&installed.product, &installed.qt}) {
        if (*t)
            QCoreApplication::removeTranslator(t->get());
        t->reset();
    }
}

} // namespace tarvo
