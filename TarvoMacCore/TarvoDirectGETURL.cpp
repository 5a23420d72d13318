/*
 * Keeps a URL's text beside its parsed form and derives request targets and redirect targets from
 * the text, so that their spelling survives. Outside text enters through fromText, which parses it
 * strictly and refuses numeric hosts in unusual forms. The resolving step splits the reference and
 * the base text, merges their parts, joins them again and passes the result through fromText, so a
 * redirect meets the same checks as a first URL. Splits are not cached; they are redone on each
 * call.
 */
#include "TarvoMacCore/TarvoDirectGETURL.h"

#include "TarvoMacCore/TarvoDirectGET.h"

#include <QStringList>

namespace tarvo {

namespace {

// The five parts of a URI reference, split as RFC 3986 appendix B does.
struct Components {
    std::optional<QString> scheme;
    std::optional<QString> authority;
    QString path;
    // Absent and empty differ: "/a?" has an empty query, "/a" has none, and only an absent one
    // falls back to the base's query in resolved().
    std::optional<QString> query;
};

Components split(const QString &text)
{
    Components c;
    qsizetype i = 0;
    const qsizetype n = text.size();
    // A scheme is what comes before the first ':' when no '/', '?' or '#'
    // precedes it.
    for (qsizetype j = 0; j < n; ++j) {
        const QChar ch = text.at(j);
        if (ch == u':') {
            // A leading ':' makes no scheme: i stays 0 and the colon remains part of the path.
            if (j > 0) {
                c.scheme = text.left(j);
                i = j + 1;
            }
            break;
        }
        if (ch == u'/' || ch == u'?' || ch == u'#')
            break;
    }
    if (text.mid(i, 2) == QLatin1String("//")) {
        qsizetype end = i + 2;
        while (end < n && text.at(end) != u'/' && text.at(end) != u'?' && text.at(end) != u'#')
            ++end;
        c.authority = text.mid(i + 2, end - i - 2);
        i = end;
    }
    qsizetype pathEnd = i;
    while (pathEnd < n && text.at(pathEnd) != u'?' && text.at(pathEnd) != u'#')
        ++pathEnd;
    c.path = text.mid(i, pathEnd - i);
    if (pathEnd < n && text.at(pathEnd) == u'?') {
        qsizetype queryEnd = pathEnd + 1;
        while (queryEnd < n && text.at(queryEnd) != u'#')
            ++queryEnd;
        c.query = text.mid(pathEnd + 1, queryEnd - pathEnd - 1);
    }
    return c;
}

// RFC 3986 section 5.2.4.
QString removeDotSegments(QString input)
{
    // Each pass shortens the input or ends it. For "/a/../c", "/a" moves to the output, "/../"
    // becomes "/" and takes "/a" back out, then "/c" follows, giving "/c".
    QString output;
    while (!input.isEmpty()) {
        if (input.startsWith(QLatin1String("../"))) {
            input.remove(0, 3);
        } else if (input.startsWith(QLatin1String("./"))) {
            input.remove(0, 2);
        } else if (input.startsWith(QLatin1String("/./"))) {
            input.remove(0, 2);
        } else if (input == QLatin1String("/.")) {
            input = QStringLiteral("/");
        } else if (input.startsWith(QLatin1String("/../"))) {
            input.remove(0, 3);
            // Drops the last output segment with its slash. On an empty output lastIndexOf gives
            // -1, which the clamp turns into 0, so surplus ".." segments stop at the root.
            output.truncate(qMax<qsizetype>(0, output.lastIndexOf(u'/')));
        } else if (input == QLatin1String("/..")) {
            input = QStringLiteral("/");
            output.truncate(qMax<qsizetype>(0, output.lastIndexOf(u'/')));
        } else if (input == QLatin1String(".") || input == QLatin1String("..")) {
            input.clear();
        } else {
            // The search skips a leading slash; found at 0, it would make take 0 and the loop
            // would never end.
            const qsizetype next = input.indexOf(u'/', input.startsWith(u'/') ? 1 : 0);
            const qsizetype take = next < 0 ? input.size() : next;
            output += input.left(take);
            input.remove(0, take);
        }
    }
    return output;
}

// Puts back the delimiters split() removed. A part that is present but empty keeps its delimiter,
// so "/a?" survives the round trip.
QString compose(const Components &c)
{
    QString text;
    if (c.scheme)
        text += *c.scheme + QLatin1Char(':');
    if (c.authority)
        text += QStringLiteral("//") + *c.authority;
    text += c.path;
    if (c.query)
        text += QLatin1Char('?') + *c.query;
    return text;
}

// The host of an authority as written: no user information, no port.
QString writtenHost(const QString &authority)
{
    // With no '@', lastIndexOf gives -1 and the whole authority is kept. "u:p@h:80" becomes "h:80"
    // here and "h" below; a bracketed host returns early because its colons are not port
    // separators.
    QString host = authority.mid(authority.lastIndexOf(u'@') + 1);
    if (host.startsWith(u'['))
        return host.left(host.indexOf(u']') + 1);
    if (const qsizetype colon = host.lastIndexOf(u':'); colon >= 0)
        host.truncate(colon);
    return host;
}

// True for empty text, so callers that need at least one character test for that themselves.
bool allOf(QStringView text, bool (*test)(QChar))
{
    for (QChar c : text) {
        if (!test(c))
            return false;
    }
    return true;
}

bool isDecimalDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Lower case is enough because isOtherNumericForm lower-cases the host first.
bool isHexDigit(QChar c)
{
    return isDecimalDigit(c) || (c >= u'a' && c <= u'f');
}

// Whether a URL parser would read the host as an IPv4 address of some other
// spelling: its last label is a number (decimal, or hexadecimal with "0x"),
// or the parser turned the text into an address (escapes, full-width digits).
bool isOtherNumericForm(const QString &written, const QString &parsed)
{
    if (written.startsWith(u'['))
        return false;
    const QString host = written.toLower();
    QStringView labels(host);
    // The trailing dot is dropped only to find the last label. host keeps it, so "1.2.3.4." still
    // fails the literal test below and is refused.
    if (labels.endsWith(u'.'))
        labels.chop(1);
    const QStringView last = labels.mid(labels.lastIndexOf(u'.') + 1);
    const bool numeric = !last.isEmpty()
        && (allOf(last, isDecimalDigit) || (last.startsWith(QLatin1String("0x")) && allOf(last.mid(2), isHexDigit)));
    if (numeric)
        return !TarvoDirectGET::isIPv4Literal(host);
    return TarvoDirectGET::isIPv4Literal(parsed) && parsed != host;
}

} // namespace

// The text is the encoded form, since requestTarget() and the comparison work on text alone.
TarvoDirectGETURL::TarvoDirectGETURL(const QUrl &url) : m_text(url.toString(QUrl::FullyEncoded)), m_url(url) {}

std::optional<TarvoDirectGETURL> TarvoDirectGETURL::fromText(const QString &text)
{
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    // The host is taken from the text because the parsed one may already be normalised, which
    // would hide the original spelling.
    const Components c = split(text);
    if (c.authority && isOtherNumericForm(writtenHost(*c.authority), url.host()))
        return std::nullopt;
    return TarvoDirectGETURL(text, std::move(url));
}

QByteArray TarvoDirectGETURL::requestTarget() const
{
    const Components c = split(m_text);
    QString target = c.path.isEmpty() ? QStringLiteral("/") : c.path;
    if (c.query && !c.query->isEmpty())
        target += QLatin1Char('?') + *c.query;
    const QByteArray bytes = target.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    static const char hex[] = "0123456789ABCDEF";
    for (const char ch : bytes) {
        // Unsigned, because a plain char may be negative for bytes from 0x80 up, which would break
        // both the range test and the hex index. "é" is C3 A9 in UTF-8 and goes out as "%C3%A9";
        // '%' itself passes, so existing escapes are not encoded twice.
        const auto b = static_cast<unsigned char>(ch);
        if (b <= 0x20 || b >= 0x7F) {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

std::optional<TarvoDirectGETURL> TarvoDirectGETURL::resolved(const QString &reference) const
{
    // An empty reference is this URL; QUrl calls the empty text invalid.
    if (!reference.isEmpty() && !QUrl(reference, QUrl::StrictMode).isValid())
        return std::nullopt;
    const Components r = split(reference);
    const Components base = split(m_text);
    Components t;
    if (r.scheme) {
        t = r;
        t.path = removeDotSegments(r.path);
    } else {
        t.scheme = base.scheme;
        if (r.authority) {
            t.authority = r.authority;
            t.path = removeDotSegments(r.path);
            t.query = r.query;
        } else {
            t.authority = base.authority;
            // An empty path keeps the base path unchanged: "?y" against "/a/b?x" gives "/a/b?y",
            // and an empty reference gives "/a/b?x".
            if (r.path.isEmpty()) {
                t.path = base.path;
                t.query = r.query ? r.query : base.query;
            } else {
                if (r.path.startsWith(u'/')) {
                    t.path = removeDotSegments(r.path);
                } else {
                    // Merge with the base path (section 5.2.3).
                    QString merged;
                    // A base with a host but no path has no slash to cut at, so one is added.
                    // Otherwise the base's last segment is replaced: "/a/b" with "../c" merges to
                    // "/a/../c" and ends as "/c".
                    if (base.authority && base.path.isEmpty())
                        merged = QLatin1Char('/') + r.path;
                    else
                        merged = base.path.left(base.path.lastIndexOf(u'/') + 1) + r.path;
                    t.path = removeDotSegments(merged);
                }
                t.query = r.query;
            }
        }
    }
    return fromText(compose(t));
}

} // namespace tarvo
