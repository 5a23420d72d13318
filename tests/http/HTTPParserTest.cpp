/*
 * Feeds byte strings of HTTP responses to a stateless parser and to an incremental framer and
 * checks that the two give the same answers. The stateless function that computes a message length
 * from a whole buffer serves as the reference: a framer object receives longer and longer prefixes
 * of the same bytes and has to match it. Later tests add what framing alone does not show: the
 * split into body and framing bytes, body limits with their error codes, and header size caps. The
 * last ones pin down status lines, header fields, CRLF search and chunk sizes. Cases sit in
 * tables, and a trace with the case name marks each failure.
 */
#include "TarvoMacCore/TarvoHTTPFramer.h"
#include "TarvoMacCore/TarvoHTTPParser.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <random>

using tarvo::TarvoDirectGETError;
using tarvo::TarvoHTTPFramer;
using tarvo::TarvoHTTPParser;

namespace {

// Ends with the CRLF of the status line, so a case can append either header fields or the bare
// CRLF that closes an empty header block.
const QByteArray kHead = "HTTP/1.1 200 OK\r\n";

struct FramingCase {
    const char *name;
    QByteArray buffer;
    // Bytes from the start of the buffer to the message end. The null value covers both a message
    // that needs more bytes and one whose framing is unusable; the length alone does not tell them
    // apart.
    std::optional<qint64> length;
};

// Every case is also fed to the incremental framer in random pieces, which
// must agree with the pure function at every prefix.
const std::vector<FramingCase> &framingCases()
{
    static const std::vector<FramingCase> cases = [] {
        std::vector<FramingCase> c;
        const QByteArray cl5 = kHead + "Content-Length: 5\r\n\r\n";
        c.push_back({"empty", "", std::nullopt});
        c.push_back({"LF-only lines have no header end", "HTTP/1.1 200 OK\nContent-Length: 0\n\n", std::nullopt});
        // Without a length or chunked coding only the end of the connection ends the body, so no
        // number of bytes makes this complete.
        c.push_back({"no framing fields waits for close", kHead + "\r\nhello", std::nullopt});
        c.push_back({"content length complete", cl5 + "hello", qint64(cl5.size() + 5)});
        c.push_back({"content length with trailing bytes", cl5 + "helloEXTRA", qint64(cl5.size() + 5)});
        c.push_back({"content length short", cl5 + "hel", std::nullopt});
        // Extra spaces and a plus sign are accepted. The length is 2, so the "c" of "abc" stays
        // outside the message.
        const QByteArray plus = kHead + "Content-Length:  +2 \r\n\r\n";
        c.push_back({"content length plus sign", plus + "abc", qint64(plus.size() + 2)});
        c.push_back({"content length not numeric", kHead + "Content-Length: 12abc\r\n\r\nab", std::nullopt});
        c.push_back({"content length negative", kHead + "Content-Length: -1\r\n\r\nab", std::nullopt});
        // The number itself still fits in qint64, but header size plus length does not. The next
        // case fails a step earlier, when the number is read.
        c.push_back({"content length overflows", kHead + "Content-Length: 9223372036854775807\r\n\r\n", std::nullopt});
        c.push_back({"content length beyond int64", kHead + "Content-Length: 9223372036854775808\r\n\r\n", std::nullopt});
        // Chunked has to be found in a list and in any letter case, and has to win over
        // Content-Length. If the length of 1 were used, the message would end one byte into the
        // first size line.
        const QByteArray chunkedHead = kHead + "Transfer-Encoding: gzip, Chunked\r\nContent-Length: 1\r\n\r\n";
        const QByteArray oneChunk = chunkedHead + "5;ext=1\r\nhello\r\n0\r\n";
        // The reported length stops right after the "0" line's CRLF; the trailer and the final
        // empty line are not counted.
        c.push_back({"chunked ends after zero line", oneChunk + "Trailer: x\r\n\r\n", qint64(oneChunk.size())});
        // An empty part before the first semicolon is skipped, so ";5" reads as 5, and spaces
        // around the digits are trimmed.
        const QByteArray twoChunks = chunkedHead + ";5\r\nhello\r\n5 ;x\r\nworld\r\n0\r\n";
        c.push_back({"chunked ';5' and '5 ;x' sizes", twoChunks, qint64(twoChunks.size())});
        c.push_back({"chunked without zero chunk", chunkedHead + "5\r\nhello\r\n", std::nullopt});
        // After the five data bytes "XY" stands where CRLF must be. The later "0" line must not be
        // picked up as the end.
        c.push_back({"chunked bad terminator", chunkedHead + "5\r\nhelloXY0\r\n\r\n", std::nullopt});
        c.push_back({"chunked 0x prefix", chunkedHead + "0x5\r\nhello\r\n0\r\n", std::nullopt});
        c.push_back({"chunked negative size", chunkedHead + "-6\r\nhello!\r\n0\r\n", std::nullopt});
        c.push_back({"chunked empty size", chunkedHead + " ;x\r\n0\r\n", std::nullopt});
        c.push_back({"chunked non-ASCII size line", chunkedHead + "5\xe9\r\nhello\r\n0\r\n", std::nullopt});
        // The largest qint64 is a valid chunk size by itself, so the sum of position and size has
        // to be guarded against overflow.
        c.push_back({"chunked size overflows", chunkedHead + "7fffffffffffffff\r\nab\r\n0\r\n", std::nullopt});
        c.push_back({"chunked size beyond int64", chunkedHead + "8000000000000000\r\nab\r\n0\r\n", std::nullopt});
        return c;
    }();
    return cases;
}

} // namespace

TEST(HTTPParserFraming, TableAndIncrementalFramerAgree)
{
    // The fixed seed gives the same random sequence on each run, so a failing split can be
    // reproduced.
    std::mt19937 random(7);
    for (const auto &tc : framingCases()) {
        SCOPED_TRACE(tc.name);
        EXPECT_EQ(TarvoHTTPParser::completeMessageLength(tc.buffer), tc.length);
        if (tc.length)
            EXPECT_EQ(TarvoHTTPParser::completeMessage(tc.buffer), tc.buffer.left(*tc.length));
        else
            EXPECT_FALSE(TarvoHTTPParser::completeMessage(tc.buffer));

        for (int round = 0; round < 20; ++round) {
            // The framer keeps state between calls, so each round needs a new one, and its buffer
            // may only grow at the end.
            TarvoHTTPFramer framer;
            QByteArray grown;
            qsizetype at = 0;
            while (at < tc.buffer.size()) {
                // Pieces of 1 to 4 bytes cut through CRLF pairs, size lines and field names at
                // varying places. The last piece may reach past the end; mid() then returns just
                // what is left.
                const qsizetype piece = std::uniform_int_distribution<qsizetype>(1, 4)(random);
                grown += tc.buffer.mid(at, piece);
                at += piece;
                // Runs on after the message is complete too, so trailing bytes must not change the
                // framer's answer.
                ASSERT_EQ(framer.completeMessageLength(grown), TarvoHTTPParser::completeMessageLength(grown))
                    << "prefix of " << grown.size() << " bytes";
            }
        }
    }
}

TEST(HTTPParserFraming, FramingStopsAtTheFirstZeroChunkOfManyChunks)
{
    QByteArray body;
    QByteArray expected;
    for (int i = 0; i < 300; ++i) {
        // Sizes run from 1 to 17, so the hex size line matters: 16 bytes are announced as "10" and
        // 17 as "11". The 300 chunks hold 2667 body bytes in all.
        const QByteArray data(i % 17 + 1, char('a' + i % 26));
        body += QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
        expected += data;
    }
    const QByteArray head = kHead + "Transfer-Encoding: chunked\r\n\r\n";
    const QByteArray message = head + body + "0\r\n";
    // The CRLF and the text after the zero line must not move the end.
    EXPECT_EQ(TarvoHTTPParser::completeMessageLength(message + "\r\nleftover"), message.size());
    // The limit is inclusive: a body of exactly that many bytes passes, and one byte less makes
    // parse throw.
    EXPECT_EQ(TarvoHTTPParser::parse(message, expected.size()).body, expected);
    EXPECT_THROW(TarvoHTTPParser::parse(message, expected.size() - 1), TarvoDirectGETError);
}

// What the read loop's limits rest on: at every prefix the buffer splits into
// body and framing, the body only grows, and a body the framing announces
// above a limit is one the parser refuses as too large.
TEST(HTTPParserFraming, FramerSplitsBodyFromFraming)
{
    const QByteArray chunked = kHead + "Transfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char *name;
        QByteArray message;
        qint64 body; // body bytes of the whole message
        // False skips the over-limit check: once the limit admits the first chunk, parse stops at
        // the bad terminator with invalidHTTP, not tooLarge.
        bool wellFormed = true;
    };
    const std::vector<Case> cases = {
        {"chunks with an extension", chunked + "3;x=1\r\nabc\r\n1\r\nd\r\n0\r\n\r\n", 4},
        {"1-byte chunks", chunked + QByteArray("1\r\nz\r\n").repeated(20) + "0\r\n", 20},
        {"Content-Length", kHead + "Content-Length: 5\r\n\r\nhello", 5},
        {"until close", kHead + "\r\nall of it", 9},
        {"broken chunk: the rest counts as body", chunked + "2\r\nabXY1\r\nc\r\n", 10, false},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        TarvoHTTPFramer framer;
        qint64 lastBody = 0;
        TarvoHTTPFramer::Progress p;
        for (qsizetype n = 0; n <= tc.message.size(); ++n) {
            const QByteArray prefix = tc.message.left(n);
            // Moves the framer forward to this prefix before progress() is asked about the same
            // bytes.
            framer.completeMessageLength(prefix);
            p = framer.progress(prefix);
            // No byte may be lost or counted twice. In the until-close case the 19 header bytes
            // are framing and the 9 after them are body.
            ASSERT_EQ(p.bodyBytes + p.framingBytes, n) << n;
            ASSERT_GE(p.bodyBytes, lastBody) << n;
            ASSERT_GE(p.announcedBodyBytes, p.bodyBytes) << n;
            lastBody = p.bodyBytes;
            // The whole message is parsed, not the prefix, so an announcement larger than the real
            // body is caught as well. With a body of 5, announcing 5 gives limit 4 and tooLarge;
            // announcing 6 would give limit 5, parse would succeed and the test would fail. Zero
            // is left out because the limit would become -1.
            if (tc.wellFormed && p.announcedBodyBytes > 0) {
                try {
                    TarvoHTTPParser::parse(tc.message, p.announcedBodyBytes - 1);
                    ADD_FAILURE() << "a body above the limit passed at " << n;
                } catch (const TarvoDirectGETError &e) {
                    EXPECT_EQ(e.code(), TarvoDirectGETError::tooLarge) << n;
                }
            }
        }
        // p still holds the result for the last prefix, which is the whole message.
        EXPECT_EQ(p.bodyBytes, tc.body);
    }

    // The reply to HEAD: complete at the header end, no body.
    const QByteArray head = kHead + "Content-Length: 100\r\n\r\n";
    TarvoHTTPFramer bodyless(true);
    // One byte short of the header end there is still no answer, even in bodyless mode.
    EXPECT_EQ(bodyless.completeMessageLength(head.left(head.size() - 1)), std::nullopt);
    EXPECT_EQ(bodyless.completeMessageLength(head + "xyz"), head.size());
    EXPECT_EQ(bodyless.progress(head).bodyBytes, 0);
    const auto response = TarvoHTTPParser::parseHead(head);
    EXPECT_EQ(response.statusCode, 200);
    // The announced 100 bytes stay readable as a header although no body is expected.
    EXPECT_EQ(response.headers.value(QStringLiteral("content-length")), QStringLiteral("100"));
    EXPECT_TRUE(response.body.isEmpty());
    EXPECT_THROW(TarvoHTTPParser::parseHead("HTTP/1.1\r\n\r\n"), TarvoDirectGETError);
}

// A header block may hold 64 KiB and 100 lines after the status line. Both
// framers refuse more, the incremental one as soon as the bytes show it.
TEST(HTTPParserFraming, HeaderBlockCaps)
{
    const QByteArray status = "HTTP/1.1 200 OK\r\n";
    const QByteArray length = "Content-Length: 2";
    // blockBytes counts the status line and both fields but not the closing CRLFCRLF or the body
    // "ok". The fixed part takes 43 bytes, so a block of 65536 gets 65493 bytes of padding.
    auto sized = [&](qsizetype blockBytes) {
        QByteArray block = status + length + "\r\nX-Pad: ";
        return block + QByteArray(blockBytes - block.size(), 'p') + "\r\n\r\nok";
    };
    // The count includes the Content-Length line, hence count - 1 repeats. The repeated name shows
    // that the cap counts lines, not distinct fields.
    auto fields = [&](int count) { return status + QByteArray("X-F: 1\r\n").repeated(count - 1) + length + "\r\n\r\nok"; };
    struct Case {
        const char *name;
        QByteArray message;
        bool accepted;
        // 65540 is 65536 + 4: only then would a CRLFCRLF starting at the last allowed offset be
        // fully visible. For 101 fields, size - 4 removes the empty line and "ok", which leaves
        // the buffer right after the 101st line's CRLF.
        qsizetype refusedBy; // the incremental framer has refused once it holds this many bytes
    };
    const std::vector<Case> cases = {
        {"64 KiB block", sized(65536), true, 0},
        {"one byte more", sized(65537), false, 65540},
        {"a megabyte, refused long before its end", sized(1 << 20), false, 65540},
        {"100 fields", fields(100), true, 0},
        {"101 fields, refused at the 101st line's end", fields(101), false, fields(101).size() - 4},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        const auto length = TarvoHTTPParser::completeMessageLength(tc.message);
        EXPECT_EQ(length, tc.accepted ? std::optional<qint64>(tc.message.size()) : std::nullopt);
        if (tc.accepted) {
            // Limit 2 is exactly the size of "ok", so in the refused cases below the error must
            // come from the header caps and not from the body.
            EXPECT_EQ(TarvoHTTPParser::parse(tc.message, 2).body, "ok");
        } else {
            try {
                TarvoHTTPParser::parse(tc.message, 2);
                ADD_FAILURE() << "an oversized header block was parsed";
            } catch (const TarvoDirectGETError &e) {
                EXPECT_EQ(e.code(), TarvoDirectGETError::invalidHTTP);
            }
        }
        TarvoHTTPFramer framer;
        // Goes in steps of 997 bytes to keep the megabyte case quick and shortens the last step to
        // land on the full size. The megabyte case stops at 66 steps, 65802 bytes.
        for (qsizetype n = 0; n <= tc.message.size(); n += std::min<qsizetype>(997, std::max<qsizetype>(1, tc.message.size() - n))) {
            const QByteArray prefix = tc.message.left(n);
            const auto answer = framer.completeMessageLength(prefix);
            // Checks both directions: no refusal before the cap is provably exceeded, and none
            // missing afterwards.
            ASSERT_EQ(framer.headerRefused(), !tc.accepted && n >= tc.refusedBy) << n;
            if (framer.headerRefused() || n == tc.message.size()) {
                EXPECT_EQ(answer, TarvoHTTPParser::completeMessageLength(prefix)) << n;
                break;
            }
        }
    }
}

TEST(HTTPParserParse, StatusLinesHeadersAndBodies)
{
    struct Case {
        const char *name;
        QByteArray buffer;
        // Largest body size accepted, in bytes. The unframed "hello" passes with 5 and is too
        // large with 4.
        qint64 limit;
        // When set, parse must throw this code, and status and body are not looked at.
        std::optional<TarvoDirectGETError::Code> error;
        qint64 status = 0;
        QByteArray body;
    };
    const QByteArray cl5 = kHead + "Content-Length: 5\r\n\r\n";
    const QByteArray chunked = kHead + "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n";
    // Parse treats the buffer as everything the peer sent, so an unframed body is the rest of the
    // buffer and a short one is an error. The order of checks shows in the codes: a size over the
    // limit is reported before missing bytes ("ff" announces 255 against a limit of 10), while a
    // size that overflows is invalidHTTP even with a small limit. A Content-Length that is not a
    // number is ignored, but a negative one is refused.
    const std::vector<Case> cases = {
        {"empty", "", 100, TarvoDirectGETError::invalidHTTP},
        {"LF-only lines", "HTTP/1.1 200 OK\nContent-Length: 0\n\n", 100, TarvoDirectGETError::invalidHTTP},
        {"unframed body", kHead + "\r\nhello", 100, std::nullopt, 200, "hello"},
        {"unframed over limit", kHead + "\r\nhello", 4, TarvoDirectGETError::tooLarge},
        {"unframed at limit", kHead + "\r\nhello", 5, std::nullopt, 200, "hello"},
        {"content length short", cl5 + "hel", 100, TarvoDirectGETError::invalidHTTP},
        {"content length long", cl5 + "helloEXTRA", 100, std::nullopt, 200, "hello"},
        {"content length over limit though short", cl5 + "hel", 4, TarvoDirectGETError::tooLarge},
        {"content length plus", kHead + "Content-Length: +2\r\n\r\nabc", 100, std::nullopt, 200, "ab"},
        {"content length not numeric", kHead + "Content-Length: 12abc\r\n\r\nabc", 100, std::nullopt, 200, "abc"},
        {"content length negative", kHead + "Content-Length: -1\r\n\r\nabc", 100, TarvoDirectGETError::invalidHTTP},
        {"content length huge", kHead + "Content-Length: 9223372036854775807\r\n\r\nab", std::numeric_limits<qint64>::max(),
         TarvoDirectGETError::invalidHTTP},
        {"chunked", chunked + "5;ext=1\r\nhello\r\n0\r\nX-T: 1\r\n\r\n", 100, std::nullopt, 200, "hello"},
        {"chunked exactly at limit", chunked + "5\r\nhello\r\n1\r\n!\r\n0\r\n\r\n", 6, std::nullopt, 200, "hello!"},
        {"chunked one over limit", chunked + "5\r\nhello\r\n1\r\n!\r\n0\r\n\r\n", 5, TarvoDirectGETError::tooLarge},
        {"chunked limit before truncation", chunked + "ff\r\nab", 10, TarvoDirectGETError::tooLarge},
        {"chunked truncated", chunked + "5\r\nhel", 100, TarvoDirectGETError::invalidHTTP},
        {"chunked bad terminator", chunked + "5\r\nhelloXY0\r\n\r\n", 100, TarvoDirectGETError::invalidHTTP},
        {"chunked no zero chunk", chunked + "5\r\nhello\r\n", 100, TarvoDirectGETError::invalidHTTP},
        {"chunked 0x size", chunked + "0x5\r\nhello\r\n0\r\n", 100, TarvoDirectGETError::invalidHTTP},
        {"chunked size overflow", chunked + "7ffffffffffffffe\r\nab\r\n0\r\n", std::numeric_limits<qint64>::max(),
         TarvoDirectGETError::invalidHTTP},
        {"chunked size overflow is invalid, not too large", chunked + "7ffffffffffffffe\r\nab\r\n0\r\n", 100,
         TarvoDirectGETError::invalidHTTP},
        {"status with runs of spaces", "HTTP/1.1    204\r\n\r\n", 0, std::nullopt, 204, ""},
        {"status missing", "HTTP/1.1\r\n\r\n", 0, TarvoDirectGETError::invalidHTTP},
        {"status not numeric", "HTTP/1.1 abc\r\n\r\n", 0, TarvoDirectGETError::invalidHTTP},
        {"status negative, protocol ignored", "FOO -5 X\r\n\r\n", 0, std::nullopt, -5, ""},
        {"status beyond int64", "HTTP/1.1 9223372036854775808\r\n\r\n", 0, TarvoDirectGETError::invalidHTTP},
        {"tab is no separator", "HTTP/1.1\t200\r\n\r\n", 0, TarvoDirectGETError::invalidHTTP},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        if (tc.error) {
            try {
                TarvoHTTPParser::parse(tc.buffer, tc.limit);
                ADD_FAILURE() << "no error";
            } catch (const TarvoDirectGETError &e) {
                EXPECT_EQ(e.code(), *tc.error);
            }
        } else {
            const auto r = TarvoHTTPParser::parse(tc.buffer, tc.limit);
            EXPECT_EQ(r.statusCode, tc.status);
            EXPECT_EQ(r.body, tc.body);
        }
    }
}

TEST(HTTPParserParse, HeaderFieldRules)
{
    // Covers repeated names, where the last value wins, lines without a colon or with an empty
    // name, which are dropped, and a leading space, which is trimmed from the name and does not
    // continue the previous line. Only the first colon separates, and a bare LF stays in the
    // value. Bytes are read as Latin-1, so 0xA0 is a no-break space and is trimmed.
    const QByteArray buffer = "HTTP/1.1 200 OK\r\n"
                              "Set-Cookie: a=1\r\n"
                              "Set-Cookie: b=2\r\n"
                              "Content-Type: text/plain\r\n"
                              "content-type:  Text/HTML \t\r\n"
                              "Foo\r\n"
                              ": bar\r\n"
                              " Folded: x\xa0\r\n"
                              "X-Latin: caf\xe9\r\n"
                              "X-Colons: a:b:c\r\n"
                              "X-Bare: a\nb\r\n"
                              "\r\n";
    const auto r = TarvoHTTPParser::parse(buffer, 0);
    const QMap<QString, QString> expected = {
        {QStringLiteral("set-cookie"), QStringLiteral("b=2")},
        {QStringLiteral("content-type"), QStringLiteral("Text/HTML")},
        {QStringLiteral("folded"), QStringLiteral("x")},
        {QStringLiteral("x-latin"), QStringLiteral("caf\u00e9")},
        {QStringLiteral("x-colons"), QStringLiteral("a:b:c")},
        {QStringLiteral("x-bare"), QStringLiteral("a\nb")},
    };
    // Comparing the whole map also proves that the dropped lines left no entry behind.
    EXPECT_EQ(r.headers, expected);
    EXPECT_EQ(r.valueForHTTPHeaderField(QStringLiteral("Content-TYPE")), QStringLiteral("Text/HTML"));
    // Lookup ignores letter case but does not trim the name it is given.
    EXPECT_EQ(r.valueForHTTPHeaderField(QStringLiteral(" content-type")), std::nullopt);
}

TEST(HTTPParserPieces, IndexOfCRLFAndChunkSizes)
{
    EXPECT_EQ(TarvoHTTPParser::indexOfCRLF("ab\r\ncd\r\n", 0), 2);
    // The search starts on the LF of the first pair, so that pair no longer counts. The result is
    // an index from the start of the buffer, not from the offset.
    EXPECT_EQ(TarvoHTTPParser::indexOfCRLF("ab\r\ncd\r\n", 3), 6);
    EXPECT_EQ(TarvoHTTPParser::indexOfCRLF("ab\r", 0), std::nullopt);
    EXPECT_EQ(TarvoHTTPParser::indexOfCRLF("\r\n", 2), std::nullopt);

    // "1a" is 16 + 10 = 26. A sign is read as part of the number and only a result below zero is
    // refused, so "-0" is 0 and "-6" is nothing. The largest qint64 is returned here as a valid
    // size; the overflow shows only when framing adds it to a position.
    const std::vector<std::pair<QByteArray, std::optional<qint64>>> sizes = {
        {"1a", 26}, {";1a", 26}, {"1a;name=value", 26}, {" 5 ;x", 5}, {";;5", 5}, {"+F", 15},
        {"0", 0}, {"-0", 0}, {"0x5", std::nullopt}, {"-6", std::nullopt}, {"", std::nullopt},
        {";", std::nullopt}, {"5 6", std::nullopt}, {"7fffffffffffffff", std::numeric_limits<qint64>::max()},
        {"8000000000000000", std::nullopt},
    };
    for (const auto &[line, size] : sizes)
        EXPECT_EQ(TarvoHTTPParser::chunkSize(line.constData(), line.size()), size) << line.constData();
}
