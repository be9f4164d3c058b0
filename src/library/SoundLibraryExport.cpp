/*
 * Exports the trimmed part of the selected sound as a WAV file and shows a sample in the file
 * manager. exportWAV collects its input first (selection, trim range, destination) and hands
 * copies of it to a job, whose result comes back as a message. showInFileManager reports only
 * failure, through the same setMessage.
 */
#include "library/SoundLibrary.h"
#include "audio/WavWriter.h"
#include "platform/Dialogs.h"
#include "platform/FileManager.h"

#include <QFileInfo>

namespace {
// The proposed name: the file's name without its last extension, then "-trim.wav".
QString proposedExportName(const QString &path)
{
    QString base = QFileInfo(path).fileName();
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    // A dot at the very start or end starts no extension: "kick.v2.wav" gives "kick.v2-trim.wav",
    // but "take." gives "take.-trim.wav".
    if (dot > 0 && dot < base.size() - 1)
        base.truncate(dot);
    return base + QStringLiteral("-trim.wav");
}
} // namespace

void SoundLibrary::exportWAV()
{
    const std::optional<Sound> sound = selected();
    if (!sound)
        return;
    const double end = m_preview->trimEnd();
    const double start = m_preview->trimStart();
    // The negated form also stops on a NaN bound, not just on an empty or reversed range.
    if (!(end > start))
        return;
    const std::optional<QString> destination = SavePanel::instance()->chooseWavDestination(proposedExportName(sound->path));
    if (!destination || destination->isEmpty())
        return;
    const QString source = sound->path;
    const QString target = SavePanel::withWavExtension(*destination);
    Jobs::run<Result<>>(
        Jobs::Priority::UserInitiated, this,
        [source, target, start, end](const Jobs::CancelToken &token) { return writeWAV(source, target, start, end, &token); },
        [this](Result<> written) {
            if (written.cancelled())
                return;
            setMessage(written ? QStringLiteral("WAV exported successfully.") : QStringLiteral("Export failed: ") + written.error());
        });
}
Result<> SoundLibrary::writeWAV(const QString &path, const QString &destination, double start, double end,
                                const Jobs::CancelToken *token)
{
    return WavWriter::writeWAV(path, destination, start, end, token);
}

void SoundLibrary::showInFileManager(const QString &path)
{
    // The folder is looked up only after a failure, to choose between the two messages.
    FileManager::showItem(path, this, [this, path](FileManager::Shown shown) {
        if (shown == FileManager::Shown::Failed)
            setMessage(QFileInfo(QFileInfo(path).absolutePath()).isDir()
                           ? QStringLiteral("Could not open the file manager.")
                           : QStringLiteral("The folder of this sample is not available."));
    });
}
