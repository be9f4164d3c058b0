/*
 * Stores and searches texts through two levels: text i is described by ref i, and its characters
 * lie in block i / kBlock, in the narrow or the wide buffer as the ref says. The constructor fills
 * the blocks in parallel, and reading, replacing and matching all rely on that same mapping. A
 * ref's offset and length count bytes in a narrow buffer and UTF-16 units in a wide one.
 */
#include "library/FoldedTexts.h"

#include "platform/Jobs.h"

namespace {

// True for an empty text. Surrogates lie above 0xFF, so a text with characters beyond the basic
// plane is held wide.
bool isLatin1(QStringView s)
{
    for (QChar c : s)
        if (c.unicode() > 0xFF)
            return false;
    return true;
}

} // namespace

FoldedTexts::FoldedTexts() : d(new Data) {}

FoldedTexts::FoldedTexts(qsizetype n, const std::function<QString(qsizetype)> &text, const FoldedTexts *from,
                         const std::function<qsizetype(qsizetype)> &reuse)
    : d(new Data)
{
    d->refs.resize(size_t(n));
    // Rounds up: 4097 texts give (4097 + 4095) / 4096 = 2 blocks, and no texts give none.
    d->blocks.resize(size_t((n + kBlock - 1) / kBlock));
    Ref *refs = d->refs.data();
    Block *blocks = d->blocks.data();
    // Ranges count whole blocks, so one thread fills a block's buffers and refs without a lock.
    // Both vectors already have their final size, which keeps the pointers above valid.
    Jobs::parallelFor(qsizetype(d->blocks.size()), 1, [&](qsizetype first, qsizetype last) {
        for (qsizetype b = first; b < last; ++b) {
            Block &block = blocks[b];
            const qsizetype end = std::min(n, (b + 1) * kBlock);
            for (qsizetype i = b * kBlock; i < end; ++i) {
                const qsizetype j = from && reuse ? reuse(i) : -1;
                if (j >= 0)
                    copy(block, refs[i], *from, j);
                else
                    append(block, refs[i], text(i));
            }
            block.narrow.squeeze();
            block.wide.squeeze();
        }
    });
}

qsizetype FoldedTexts::size() const { return qsizetype(d->refs.size()); }

void FoldedTexts::append(Block &block, Ref &ref, QStringView text)
{
    if (isLatin1(text)) {
        ref.wide = 0;
        ref.offset = quint32(block.narrow.size());
        ref.length = quint32(text.size());
        // The old size is kept because resize() may move the buffer; the write pointer is taken
        // only afterwards.
        const qsizetype at = block.narrow.size();
        block.narrow.resize(at + text.size());
        char *out = block.narrow.data() + at;
        for (QChar c : text)
            *out++ = char(c.unicode());
    } else {
        ref.wide = 1;
        ref.offset = quint32(block.wide.size());
        ref.length = quint32(text.size());
        block.wide.append(text);
    }
}

// Width and length carry over without another scan; only the offset is new, since the text lands
// elsewhere in this block.
void FoldedTexts::copy(Block &block, Ref &ref, const FoldedTexts &from, qsizetype j)
{
    const Ref &src = from.d->refs[size_t(j)];
    const Block &srcBlock = from.d->blocks[size_t(j / kBlock)];
    ref.wide = src.wide;
    ref.length = src.length;
    if (src.wide) {
        ref.offset = quint32(block.wide.size());
        block.wide.append(QStringView(srcBlock.wide).mid(src.offset, src.length));
    } else {
        ref.offset = quint32(block.narrow.size());
        block.narrow.append(srcBlock.narrow.constData() + src.offset, src.length);
    }
}

QString FoldedTexts::text(qsizetype i) const
{
    QVarLengthArray<char16_t, 512> scratch;
    return view(i, scratch).toString();
}

// The view points into scratch or the block, so it lasts only until scratch is reused or the texts
// change.
QStringView FoldedTexts::view(qsizetype i, QVarLengthArray<char16_t, 512> &scratch) const
{
    const Ref &ref = d->refs[size_t(i)];
    const Block &block = d->blocks[size_t(i / kBlock)];
    if (ref.wide)
        return QStringView(block.wide).mid(ref.offset, ref.length);
    scratch.resize(ref.length);
    // Read as unsigned: a signed char 0xE9 would widen to 0xFFE9.
    const uchar *in = reinterpret_cast<const uchar *>(block.narrow.constData()) + ref.offset;
    for (qsizetype k = 0; k < qsizetype(ref.length); ++k)
        scratch[k] = in[k];
    return QStringView(scratch.constData(), scratch.size());
}

void FoldedTexts::set(qsizetype i, const QString &text)
{
    // The text before stays in its block unused until the texts are built anew.
    append(d->blocks[size_t(i / kBlock)], d->refs[size_t(i)], text);
}

// m_narrow is built from m_latin1, so m_latin1 must stay declared before it.
FoldedTexts::Matcher::Matcher(const QString &needle)
    : m_empty(needle.isEmpty()), m_latin1(isLatin1(needle)), m_narrow(m_latin1 ? needle.toLatin1() : QByteArray()),
      m_wide(needle, Qt::CaseSensitive)
{
}

bool FoldedTexts::Matcher::foundIn(const FoldedTexts &texts, qsizetype i) const
{
    const Ref &ref = texts.d->refs[size_t(i)];
    const Block &block = texts.d->blocks[size_t(i / kBlock)];
    // Even a Latin-1 needle is searched here, as a wide text can contain Latin-1 stretches.
    if (ref.wide)
        return m_wide.indexIn(QStringView(block.wide).mid(ref.offset, ref.length)) >= 0;
    // A character beyond Latin-1 never occurs in a text held a byte a character.
    return m_latin1 && m_narrow.indexIn(block.narrow.constData() + ref.offset, ref.length) >= 0;
}
