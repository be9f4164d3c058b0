#include "library/FingerprintFile.h"
#include "library/LibraryDocument.h"
#include "platform/Utf8.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <cstring>

namespace FingerprintFile {
namespace {

constexpr char kMagic[4] = {'Q', 'F', 'F', 'P'};
// magic, version, dimensions, count, payload checksum
constexpr qsizetype kHeaderSize = 4 + 4 + 4 + 4 + 8;
constexpr qsizetype kRecordFixed = 4 + 8 + 8 + 8 + 8 + qsizetype(sizeof(float)) * TimbreFingerprint::kDims;

quint64 checksum(const char *data, qsizetype size)
{
    quint64 h = 14695981039346656037ull;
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

QByteArray encode(const FingerprintMap &entries, const QStringList *only)
{
    // One buffer: the header's count and checksum are filled in once the records are written.
    // The paths to keep are looked up in a set, not copied into a second map of entries.
    const QSet<QString> kept = only ? QSet<QString>(only->cbegin(), only->cend()) : QSet<QString>();
    QByteArray out;
    out.reserve(kHeaderSize + (only ? kept.size() : entries.size()) * (kRecordFixed + 96));
    out.append(kMagic, 4);
    put<quint32>(out, kVersion);
    put<quint32>(out, quint32(TimbreFingerprint::kDims));
    put<quint32>(out, 0);
    put<quint64>(out, 0);
    quint32 count = 0;
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        if (only && !kept.contains(it.key()))
            continue;
        const QByteArray path = it.key().toUtf8();
        const FingerprintEntry &e = it.value();
        put<quint32>(out, quint32(path.size()));
        out.append(path);
        put<quint64>(out, e.audioHash);
        put<double>(out, e.duration);
        put<qint64>(out, e.fileSize);
        put<qint64>(out, e.modifiedMs);
        out.append(reinterpret_cast<const char *>(e.vector.data()), qsizetype(sizeof(float)) * TimbreFingerprint::kDims);
        ++count;
    }
    const quint64 sum = checksum(out.constData() + kHeaderSize, out.size() - kHeaderSize);
    char *header = out.data();
    std::memcpy(header + 12, &count, sizeof count);
    std::memcpy(header + 16, &sum, sizeof sum);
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

Result<> write(const QString &path, const FingerprintMap &entries, const QStringList *only)
{
    return LibraryDocument::writeAtomically(path, encode(entries, only));
}

} // namespace FingerprintFile
