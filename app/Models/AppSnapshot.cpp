#include "app/Models/AppSnapshot.h"

#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/JsonTextWriter.h"

#include <QJsonArray>

namespace tarvo {

const AppSnapshot &AppSnapshot::empty()
{
    // Built on first use and shared by all callers afterwards; C++ makes this initialization
    // thread-safe.
    static const AppSnapshot snapshot;
    return snapshot;
}

QJsonObject AppSnapshot::toJson() const
{
    QJsonArray log;
    for (const DiagnosticLogEntry &entry : diagnostics)
        log.append(entry.toJson());
    QJsonObject o;
    if (subscription)
        o.insert(QStringLiteral("subscription"), subscription->toJson());
    o.insert(QStringLiteral("mode"), mode.toJson());
    o.insert(QStringLiteral("connectionState"), connectionState.toJson());
    o.insert(QStringLiteral("healthStatus"), healthStatus.toJson());
    o.insert(QStringLiteral("diagnostics"), log);
    return o;
}

QByteArray AppSnapshot::toJsonBytes() const
{
    // Nodes are encoded only when there is a subscription; otherwise the empty array merely fills
    // the parameter.
    return toJsonBytes(subscription ? SubscriptionRecord::encodeNodes(subscription->nodes) : QByteArray());
}

QByteArray AppSnapshot::toJsonBytes(const QByteArray &encodedNodes, const QByteArray *encodedRawContent) const
{
    JsonTextWriter w;
    // One buffer for the large parts, rather than growing by copies.
    qsizetype expected = 1024 + encodedNodes.size() + diagnostics.size() * 160;
    // With 50000 bytes of nodes and 100 log entries the sum so far is 1024 + 50000 + 16000 =
    // 67024. Raw content adds its exact size when already encoded, otherwise its unencoded length
    // plus 64 as an estimate.
    if (subscription)
        expected += encodedRawContent ? encodedRawContent->size() : subscription->rawContent.size() + 64;
    w.reserve(expected);
    w.beginObject();
    if (subscription) {
        w.key(QLatin1StringView("subscription"));
        subscription->writeJson(w, encodedNodes, encodedRawContent);
    }
    w.key(QLatin1StringView("mode"));
    w.string(mode.rawValue());
    w.key(QLatin1StringView("connectionState"));
    w.value(connectionState.toJson());
    w.key(QLatin1StringView("healthStatus"));
    w.string(healthStatus.rawValue());
    w.key(QLatin1StringView("diagnostics"));
    w.beginArray();
    for (const DiagnosticLogEntry &entry : diagnostics)
        entry.writeJson(w);
    w.endArray();
    w.endObject();
    return w.take();
}

AppSnapshot AppSnapshot::fromJsonBytes(QByteArrayView bytes)
{
    using namespace JsonCoding;
    StrictJson::Cursor c = StrictJson::cursor(bytes);
    // A list at the top fails by its type alone: it is never built.
    if (c.peek() == StrictJson::Cursor::Type::array)
        return fromJson(shallowValue(c));
    if (c.peek() != StrictJson::Cursor::Type::object)
        return fromJson(parseDocument(bytes));
    const QString subscriptionKey = QStringLiteral("subscription");
    const QString diagnosticsKey = QStringLiteral("diagnostics");
    // The log is checked entry by entry as it is scanned, and it and the
    // connection state are built on the members they read: a log of tiny or
    // wide entries, or a state of many members, costs no more than its text.
    const auto buildSmall = [&diagnosticsKey](const QString &name, StrictJson::Cursor &value) -> std::optional<QJsonValue> {
        if (name == QLatin1StringView("connectionState")) {
            // Its case names, each with the members its case reads.
            static const QList<QString> cases{QStringLiteral("idle"), QStringLiteral("connecting"),
                                              QStringLiteral("connected"), QStringLiteral("disconnecting"),
                                              QStringLiteral("failed")};
            static const QList<QString> payload{QStringLiteral("since"), QStringLiteral("message")};
            if (value.peek() != StrictJson::Cursor::Type::object)
                return shallowValue(value);
            QJsonObject state;
            value.enter();
            while (value.next()) {
                const QString member = value.name();
                if (cases.contains(member))
                    state.insert(member, membersValue(value, payload));
                else
                    value.skip();
            }
            return state;
        }
        if (name != diagnosticsKey)
            return std::nullopt;
        static const QList<QString> entryKeys{QStringLiteral("id"), QStringLiteral("timestamp"),
                                              QStringLiteral("category"), QStringLiteral("message")};
        return checkedArrayValue(
            value, [](StrictJson::Cursor &entry) { return membersValue(entry, entryKeys); },
            [](const QJsonValue &entry) {
                try {
                    DiagnosticLogEntry::fromJson(entry);
                    return true;
                } catch (const JsonDecodingError &) {
                    return false;
                }
            });
    };
    auto read = readMembersWithOneInPlace(
        c, subscriptionKey, StrictJson::Cursor::Type::object,
        [&subscriptionKey](StrictJson::Cursor &record) { return SubscriptionRecord::fromJson(record, subscriptionKey); },
        std::nullopt,
        {QStringLiteral("mode"), QStringLiteral("connectionState"), QStringLiteral("healthStatus"), diagnosticsKey},
        buildSmall);
    AppSnapshot s = fromJson(read.members);
    if (read.inPlace)
        s.subscription = std::move(read.inPlace);
    return s;
}

// Starts from the struct's defaults and replaces a field only when its key yields a value, so a
// snapshot without "mode" stays at rule. The path grows with each level, down to the index of a
// log entry, so a nested reader knows where its value sits.
AppSnapshot AppSnapshot::fromJson(const QJsonValue &value, const QString &path)
{
    using namespace JsonCoding;
    const QJsonObject o = objectValue(value, path);
    AppSnapshot s;
    if (auto v = optionalMember(o, QStringLiteral("subscription")))
        s.subscription = SubscriptionRecord::fromJson(*v, childPath(path, QStringLiteral("subscription")));
    if (auto v = optionalMember(o, QStringLiteral("mode")))
        s.mode = TunnelMode::fromJson(*v, childPath(path, QStringLiteral("mode")));
    if (auto v = optionalMember(o, QStringLiteral("connectionState")))
        s.connectionState = ConnectionState::fromJson(*v, childPath(path, QStringLiteral("connectionState")));
    if (auto v = optionalMember(o, QStringLiteral("healthStatus")))
        s.healthStatus = HealthStatus::fromJson(*v, childPath(path, QStringLiteral("healthStatus")));
    if (auto v = optionalMember(o, QStringLiteral("diagnostics"))) {
        const QString logPath = childPath(path, QStringLiteral("diagnostics"));
        const QJsonArray log = arrayValue(*v, logPath);
        s.diagnostics.reserve(log.size());
        for (qsizetype i = 0; i < log.size(); ++i)
            s.diagnostics.append(DiagnosticLogEntry::fromJson(log.at(i), childPath(logPath, i)));
    }
    return s;
}

} // namespace tarvo
