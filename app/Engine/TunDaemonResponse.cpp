/*
 * Converts one daemon reply between JSON and the response struct. decode() parses the line into an
 * object and hands it to fromJson(), which gives up with nullopt at the first member of the wrong
 * type.
 */
#include "app/Engine/TunDaemonResponse.h"

#include "TarvoMacCore/JsonCoding.h"


namespace tarvo {

namespace {
// Missing or null: absent. A string: the value. Anything else: undecodable.
bool optionalText(const QJsonObject &o, const char *key, std::optional<QString> &out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isString())
        return false;
    // out is written only for a string, so an absent key leaves the field at nullopt while an
    // empty string counts as present.
    out = v.toString();
    return true;
}
} // namespace

std::optional<TunDaemonResponse> TunDaemonResponse::fromJson(const QJsonObject &o)
{
    const QJsonValue ok = o.value(QLatin1String("ok"));
    const QJsonValue running = o.value(QLatin1String("running"));
    // toBool() would quietly turn 1 or "true" into false, so the types are checked first.
    if (!ok.isBool() || !running.isBool())
        return std::nullopt;
    TunDaemonResponse r;
    r.ok = ok.toBool();
    r.running = running.toBool();
    if (!optionalText(o, "tag", r.tag) || !optionalText(o, "xray_version", r.xrayVersion)
        || !optionalText(o, "error", r.error))
        return std::nullopt;
    const QJsonValue probe = o.value(QLatin1String("probe"));
    if (!probe.isUndefined() && !probe.isNull()) {
        r.probe = TunProbeSpec::fromJson(probe);
        // Without this check a malformed probe would look the same as an absent one.
        if (!r.probe)
            return std::nullopt;
    }
    return r;
}

std::optional<TunDaemonResponse> TunDaemonResponse::decode(const QByteArray &line)
{
    const std::optional<QJsonObject> doc = JsonCoding::objectDocument(line);
    if (!doc)
        return std::nullopt;
    return fromJson(*doc);
}

QJsonObject TunDaemonResponse::toJson() const
{
    QJsonObject o{{QLatin1String("ok"), ok}, {QLatin1String("running"), running}};
    // Unset fields are left out rather than written as null; fromJson() reads both alike.
    if (tag)
        o.insert(QLatin1String("tag"), *tag);
    if (xrayVersion)
        o.insert(QLatin1String("xray_version"), *xrayVersion);
    if (error)
        o.insert(QLatin1String("error"), *error);
    if (probe)
        o.insert(QLatin1String("probe"), probe->toJson());
    return o;
}

} // namespace tarvo
