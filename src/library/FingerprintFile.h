#pragma once
// The side file that keeps every sample's timbre fingerprint beside the library document:
// binary, versioned, checked by a checksum, replaced atomically. Anything but a complete file of
// this version reads as "no fingerprints", and they are computed again from the audio.

#include <QHash>
#include <QString>
#include <QStringList>

#include "audio/TimbreFingerprint.h"
#include "platform/Result.h"

struct FingerprintEntry {
    TimbreFingerprint::Vector vector{};
    quint64 audioHash = 0;
    double duration = 0;
    qint64 fileSize = -1;     // of the audio file when it was fingerprinted
    qint64 modifiedMs = -1;   // its modification time, ms since the epoch
};
using FingerprintMap = QHash<QString, FingerprintEntry>;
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
