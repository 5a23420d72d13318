// Listing the nodes of a large subscription against the JSON parse alone:
// node extraction should add little beyond QJsonDocument::fromJson. The
// strict check that comes before every parse is timed on its own, and the
// strict read (check, then values) beside Qt's parse.
#include "BaselineReporter.h"

#include "TarvoMacCore/StrictJson.h"
#include "app/Services/SubscriptionParser.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

#include <cstdio>
#include <string>

namespace {

// Times several ways of reading one generated document and prints each as a multiple of Qt's own
// parse. The document and its two text forms are built once and cached, and each benchmark fetches
// its input before its loop, so building is not timed. The custom reporter collects the times by
// benchmark name, and main works out the ratios from it after the run.
constexpr int kOutbounds = 20000;
constexpr qsizetype kTargetBytes = 8 * 1024 * 1024;

// A sing-box document of 8 MiB with 20,000 outbounds (vless nodes with TLS
// and transport settings, a few groups and the usual direct/block entries).
const QByteArray &document()
{
    static const QByteArray doc = [] {
        QByteArray out;
        out.reserve(kTargetBytes + 4096);
        out += R"({"log":{"level":"warn"},"dns":{"servers":[{"tag":"remote","address":"https://1.1.1.1/dns-query"}]},)";
        out += R"("outbounds":[{"type":"selector","tag":"Proxy","outbounds":["auto"]},{"type":"urltest","tag":"auto"},)";
        // Room kept for the closing text, which takes 28 bytes; what is left over is filled with
        // blanks at the end.
        out += R"({"type":"direct","tag":"direct"},{"type":"block","tag":"block"})";
        // Spread the remaining bytes over the nodes with a padding field.
        const qsizetype fixedTail = 64;
        QByteArray node0 = R"(,{"type":"vless","tag":"node-00000","server":"n00000.example.net","server_port":443,)"
                           R"("uuid":"6c1a0f8e-3b57-4a8e-9f7e-2d9a1b3c4d5e","flow":"xtls-rprx-vision",)"
                           R"("tls":{"enabled":true,"server_name":"n00000.example.net","utls":{"enabled":true,)"
                           R"("fingerprint":"chrome"}},"transport":{"type":"ws","path":"/ray"},"pad":""})";
        // Four outbounds are already written, which leaves 19,996 nodes. The opening text is 262
        // bytes, so (8,388,608 - 262 - 64) / 19,996 gives 419 bytes a node, rounded down. The
        // sample node has 310, so the padding is 109. With a target too small for the nodes the
        // padding is 0 and the document outgrows the target.
        const qsizetype perNode = (kTargetBytes - out.size() - fixedTail) / (kOutbounds - 4);
        const qsizetype pad = std::max<qsizetype>(0, perNode - node0.size());
        const QByteArray padding(pad, 'p');
        for (int i = 0; i < kOutbounds - 4; ++i) {
            // Five digits for each number (42 becomes 00042) keep every node as long as the sample
            // the padding was worked out from. A change to the node's text has to be made in both
            // places.
            const QByteArray n = QByteArray::number(i).rightJustified(5, '0');
            out += R"(,{"type":"vless","tag":"node-)" + n + R"(","server":"n)" + n
                + R"(.example.net","server_port":443,"uuid":"6c1a0f8e-3b57-4a8e-9f7e-2d9a1b3c4d5e",)"
                  R"("flow":"xtls-rprx-vision","tls":{"enabled":true,"server_name":"n)"
                + n + R"(.example.net","utls":{"enabled":true,"fingerprint":"chrome"}},)"
                      R"("transport":{"type":"ws","path":"/ray"},"pad":")"
                + padding + R"("})";
        }
        out += R"(],"route":{"final":"Proxy"}})";
        // Trailing blanks (valid JSON, trimmed by the parser) make it exact.
        if (out.size() < kTargetBytes)
            out += QByteArray(kTargetBytes - out.size(), ' ');
        return out;
    }();
    return doc;
}

const QString &documentText()
{
    static const QString text = QString::fromUtf8(document());
    return text;
}

const QString &base64Text()
{
    static const QString text = [] {
        const QByteArray b64 = document().toBase64();
        QByteArray wrapped;
        // Base64 in lines of 76 characters: 11,184,812 characters make 147,169 lines, the last of
        // 44, and the reserve counts one line break for each.
        wrapped.reserve(b64.size() + b64.size() / 76 + 1);
        for (qsizetype i = 0; i < b64.size(); i += 76)
            wrapped += b64.mid(i, 76) + '\n';
        return QString::fromLatin1(wrapped);
    }();
    return text;
}

void BM_JsonParseAlone(benchmark::State &state)
{
    const QByteArray &bytes = document();
    for (auto _ : state) {
        // The parsed value lives inside the loop body, so the time includes freeing it, as in the
        // other loops here.
        QJsonDocument doc = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_StrictCheck(benchmark::State &state)
{
    const QByteArray &bytes = document();
    for (auto _ : state) {
        auto result = tarvo::StrictJson::check(bytes);
        // A check that stopped at an early error would look very fast, so a failure marks the run
        // as an error.
        if (!result.ok())
            state.SkipWithError("check failed");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_StrictParse(benchmark::State &state)
{
    const QByteArray &bytes = document();
    for (auto _ : state) {
        QJsonValue value = tarvo::StrictJson::parse(bytes);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_ParserPlain(benchmark::State &state)
{
    const auto parser = tarvo::SubscriptionParser::standard();
    const QString &text = documentText();
    qsizetype count = 0;
    for (auto _ : state) {
        auto nodes = parser.parseNodes(text);
        // Reported as a counter, so a parse that lists too few nodes shows up beside its time.
        count = nodes.size();
        benchmark::DoNotOptimize(nodes);
    }
    state.counters["nodes"] = static_cast<double>(count);
    state.SetBytesProcessed(state.iterations() * document().size());
}

void BM_ParserBase64(benchmark::State &state)
{
    const auto parser = tarvo::SubscriptionParser::standard();
    const QString &text = base64Text();
    for (auto _ : state) {
        auto nodes = parser.parseNodes(text);
        benchmark::DoNotOptimize(nodes);
    }
    // Counts the decoded document, not the longer Base64 text, so the throughput compares directly
    // with the plain run.
    state.SetBytesProcessed(state.iterations() * document().size());
}

BENCHMARK(BM_JsonParseAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParserPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParserBase64)->Unit(benchmark::kMillisecond);

// Keeps the mean time per iteration of each run for the ratio line.

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize takes the library's own flags out of argv; whatever remains is unknown and ends
    // the program before any run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Asking for the size builds the document here, ahead of the first benchmark.
    std::printf("document: %lld bytes, %d outbounds\n", static_cast<long long>(document().size()), kOutbounds);
    BaselineReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double json = reporter.seconds("BM_JsonParseAlone");
    // The baseline is the divisor, so without a time for it no ratio is printed. The names are
    // looked up as text and have to follow any renaming of the functions. Times of 0.060 s and
    // 0.040 s print as 60.00 ms, 40.00 ms and ratio 1.50.
    if (json > 0) {
        for (const char *name : {"BM_StrictCheck", "BM_StrictParse", "BM_ParserPlain", "BM_ParserBase64"}) {
            const double parser = reporter.seconds(name);
            if (parser <= 0)
                continue;
            std::printf("%s: %.2f ms, QJsonDocument::fromJson alone: %.2f ms, ratio %.2f\n", name, parser * 1e3,
                        json * 1e3, parser / json);
        }
    }
    benchmark::Shutdown();
    return 0;
}
