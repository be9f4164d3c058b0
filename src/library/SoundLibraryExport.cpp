#include "library/SoundLibrary.h"

// UNFINISHED: export is being built (issue 6).
void SoundLibrary::exportWAV() {}
std::optional<QString> SoundLibrary::writeWAV(const QString &, const QString &, double, double, const Jobs::CancelToken *)
{
    return QStringLiteral("not implemented yet");
}
