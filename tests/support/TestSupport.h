#pragma once
// Shared helpers for the test programs: a private home for every test program, real encoders
// for fixtures, and small signal generators.

#include <QList>
#include <QString>
#include <QVariantMap>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>
#include <vector>

#include "library/LibraryDocument.h"

class QAbstractItemModel;

namespace TestSupport {

// Waits until the background pools and the save queue are idle and every hand-back they posted
// to the main thread has been delivered. A check that something did not happen runs after this,
// so that it holds because the work is over, not because it has not run yet. Timers still
// pending (debounces) are not waited for.
void drainBackgroundWork();

// Points HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and TMPDIR into a fresh temporary
// directory for the rest of the process, so no test touches the user's library or settings.
// Call at the start of initTestCase(); returns the temporary home.
QString isolateHome();

// Runs a program to completion; false (with its output in *output) on failure or non-zero exit.
bool run(const QString &program, const QStringList &args, QString *output = nullptr, int timeoutMs = 120000);

// Root reads every file, so cases about unreadable files run again as an unprivileged user: runs
// this test program's testFunction as "nobody" (setpriv) and returns its output, or
// std::nullopt when no such child could be run.
std::optional<QByteArray> rerunUnprivileged(const QString &testFunction);

// Whether a program can be found on PATH.
bool haveProgram(const QString &program);

// Writes interleaved float samples (frames × channels) as a WAV file in the given integer or
// float sample format ("s16", "s24", "s32", "u8", "f32", "f64"): the raw data is written by
// this helper and converted by ffmpeg so the file is made by a real encoder.
bool writeWav(const QString &path, const std::vector<float> &interleaved, int channels, int rate,
              const QString &sampleFormat = QStringLiteral("s16"));

// Encodes interleaved float samples with ffmpeg into any container and codec ffmpeg picks from
// the file's extension (extraArgs go before the output path).
bool encode(const QString &path, const std::vector<float> &interleaved, int channels, int rate,
            const QStringList &extraArgs = {});

// Whole-file helpers: false / empty on failure. writeFile creates missing parent folders.
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

// Writes a library document holding sounds (and tokens) to dir/library.json; returns its path.
QString writeLibrary(const QString &dir, const QList<Sound> &sounds, const QList<QByteArray> &tokens = {});
// The library document at path, or std::nullopt when it is missing or unreadable.
std::optional<SavedLibrary> readLibrary(const QString &path);

// Every row of a list model as a map from role name to value, as a QML delegate sees them.
QList<QVariantMap> modelRows(const QAbstractItemModel *model);

// A null sink of the test's own on the audio server, so that other programs playing meanwhile
// (the suite runs tests side by side) do not show up in what its monitor records. Loaded on
// construction (module is empty when that failed), unloaded again when it goes.
class PrivateSink {
public:
    explicit PrivateSink(const QString &tag, int rate = 44100);
    ~PrivateSink();
    PrivateSink(const PrivateSink &) = delete;
    PrivateSink &operator=(const PrivateSink &) = delete;
    // Whether the server lists the sink yet.
    bool listed() const;
    // Whether a stream plays into it.
    bool playing() const;
    QString name;
    QString module;
};

// n frames of a sine at freq Hz, amplitude amp, for one channel.
std::vector<float> sine(double freq, int rate, long long frames, double amp = 0.5);

// Interleaves per-channel signals of equal length.
std::vector<float> interleave(const std::vector<std::vector<float>> &channels);

} // namespace TestSupport
