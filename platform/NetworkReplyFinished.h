#pragma once

#include "platform/Concurrency/MainThread.h"

#include <QNetworkReply>

#include <coroutine>

namespace tarvo {

// Awaits QNetworkReply::finished; the resumption is posted, never run inside
// the signal. Name the awaiter before co_await (GCC 12 and temporaries).
struct NetworkReplyFinished {
    QNetworkReply *reply;

    bool await_ready() const noexcept { return reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> h)
    {
        QObject::connect(
            reply, &QNetworkReply::finished, reply, [h] { postToMainThread([h] { h.resume(); }); },
            Qt::SingleShotConnection);
    }
    void await_resume() const noexcept {}
};

} // namespace tarvo
