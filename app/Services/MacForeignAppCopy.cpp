/*
 * Turns the keys, tip ids, report and severities of the environment check into text to show.
 * Titles and details are looked up by string key in two separate tables that share one helper,
 * while tips and severity labels are chosen by a switch over their enum and the summary by what
 * the report holds. Each branch passes its English source text to localized() at the moment of the
 * call. The only state is the two tables, which do not change once built, so the methods can be
 * called in any order.
 */
#include "app/Services/MacForeignAppCopy.h"

#include "TarvoMacCore/LocalizedText.h"

#include <QHash>

namespace tarvo {

namespace {

// The tables hold untranslated source text, so translation happens here, once per call, and not
// when a table is built. A key with no entry is returned itself and so stays visible: "foo" gives
// "foo", not an empty line.
QString lookUp(const QHash<QString, const char *> &keys, const QString &key)
{
    // Searching with an iterator tells an absent key apart from a present one. Taking the value
    // directly would give a null pointer for an absent key, and that would go on to localized().
    const auto it = keys.constFind(key);
    return it == keys.constEnd() ? key : localized(*it, "");
}

} // namespace

// Only item keys such as "timezone" belong here. A detail key such as "timezone_ok" is not in this
// table and would come back unchanged.
QString MacForeignAppCopy::title(const QString &titleKey)
{
    // Built on the first call and kept for the life of the process; the language makes that first
    // build happen once even when threads race. QT_TRANSLATE_NOOP leaves the literal as it is and
    // only marks it for Qt's string extraction, which cannot see the text in lookUp(), where it is
    // just a variable. The pointers stay valid because they refer to string literals.
    static const QHash<QString, const char *> keys{
        {"timezone", QT_TRANSLATE_NOOP("Tarvo", "System time zone")},
        {"locale", QT_TRANSLATE_NOOP("Tarvo", "System language")},
        {"sim", QT_TRANSLATE_NOOP("Tarvo", "SIM card")},
        {"location", QT_TRANSLATE_NOOP("Tarvo", "Location permission")},
    };
    return lookUp(keys, titleKey);
}

// The part of a key after the underscore selects the outcome for an item, so one title can go with
// several details: "sim" has "sim_ok", "sim_none", "sim_china" and "sim_unknown".
QString MacForeignAppCopy::detail(const QString &detailKey)
{
    // Keys are matched exactly, case included, so renaming one here without renaming it where
    // items are made puts the raw key on screen. Rewording a text also changes the source string
    // that Qt translations are matched by, so its translations have to follow.
    static const QHash<QString, const char *> keys{
        {"timezone_ok", QT_TRANSLATE_NOOP("Tarvo", "Not using a mainland China time zone.")},
        {"timezone_china",
         QT_TRANSLATE_NOOP("Tarvo",
                           "Set the system time zone to match your node region (e.g. America/Los_Angeles for US "
                           "nodes). A mainland China time zone can make apps such as Facebook think your environment "
                           "does not match your IP. Change it in System Settings \u2192 General \u2192 Date & Time.")},
        {"locale_ok",
         QT_TRANSLATE_NOOP("Tarvo", "Not using Simplified Chinese (English, Traditional Chinese, etc. are fine).")},
        {"locale_china",
         QT_TRANSLATE_NOOP("Tarvo",
                           "Set the system language to match your node region. English or Traditional Chinese is "
                           "fine; Simplified Chinese can make some apps assume you are in mainland China. Change it "
                           "in System Settings \u2192 General \u2192 Language & Region.")},
        {"sim_ok", QT_TRANSLATE_NOOP("Tarvo", "No mainland China SIM detected.")},
        {"sim_none", QT_TRANSLATE_NOOP("Tarvo", "No ready SIM detected.")},
        {"sim_china",
         QT_TRANSLATE_NOOP("Tarvo", "For TikTok, remove a mainland China SIM (MCC 460) if possible; it may limit or "
                                    "block the account.")},
        {"sim_unknown",
         QT_TRANSLATE_NOOP("Tarvo", "Could not confirm SIM operator. If you use a mainland SIM, consider removing it "
                                    "when using TikTok.")},
        {"location_manual",
         QT_TRANSLATE_NOOP("Tarvo",
                           "Cannot verify this app\u2019s location permission. If access is on, deny it in System "
                           "Settings \u2192 Privacy & Security \u2192 Location Services (do not enable location "
                           "just to pass this check); exit IP still depends on Tarvo.")},
    };
    return lookUp(keys, detailKey);
}

// Tips are keyed by enum and not by string, so there is no key to fall back on when an id has no
// text.
QString MacForeignAppCopy::tip(ForeignAppTipID tip)
{
    using T = ForeignAppTipID;
    // There is no default label, which lets a compiler that checks enum switches report an
    // enumerator added without a case.
    switch (tip) {
    case T::genericInApp:
        return localized("If the app lets you pick region or language, match your exit region; avoid mainland China.",
                         "");
    case T::tiktokAds:
        return localized("In TikTok: turn off personalized ads / ad personalization if available.", "");
    case T::tiktokLanguage:
        return localized("In TikTok: set app language and content preference away from mainland China when possible.",
                         "");
    case T::googleLocation:
        return localized("Turn off location permission for this app. Keep Tarvo connected for exit IP.", "");
    case T::whatsappScam:
        return localized("Beware of scams: WhatsApp / \u201csupport\u201d never asks for your 6-digit code. Do not tap "
                         "unknown links, make transfers, or install \u201cverification\u201d apps from strangers.",
                         "");
    case T::whatsappWarmup:
        return localized("New WhatsApp accounts need warming up: for the first days, chat mainly with known contacts; "
                         "avoid mass adding, group blasts, or frequent number changes, or the account may be banned.",
                         "");
    // Neighbouring literals are joined by the compiler before localized() receives them, so the
    // split after the opening quotation mark adds no space: the text reads as one quoted phrase
    // running across both source lines.
    case T::telegramScam:
        return localized("Beware of scams: do not send login codes, seed phrases, or click \u201c" "airdrop / "
                         "giveaway\u201d links from strangers.",
                         "");
    case T::accountWarmup:
        return localized("At signup, match profile fields to your exit region; avoid mainland-style phone numbers or "
                         "home cities. Then warm up for several days with normal use before heavy activity; avoid "
                         "mass follows, invites, or identical posts right after signup.",
                         "");
    case T::scamCodes:
        return localized("Never share one-time codes or passwords. Ignore strangers who ask you to verify, pay, or "
                         "install something to \u201cunlock\u201d the account.",
                         "");
    // The same joining applies around the dash in this text. Spaces at the ends of the pieces are
    // part of the sentence and must be kept when lines are wrapped anew.
    case T::tarvoStableNode:
        return localized("While signing up or logging in, keep Tarvo connected and stay on the same country/region "
                         "node; avoid switching regions often. Profile fields should match your exit "
                         "region\u2014" "avoid mainland-style phone numbers or cities.",
                         "");
    case T::metaProfile:
        return localized("When signing up, avoid mainland-style profile info (e.g. +86 numbers, cities in China). Use "
                         "your name in English or pinyin as you normally write it, a real profile photo, and a "
                         "truthful adult birth date; avoid wholesale/factory-style marketing words in your bio.",
                         "");
    case T::metaWarmup:
        return localized("For new accounts, browse feeds for the first days; avoid mass friend requests, posting, "
                         "joining groups, or changing passwords repeatedly.",
                         "");
    case T::metaTwoFactor:
        return localized("In Facebook / Instagram settings, enable two-factor authentication; prefer an authenticator "
                         "app over SMS.",
                         "");
    case T::metaInApp:
        return localized("In the app, set region/language to match your node region; avoid mainland China.", "");
    }
    // Reached only by a value that matches no case above; the caller then gets a null QString,
    // which is also empty.
    return {};
}

QString MacForeignAppCopy::summary(const CompatibilityReport &report)
{
    // The worst finding decides the line, so the order of the tests matters: a report with one
    // failure and three warnings gets the failure text, and the warnings are not mentioned.
    if (report.hasFailures())
        return localized("Critical issues found. Fix the failed items first.", "");
    if (report.hasWarnings())
        return localized("Some settings may reduce reliability. Fix the warnings when possible.", "");
    // Also the answer for a report with neither failures nor warnings because it holds no such
    // items at all.
    return localized("No major issues detected. Still review the in-app tips below.", "");
}

QString MacForeignAppCopy::severityLabel(CompatibilitySeverity severity)
{
    switch (severity) {
    case CompatibilitySeverity::pass:
        return localized("OK", "");
    case CompatibilitySeverity::warn:
        return localized("Warning", "");
    case CompatibilitySeverity::fail:
        return localized("Fail", "");
    // Leaves the switch for the shared return below, so a value outside the enum is labelled as
    // information too and the label is not left blank, unlike in tip().
    case CompatibilitySeverity::info:
        break;
    }
    return localized("Info", "");
}

} // namespace tarvo
