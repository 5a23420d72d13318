// The strict JSON reader: the check never reads past the bytes, both ways of
// building values agree, a value written again reads back the same, and the
// diagnostics list read straight from the bytes agrees with the value
// reading.
#include "TarvoMacCore/DiagnosticLogEntry.h"
#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/JsonTextWriter.h"
#include "TarvoMacCore/StrictJson.h"

#include <QJsonArray>

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

std::optional<QList<tarvo::DiagnosticLogEntry>> entriesByValue(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QList<tarvo::DiagnosticLogEntry> list;
    try {
        for (const QJsonValue &v : value.toArray())
            list.append(tarvo::DiagnosticLogEntry::fromJson(v));
    } catch (const tarvo::JsonDecodingError &) {
        return std::nullopt;
    }
    return list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly `size` bytes, so that reading past them is caught.
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto checked = tarvo::StrictJson::check(bytes);
    QJsonValue value;
    try {
        value = tarvo::StrictJson::parse(bytes);
        check(checked.ok());
    } catch (const tarvo::JsonDecodingError &) {
        check(!checked.ok());
        return 0;
    }
    check(value == tarvo::StrictJson::parseWithOwnBuilder(bytes));

    tarvo::JsonTextWriter writer;
    writer.value(value);
    const QByteArray again = writer.take();
    check(tarvo::StrictJson::parse(again) == value);

    std::optional<QList<tarvo::DiagnosticLogEntry>> straight;
    try {
        straight = tarvo::DiagnosticLogEntry::listFromJson(bytes);
    } catch (const tarvo::JsonDecodingError &) {
    }
    check(straight == entriesByValue(value));
    return 0;
}
