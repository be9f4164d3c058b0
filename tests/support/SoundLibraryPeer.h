#pragma once
// What tests and benchmarks do to the library store beyond the operations it offers the
// application (SoundLibrary befriends this).

#include "library/SoundLibrary.h"

struct SoundLibraryPeer {
    // Replaces every record, as a scan would without its merge; the display order is worked out anew.
    static void setSounds(SoundLibrary &library, const QList<Sound> &sounds) { library.setSounds(sounds); }
};
