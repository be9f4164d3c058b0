#pragma once
// Generators of realistic libraries for the benchmarks: documents and folder trees.

#include <QString>
#include <QList>

#include "library/Sound.h"

namespace LibraryFixture {
// count records with producer-like paths, tags on about half, features on about 80 %.
QList<Sound> sounds(int count, unsigned seed = 1);
// The same records as the musical analysis leaves them: most of those with features have a kind,
// loops a tempo, tonal ones a key, and every record the date it was added.
QList<Sound> withMusic(QList<Sound> sounds, unsigned seed = 2);
// Writes a library document of those records to path.
bool writeDocument(const QString &path, const QList<Sound> &sounds);
// Creates files (empty) under root in folders folders deep 2, audioShare of them with audio
// extensions. Returns the number of files created.
int makeTree(const QString &root, int files, int folders, double audioShare, unsigned seed = 1);
}
