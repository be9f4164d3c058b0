#pragma once
// What tests and benchmarks do to the library store beyond the operations it offers the
// application (SoundLibrary befriends this).

#include "library/SoundCatalogue.h"
#include "library/SoundLibrary.h"

struct SoundLibraryPeer {
    // Replaces every record, as a scan would without its merge; the display order is worked out anew.
    static void setSounds(SoundLibrary &library, const QList<Sound> &sounds) { library.setSounds(sounds); }
    // Every path's features in one table, made for the call.
    static QHash<QString, SoundFeatures> featuresByPath(const SoundCatalogue &catalogue)
    {
        QHash<QString, SoundFeatures> out;
        for (auto it = catalogue.positions().constBegin(); it != catalogue.positions().constEnd(); ++it)
            if (const SoundFeatures *f = catalogue.features(it.key()))
                out.insert(it.key(), *f);
        const QHash<QString, SharedFeatures> &unplaced = catalogue.pending().unplaced();
        for (auto it = unplaced.constBegin(); it != unplaced.constEnd(); ++it)
            if (*it)
                out.insert(it.key(), **it);
        return out;
    }
};
