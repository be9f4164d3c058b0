#pragma once
// The library document "library.json": {"bookmarks": [Base64 tokens], "sounds": [Sound objects]}.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "library/Sound.h"
#include "platform/Result.h"

class QSaveFile;

struct SavedLibrary {
    QList<QByteArray> bookmarks;
    QList<Sound> sounds;
    // Records left out because their path is longer than any path that can name a file.
    qsizetype skippedLongPaths = 0;
};

namespace LibraryDocument {
// Paths of this many UTF-8 bytes or more cannot name a file (PATH_MAX counts the final NUL).
constexpr qsizetype kMaxPathBytes = 4096;

enum class ReadResult { Read, Missing, Unreadable };
// Reads a whole regular file. Anything else at path (a FIFO, a device, a directory) is
// Unreadable without being read from: opening a FIFO for reading would block until a writer
// comes. Missing only when nothing is there at all.
ReadResult readRegularFile(const QString &path, QByteArray *bytes);

// std::nullopt when the bytes are not a readable document (not JSON, a missing key, a record
// that cannot be read, a token that is not Base64). A leading UTF-8 byte order mark is ignored;
// records whose path is kMaxPathBytes or longer are left out and counted. Parsed in place when
// readRegularFile() read them; bytes held by no one else are let go once parsed, before the
// records are made.
std::optional<SavedLibrary> decode(QByteArray bytes);
// Compact JSON; fails when a number is not finite.
Result<QByteArray> encode(const QList<QByteArray> &bookmarks, const QList<Sound> &sounds);
// Atomically replaces path with bytes (the previous file stays as it was on failure).
Result<> writeAtomically(const QString &path, const QByteArray &bytes);
// Atomically replaces path with encode(bookmarks, sounds), written a slice at a time as it is
// encoded rather than held whole; fails as encode() does, leaving the previous file.
Result<> writeDocument(const QString &path, const QList<QByteArray> &bookmarks, const QList<Sound> &sounds);
// Writes every byte of bytes to file or says why not (a short write is followed by one that
// reports the reason); for the side files written the same way.
Result<> writeAll(QSaveFile &file, const QByteArray &bytes);
}
