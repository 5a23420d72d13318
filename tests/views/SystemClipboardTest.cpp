/*
 * Reads a subscription URL through the real system clipboard: surrounding whitespace is trimmed,
 * and an empty clipboard throws.
 */
#include "app/Services/ClipboardSubscriptionSource.h"
#include "app/Services/SubscriptionImportError.h"
#include "platform/gui/QtClipboardTextSource.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

using namespace tarvo;

TEST(ClipboardSubscriptionSource, ReadsTheSystemClipboard)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);
    // The clipboard is shared with the rest of the desktop, so its text is put back at the end.
    const QString saved = clipboard->text();
    const ClipboardSubscriptionSource source(QtClipboardTextSource::shared());
    clipboard->setText(QStringLiteral("\t https://sub.example.com/sub/k \n"));
    EXPECT_EQ(source.readURLString(), "https://sub.example.com/sub/k");
    clipboard->clear();
    EXPECT_THROW(source.readURLString(), SubscriptionImportError);
    clipboard->setText(saved);
}
