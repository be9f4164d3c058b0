#pragma once
// The library document "library.json": {"bookmarks": [Base64 tokens], "sounds": [Sound objects]}.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "library/Sound.h"

struct SavedLibrary {
    QList<QByteArray> bookmarks;
    QList<Sound> sounds;
};

namespace LibraryDocument {
// std::nullopt when the bytes are not a readable document (not JSON, a missing key, a record
// that cannot be read, a token that is not Base64).
std::optional<SavedLibrary> decode(const QByteArray &bytes);
// Compact JSON; std::nullopt with *error set when a number is not finite.
std::optional<QByteArray> encode(const QList<QByteArray> &bookmarks, const QList<Sound> &sounds,
                                 QString *error = nullptr);
// Atomically replaces path with bytes; false with *error set on failure.
bool writeAtomically(const QString &path, const QByteArray &bytes, QString *error);
}
