#include "library/FingerprintFile.h"
#include "library/LibraryDocument.h"
#include "platform/Utf8.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cstring>

FingerprintEntry FingerprintMap::value(const QString &path) const
{
    const auto it = m_index.constFind(path);
    return it == m_index.constEnd() ? FingerprintEntry{} : m_rows.at(qsizetype(*it));
}

QList<FingerprintEntry> FingerprintMap::values() const
{
    QList<FingerprintEntry> out;
    out.reserve(size());
    for (const FingerprintEntry &e : *this)
        out.append(e);
    return out;
}

void FingerprintMap::reserve(qsizetype n)
{
    m_index.reserve(n);
    m_rows.reserve(n);
}

void FingerprintMap::insert(QString path, const FingerprintEntry &entry)
{
    const auto it = m_index.constFind(path);
    if (it != m_index.constEnd()) {
        m_rows[qsizetype(*it)] = entry;
        return;
    }
    quint32 row;
    if (!m_free.isEmpty()) {
        row = m_free.takeLast();
        m_rows[qsizetype(row)] = entry;
    } else {
        row = quint32(m_rows.size());
        m_rows.append(entry);
    }
    m_index.insert(std::move(path), row);
}

bool FingerprintMap::remove(const QString &path)
{
    const auto it = m_index.constFind(path);
    if (it == m_index.constEnd())
        return false;
    m_free.append(*it);
    m_index.remove(path);
    // Once most rows are free, the rest move together and the array shrinks to them.
    if (m_free.size() > m_index.size()) {
        QList<FingerprintEntry> rows;
        rows.reserve(m_index.size());
        for (auto i = m_index.begin(); i != m_index.end(); ++i) {
            rows.append(m_rows.at(qsizetype(*i)));
            *i = quint32(rows.size() - 1);
        }
        m_rows = std::move(rows);
        m_free.clear();
    }
    return true;
}

bool FingerprintMap::shareKeys(const QHash<QString, qsizetype> &paths)
{
    const auto apart = [&paths](const QString &key) {
        const auto p = paths.constFind(key);
        return p != paths.constEnd() && p.key().constData() != key.constData();
    };
    auto it = m_index.constBegin();
    while (it != m_index.constEnd() && !apart(it.key()))
        ++it;
    if (it == m_index.constEnd())
        return false;
    // The keys of a hash cannot be replaced in place: the index is built again, the rows stay.
    Index index;
    index.reserve(m_index.size());
    for (it = m_index.constBegin(); it != m_index.constEnd(); ++it) {
        const auto p = paths.constFind(it.key());
        index.insert(p != paths.constEnd() ? p.key() : it.key(), it.value());
    }
    m_index = std::move(index);
    return true;
}

namespace FingerprintFile {
namespace {

constexpr char kMagic[4] = {'Q', 'F', 'F', 'P'};
// magic, version, dimensions, count, payload checksum
constexpr qsizetype kHeaderSize = 4 + 4 + 4 + 4 + 8;
constexpr qsizetype kRecordFixed = 4 + 8 + 8 + 8 + 8 + qsizetype(sizeof(float)) * TimbreFingerprint::kDims;

constexpr quint64 kChecksumStart = 14695981039346656037ull;

// FNV-1a, continued from h (kChecksumStart for the first bytes).
quint64 checksum(const char *data, qsizetype size, quint64 h = kChecksumStart)
{
    for (qsizetype i = 0; i < size; ++i) {
        h ^= static_cast<unsigned char>(data[i]);
        h *= 1099511628211ull;
    }
    return h;
}

template <typename T> void put(QByteArray &out, T value)
{
    static_assert(std::is_trivially_copyable_v<T>);
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T)); // the file is little-endian, as every target here is
    out.append(bytes, qsizetype(sizeof(T)));
}

template <typename T> T take(const char *&p)
{
    T value;
    std::memcpy(&value, p, sizeof(T));
    p += sizeof(T);
    return value;
}

} // namespace

QString pathBeside(const QString &libraryDocumentPath)
{
    return QFileInfo(libraryDocumentPath).absolutePath() + QStringLiteral("/fingerprints.bin");
}

namespace {

void appendHeader(QByteArray &out, quint32 count, quint64 sum)
{
    out.append(kMagic, 4);
    put<quint32>(out, kVersion);
    put<quint32>(out, quint32(TimbreFingerprint::kDims));
    put<quint32>(out, count);
    put<quint64>(out, sum);
}

void appendRecord(QByteArray &out, const QString &path, const FingerprintEntry &e)
{
    const QByteArray utf8 = path.toUtf8();
    put<quint32>(out, quint32(utf8.size()));
    out.append(utf8);
    put<quint64>(out, e.audioHash);
    put<double>(out, e.duration);
    put<qint64>(out, e.fileSize);
    put<qint64>(out, e.modifiedMs);
    out.append(reinterpret_cast<const char *>(e.vector.data()), qsizetype(sizeof(float)) * TimbreFingerprint::kDims);
}

// Each entry to be stored, in the map's order: with only, those of its paths alone.
template <typename Fn> void forEachKept(const FingerprintMap &entries, const LibraryPaths *only, Fn fn)
{
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
        if (!only || only->contains(it.key()))
            fn(it.key(), it.value());
}

} // namespace

QByteArray encode(const FingerprintMap &entries, const LibraryPaths *only)
{
    QByteArray payload;
    quint32 count = 0;
    forEachKept(entries, only, [&](const QString &path, const FingerprintEntry &e) {
        appendRecord(payload, path, e);
        ++count;
    });
    QByteArray out;
    out.reserve(kHeaderSize + payload.size());
    appendHeader(out, count, checksum(payload.constData(), payload.size()));
    out.append(payload);
    return out;
}

ReadResult decode(const QByteArray &bytes)
{
    ReadResult r;
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.constData(), kMagic, 4) != 0) {
        r.status = ReadStatus::Damaged;
        return r;
    }
    const char *p = bytes.constData() + 4;
    const quint32 version = take<quint32>(p);
    const quint32 dims = take<quint32>(p);
    const quint32 count = take<quint32>(p);
    const quint64 sum = take<quint64>(p);
    if (version != kVersion || dims != quint32(TimbreFingerprint::kDims)) {
        r.status = ReadStatus::OtherVersion;
        return r;
    }
    const qsizetype payloadSize = bytes.size() - kHeaderSize;
    if (checksum(p, payloadSize) != sum || qsizetype(count) * kRecordFixed > payloadSize) {
        r.status = ReadStatus::Damaged;
        return r;
    }
    const char *end = bytes.constData() + bytes.size();
    FingerprintMap entries;
    entries.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        if (end - p < 4) {
            r.status = ReadStatus::Damaged;
            return r;
        }
        const quint32 pathSize = take<quint32>(p);
        if (qsizetype(pathSize) > end - p - kRecordFixed + 4) {
            r.status = ReadStatus::Damaged;
            return r;
        }
        QString path = utf8ToString(p, qsizetype(pathSize));
        p += pathSize;
        FingerprintEntry e;
        e.audioHash = take<quint64>(p);
        e.duration = take<double>(p);
        e.fileSize = take<qint64>(p);
        e.modifiedMs = take<qint64>(p);
        std::memcpy(e.vector.data(), p, sizeof(float) * TimbreFingerprint::kDims);
        p += sizeof(float) * TimbreFingerprint::kDims;
        entries.insert(std::move(path), e);
    }
    if (p != end) {
        r.status = ReadStatus::Damaged;
        return r;
    }
    r.status = ReadStatus::Ok;
    r.entries = std::move(entries);
    return r;
}

ReadResult read(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    if (!info.isFile())
        return {ReadStatus::Damaged, {}};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {ReadStatus::Damaged, {}};
    return decode(file.readAll());
}

Result<> write(const QString &path, const FingerprintMap &entries, const LibraryPaths *only)
{
    // Written in slices, not encoded whole first: the header, with a count and checksum of zero,
    // is written again once the records are out. Unbuffered and written until every byte is
    // out, as the library document is (a short write is followed by one that says why).
    constexpr qsizetype kSliceBytes = 1 << 20;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return Failure(file.errorString());
    QByteArray slice;
    slice.reserve(kSliceBytes + 4096);
    appendHeader(slice, 0, 0);
    quint32 count = 0;
    quint64 sum = kChecksumStart;
    qsizetype summedFrom = kHeaderSize; // the slice's first payload byte not yet summed
    Result<> w;
    forEachKept(entries, only, [&](const QString &p, const FingerprintEntry &e) {
        if (!w)
            return;
        appendRecord(slice, p, e);
        ++count;
        if (slice.size() >= kSliceBytes) {
            sum = checksum(slice.constData() + summedFrom, slice.size() - summedFrom, sum);
            w = LibraryDocument::writeAll(file, slice);
            slice.resize(0); // the capacity stays
            summedFrom = 0;
        }
    });
    if (w) {
        sum = checksum(slice.constData() + summedFrom, slice.size() - summedFrom, sum);
        w = LibraryDocument::writeAll(file, slice);
    }
    if (w) {
        QByteArray header;
        appendHeader(header, count, sum);
        w = file.seek(0) ? LibraryDocument::writeAll(file, header) : Result<>(Failure(file.errorString()));
    }
    if (!w) {
        file.cancelWriting();
        return w;
    }
    if (!file.commit())
        return Failure(file.errorString());
    return {};
}

} // namespace FingerprintFile
