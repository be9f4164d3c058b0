#include "library/FingerprintFile.h"
#include "library/LibraryDocument.h"
#include "platform/Utf8.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cstring>
#include <optional>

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

namespace {

// The payload of a file in memory.
class MemoryBytes {
public:
    MemoryBytes(const char *begin, const char *end) : m_p(begin), m_end(end) {}
    qsizetype remaining() const { return m_end - m_p; }
    bool take(void *to, qsizetype n)
    {
        if (n > remaining())
            return false;
        std::memcpy(to, m_p, size_t(n));
        m_p += n;
        return true;
    }

private:
    const char *m_p;
    const char *m_end;
};

// The payload of a file read through its device's buffer, a few kilobytes at a time: the
// fingerprints of a large library are not held twice, as bytes and as entries, while read.
class DeviceBytes {
public:
    DeviceBytes(QIODevice &device, qsizetype size) : m_device(device), m_remaining(size) {}
    qsizetype remaining() const { return m_remaining; }
    bool take(void *to, qsizetype n)
    {
        if (n > m_remaining || m_device.read(static_cast<char *>(to), n) != n)
            return false;
        m_remaining -= n;
        return true;
    }

private:
    QIODevice &m_device;
    qsizetype m_remaining;
};

struct Header {
    quint32 count = 0;
    quint64 sum = 0;
};

// Damaged or OtherVersion when the header does not open a file of this version.
std::optional<ReadStatus> readHeader(const char *bytes, qsizetype size, Header *header)
{
    if (size < kHeaderSize || std::memcmp(bytes, kMagic, 4) != 0)
        return ReadStatus::Damaged;
    const char *p = bytes + 4;
    const quint32 version = take<quint32>(p);
    const quint32 dims = take<quint32>(p);
    header->count = take<quint32>(p);
    header->sum = take<quint64>(p);
    if (version != kVersion || dims != quint32(TimbreFingerprint::kDims))
        return ReadStatus::OtherVersion;
    return std::nullopt;
}

// The records of a payload whose checksum has been checked: each must be whole, and nothing
// may follow the last.
template <typename Bytes> ReadResult readRecords(Bytes &in, quint32 count)
{
    ReadResult r;
    r.status = ReadStatus::Damaged;
    if (qsizetype(count) * kRecordFixed > in.remaining())
        return r;
    FingerprintMap entries;
    entries.reserve(count);
    QByteArray utf8;
    for (quint32 i = 0; i < count; ++i) {
        quint32 pathSize = 0;
        if (!in.take(&pathSize, 4) || qsizetype(pathSize) > in.remaining() - kRecordFixed + 4)
            return r;
        utf8.resize(qsizetype(pathSize));
        char fixed[kRecordFixed - 4];
        if (!in.take(utf8.data(), utf8.size()) || !in.take(fixed, qsizetype(sizeof fixed)))
            return r;
        const char *p = fixed;
        FingerprintEntry e;
        e.audioHash = take<quint64>(p);
        e.duration = take<double>(p);
        e.fileSize = take<qint64>(p);
        e.modifiedMs = take<qint64>(p);
        std::memcpy(e.vector.data(), p, sizeof(float) * TimbreFingerprint::kDims);
        entries.insert(utf8ToString(utf8.constData(), utf8.size()), e);
    }
    if (in.remaining() != 0)
        return r;
    r.status = ReadStatus::Ok;
    r.entries = std::move(entries);
    return r;
}

} // namespace

ReadResult decode(const QByteArray &bytes)
{
    Header header;
    if (const std::optional<ReadStatus> refused = readHeader(bytes.constData(), bytes.size(), &header))
        return {*refused, {}};
    const char *payload = bytes.constData() + kHeaderSize;
    const qsizetype payloadSize = bytes.size() - kHeaderSize;
    if (checksum(payload, payloadSize) != header.sum)
        return {ReadStatus::Damaged, {}};
    MemoryBytes in(payload, payload + payloadSize);
    return readRecords(in, header.count);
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
    const QByteArray head = file.read(kHeaderSize);
    Header header;
    if (const std::optional<ReadStatus> refused = readHeader(head.constData(), head.size(), &header))
        return {*refused, {}};
    // The checksum over the whole payload first, a slice at a time, then the records: a damaged
    // file builds no entries.
    constexpr qsizetype kSliceBytes = 1 << 20;
    QByteArray slice(kSliceBytes, Qt::Uninitialized);
    quint64 sum = kChecksumStart;
    qsizetype payloadSize = 0;
    for (qint64 n; (n = file.read(slice.data(), kSliceBytes)) > 0;) {
        sum = checksum(slice.constData(), qsizetype(n), sum);
        payloadSize += qsizetype(n);
    }
    if (sum != header.sum || !file.atEnd() || !file.seek(kHeaderSize))
        return {ReadStatus::Damaged, {}};
    slice = QByteArray();
    DeviceBytes in(file, payloadSize);
    return readRecords(in, header.count);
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
