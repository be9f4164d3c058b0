#pragma once
// The side file that keeps every sample's timbre fingerprint beside the library document:
// binary, versioned, checked by a checksum, replaced atomically. Anything but a complete file of
// this version reads as "no fingerprints", and they are computed again from the audio.

#include <QHash>
#include <QString>
#include <QStringList>
#include <iterator>

#include "audio/TimbreFingerprint.h"
#include "platform/Result.h"

struct FingerprintEntry {
    TimbreFingerprint::Vector vector{};
    quint64 audioHash = 0;
    double duration = 0;
    qint64 fileSize = -1;     // of the audio file when it was fingerprinted
    qint64 modifiedMs = -1;   // its modification time, ms since the epoch
};
// The fingerprints by path. The entries sit side by side in one array and a hash of paths gives
// each one's row, so that the fingerprints of a large library take little more than their own
// size (a hash of whole entries keeps a third more in its buckets' spare room). Copies share
// both until one of them is changed, as Qt's containers do; const use is safe from any thread.
class FingerprintMap {
    using Index = QHash<QString, quint32>;

public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = FingerprintEntry;
        using difference_type = qptrdiff;
        using pointer = const FingerprintEntry *;
        using reference = const FingerprintEntry &;

        const_iterator() = default;
        const QString &key() const { return m_it.key(); }
        const FingerprintEntry &value() const { return m_rows->at(qsizetype(m_it.value())); }
        const FingerprintEntry &operator*() const { return value(); }
        const FingerprintEntry *operator->() const { return &value(); }
        const_iterator &operator++()
        {
            ++m_it;
            return *this;
        }
        bool operator==(const const_iterator &o) const { return m_it == o.m_it; }
        bool operator!=(const const_iterator &o) const { return m_it != o.m_it; }

    private:
        friend class FingerprintMap;
        const_iterator(Index::const_iterator it, const QList<FingerprintEntry> *rows) : m_it(it), m_rows(rows) {}
        Index::const_iterator m_it;
        const QList<FingerprintEntry> *m_rows = nullptr;
    };

    qsizetype size() const { return m_index.size(); }
    bool isEmpty() const { return m_index.isEmpty(); }
    bool contains(const QString &path) const { return m_index.contains(path); }
    // A default entry for a path that has none.
    FingerprintEntry value(const QString &path) const;
    QStringList keys() const { return m_index.keys(); }
    QList<FingerprintEntry> values() const; // in the order of keys()

    const_iterator begin() const { return {m_index.constBegin(), &m_rows}; }
    const_iterator end() const { return {m_index.constEnd(), &m_rows}; }
    const_iterator constBegin() const { return begin(); }
    const_iterator constEnd() const { return end(); }
    const_iterator constFind(const QString &path) const { return {m_index.constFind(path), &m_rows}; }
    const_iterator find(const QString &path) const { return constFind(path); }

    void reserve(qsizetype n);
    // Adds the path's entry, or replaces the one it has.
    void insert(QString path, const FingerprintEntry &entry);
    // False when the path had no entry.
    bool remove(const QString &path);
    // Each path that paths holds too takes the string held there, so that the two share one
    // copy (paths read from the side file are strings of their own). False when every such
    // path shared it already, and nothing changed.
    bool shareKeys(const QHash<QString, qsizetype> &paths);
    // Whether the two are copies of one another that neither has changed since.
    bool isSharedWith(const FingerprintMap &o) const
    {
        return m_index.isSharedWith(o.m_index) && m_rows.isSharedWith(o.m_rows);
    }

private:
    Index m_index;
    QList<FingerprintEntry> m_rows;
    QList<quint32> m_free; // rows of removed entries, taken again by the next ones added
};
// The library's paths, each with the position of its first record in display order (the
// catalogue's own table, shared rather than copied).
using LibraryPaths = QHash<QString, qsizetype>;

namespace FingerprintFile {

// 2: audio hashes are XXH3 (version 1 held FNV-1a); an older file is fingerprinted anew.
constexpr quint32 kVersion = 2;

enum class ReadStatus { Ok, Missing, OtherVersion, Damaged };

struct ReadResult {
    ReadStatus status = ReadStatus::Missing;
    FingerprintMap entries;
};

// "fingerprints.bin" in the folder of the library document.
QString pathBeside(const QString &libraryDocumentPath);

// With only, the entries of those paths alone.
QByteArray encode(const FingerprintMap &entries, const LibraryPaths *only = nullptr);
ReadResult decode(const QByteArray &bytes);

// Only a regular file is read (a FIFO or device would block or never end).
ReadResult read(const QString &path);
// Atomic replace (the previous file stays as it was on failure).
Result<> write(const QString &path, const FingerprintMap &entries, const LibraryPaths *only = nullptr);

} // namespace FingerprintFile
