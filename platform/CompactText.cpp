#include "platform/CompactText.h"

#include <zstd.h>


namespace tarvo {

namespace {
// zstd's fastest level packs subscription documents as well as its default.
constexpr int packingLevel = 1;
} // namespace

CompactText::CompactText(QByteArray utf8) : m_size(utf8.size())
{
    if (utf8.size() > plainLimit) {
        // Uninitialised: only what the packer writes is read.
        QByteArray packed(qsizetype(ZSTD_compressBound(size_t(utf8.size()))), Qt::Uninitialized);
        // With the frame's checksum, damage fails the inflation instead of
        // giving other text.
        ZSTD_CCtx *context = ZSTD_createCCtx();
        size_t n = context ? size_t(0) : size_t(-1);
        if (context) {
            ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, packingLevel);
            ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
            n = ZSTD_compress2(context, packed.data(), size_t(packed.size()), utf8.constData(), size_t(utf8.size()));
            ZSTD_freeCCtx(context);
        }
        // A text that does not get smaller (random bytes) stays plain.
        if (!ZSTD_isError(n) && qsizetype(n) < utf8.size() - utf8.size() / 16) {
            // An exact copy: the bound-sized buffer goes.
            m_bytes = QByteArray(packed.data(), qsizetype(n));
            m_compressed = true;
            return;
        }
    }
    m_bytes = std::move(utf8);
}

CompactText CompactText::plain(QByteArray utf8)
{
    CompactText text;
    text.m_size = utf8.size();
    text.m_bytes = std::move(utf8);
    return text;
}

QByteArray CompactText::utf8() const
{
    if (!m_compressed)
        return m_bytes;
    const unsigned long long declared = ZSTD_getFrameContentSize(m_bytes.constData(), size_t(m_bytes.size()));
    if (declared != static_cast<unsigned long long>(m_size))
        throw CompactTextError();
    QByteArray out(m_size, Qt::Uninitialized);
    const size_t n = ZSTD_decompress(out.data(), size_t(out.size()), m_bytes.constData(), size_t(m_bytes.size()));
    if (ZSTD_isError(n) || qsizetype(n) != m_size)
        throw CompactTextError();
    return out;
}

bool operator==(const CompactText &a, const CompactText &b)
{
    if (a.isSharedWith(b))
        return true;
    if (a.m_size != b.m_size)
        return false;
    // The packer is deterministic: the same packed bytes hold the same text.
    if (a.m_compressed == b.m_compressed && a.m_bytes == b.m_bytes)
        return true;
    try {
        return a.utf8() == b.utf8();
    } catch (const CompactTextError &) {
        return false;
    }
}

CompactText CompactText::damagedForTesting(const CompactText &text)
{
    CompactText damaged = text;
    damaged.m_bytes.detach();
    // Past the frame header, so the damage shows in the data.
    for (qsizetype i = damaged.m_bytes.size() / 2; i < damaged.m_bytes.size() / 2 + 16 && i < damaged.m_bytes.size(); ++i)
        damaged.m_bytes[i] = char(damaged.m_bytes.at(i) ^ 0x5a);
    return damaged;
}

} // namespace tarvo
