#pragma once

#include <QByteArray>

#include <stdexcept>

namespace tarvo {

// A compressed text did not inflate to what it held (a damaged buffer).
class CompactTextError : public std::runtime_error {
public:
    CompactTextError() : std::runtime_error("A compressed text could not be inflated") {}
};

// A large UTF-8 text (a subscription document of megabytes) held compressed
// while nothing reads it; small ones stay as they are. The value is
// immutable and shared on copy, so copies cost nothing and two holders of
// the same text can tell so without comparing it. zstd at its fastest level:
// a 6.5 MB document packs in a few milliseconds and inflates in about one.
class CompactText {
public:
    // Texts up to this size are kept plain: packing them saves too little.
    static constexpr qsizetype plainLimit = 64 * 1024;

    CompactText() = default;
    // Packs a text above plainLimit (unless it does not get smaller): on a
    // worker for one of megabytes.
    explicit CompactText(QByteArray utf8);

    // Kept plain whatever its size: a value written once and dropped.
    static CompactText plain(QByteArray utf8);

    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    bool isCompressed() const { return m_compressed; }
    // What is held (the packed form of a compressed text).
    qsizetype heldBytes() const { return m_bytes.size(); }

    // The text; a compressed one is inflated on the calling thread (a worker
    // for one of megabytes). Throws CompactTextError when it does not inflate.
    QByteArray utf8() const;

    // Both hold the very same buffer, so the same text.
    bool isSharedWith(const CompactText &other) const
    {
        return m_size == other.m_size && m_compressed == other.m_compressed && m_bytes.isSharedWith(other.m_bytes);
    }
    // Stands for this text while someone holds it: shared by every copy.
    const QByteArray &token() const { return m_bytes; }

    // Equal texts, byte for byte; a damaged text equals only itself.
    friend bool operator==(const CompactText &a, const CompactText &b);

    // A copy whose packed bytes are damaged, for tests of a failed inflation.
    static CompactText damagedForTesting(const CompactText &text);

private:
    QByteArray m_bytes;
    qsizetype m_size = 0;
    bool m_compressed = false;
};

} // namespace tarvo
