#include "library/SoundLibrary.h"

// UNFINISHED: analysis is being built (issue 4).
void SoundLibrary::ensureAudioAnalysis() {}
std::optional<SoundFeatures> SoundLibrary::analyze(const QString &) { return std::nullopt; }
