#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace tarvo {

// A URL as it was written (by the user, in a stored record, in a Location
// field) together with its parsed form. QUrl rewrites escapes ("%41" becomes
// "A", "%7e" "~", "%2f" "%2F"), but signed and token URLs depend on the exact
// text, so the request target is taken from the text; host and port come
// from the parsed form.
class TarvoDirectGETURL {
public:
    TarvoDirectGETURL() = default;
    // A URL the program built itself: its own encoded text.
    TarvoDirectGETURL(const QUrl &url); // NOLINT: implicit by design

    // An absolute URL text (strictly parsed), or nothing. Numeric hosts
    // mean one address only: a plain dotted quad ("10.0.0.1") is kept, and
    // every other form a URL parser would read as an address ("010.0.0.1",
    // "127.1", "0x7f.0.0.1", "2130706433", "1.2.3.4.", "256.1.1.1") is
    // refused, so no text connects somewhere it does not plainly say.
    static std::optional<TarvoDirectGETURL> fromText(const QString &text);

    const QUrl &url() const { return m_url; }
    const QString &text() const { return m_text; }

    // The path exactly as written ("/" when empty), then "?" and the query
    // as written when the query is not empty. Only bytes that cannot stand
    // in a request line (controls, space, non-ASCII) are percent-encoded.
    QByteArray requestTarget() const;

    // A URI reference (a Location value) resolved against this URL on the
    // text (RFC 3986 section 5.2), so the target's path and query keep their
    // spelling; nothing when the reference or the result is not acceptable.
    std::optional<TarvoDirectGETURL> resolved(const QString &reference) const;

    bool operator==(const TarvoDirectGETURL &other) const { return m_text == other.m_text; }

private:
    TarvoDirectGETURL(QString text, QUrl url) : m_text(std::move(text)), m_url(std::move(url)) {}

    QString m_text;
    QUrl m_url;
};

} // namespace tarvo
