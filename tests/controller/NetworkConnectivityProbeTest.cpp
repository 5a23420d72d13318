/*
 * Runs the connectivity probe against a scripted TCP peer on the local machine and checks what its
 * HEAD request yields: the status code of an HTTP answer, or null when none arrives.
 */
#include "app/Controller/NetworkConnectivityProbe.h"
#include "support/RunTask.h"
#include "support/ScriptedTcpPeer.h"

#include <gtest/gtest.h>

using namespace tarvo;
using namespace tarvo::test;

namespace {

std::optional<int> headOnce(const ScriptedTcpPeer::Script &script, std::chrono::milliseconds timeout)
{
    ScriptedTcpPeer peer(script);
    NetworkConnectivityProbe probe;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/generate_204").arg(peer.port()));
    const std::optional<int> status = runTask(probe.head(url, timeout));
    // Checked for silent peers too: the request did arrive, so a null status comes from the
    // missing answer and not from a failed connection.
    EXPECT_TRUE(peer.request(0).startsWith("HEAD /generate_204 HTTP/1.1\r\n")) << peer.request(0).constData();
    return status;
}

ScriptedTcpPeer::Script answering(const QByteArray &statusLine)
{
    ScriptedTcpPeer::Script script;
    // The zero length and the closing header mark the answer as complete without a body.
    script.steps = {{"HTTP/1.1 " + statusLine + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"}};
    return script;
}

} // namespace

TEST(NetworkConnectivityProbe, GivesTheStatusOfAnyHttpAnswer)
{
    // Error codes count as answers as well: 404 and 500 come back as values, not as null.
    EXPECT_EQ(headOnce(answering("204 No Content"), std::chrono::seconds(10)), 204);
    EXPECT_EQ(headOnce(answering("404 Not Found"), std::chrono::seconds(10)), 404);
    EXPECT_EQ(headOnce(answering("500 Internal Server Error"), std::chrono::seconds(10)), 500);
}

TEST(NetworkConnectivityProbe, NoAnswerWithinTheBoundIsAFailure)
{
    ScriptedTcpPeer::Script silent;
    // The connection stays open without a byte sent, so just the 200 ms limit can end the request.
    silent.closeAfter = false;
    EXPECT_EQ(headOnce(silent, std::chrono::milliseconds(200)), std::nullopt);
    ScriptedTcpPeer::Script closed; // closes without a byte
    EXPECT_EQ(headOnce(closed, std::chrono::seconds(10)), std::nullopt);
}
