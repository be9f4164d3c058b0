#pragma once
// Finding the audio files below the library's folders and merging what was found into the
// records. Pure functions: walk() runs on a worker, merge() where the current records are.

#include <QList>
#include <QString>
#include <QStringList>

#include "library/Sound.h"

class LibraryScanner {
public:
    // Paths whose file name is not valid UTF-8 cannot be named by a QString (they would decode
    // to a different path) and are left out; their lossy display forms go to *skippedNames. A
    // path of a known record is that record's string, shared.
    static QStringList scanPaths(const QStringList &roots, QStringList *skippedNames = nullptr,
                                 const QList<Sound> *known = nullptr);
    // Paths in the order of a scan: by file name under the localized comparison, then by path.
    static QStringList sortedByFileName(const QList<QString> &paths);

    struct Scan {
        QStringList paths;   // in scan order
        QStringList skipped; // names that are not valid UTF-8
        QStringList offline; // roots that cannot be reached: their records are kept as they are
    };
    // Scans roots; closed ones (no access started) count as missing. A root that is missing, or
    // empty while known records lie below it, is offline and its known records are kept.
    static Scan walk(const QStringList &roots, const QStringList &closed, const QList<Sound> &known);

    struct Merged {
        QList<Sound> records; // in the order of paths: known records as they are, new ones added now
                              // (records itself, shared, when paths lists them all in their order)
        QStringList gone;     // paths of records that are no longer listed
    };
    static Merged merge(const QList<Sound> &records, QStringList paths, qint64 now);
};
