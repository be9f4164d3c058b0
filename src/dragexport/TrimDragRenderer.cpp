#include "dragexport/TrimDragRenderer.h"

#include "library/SoundLibrary.h"
#include "platform/AppIdentity.h"
#include "platform/AppPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>
#include <QUuid>
#include <sys/stat.h>

namespace {

constexpr int kMaxNameCharacters = 160;

bool g_cleaned = false; // main thread only

// The entry's own modification time (a link's, not its target's); invalid when unreadable.
QDateTime modificationTime(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC);
}

// Removes entries of the cache older than the cutoff; failures are ignored.
void removeOldRenders(const QString &root, const QDateTime &cutoff)
{
    const QFileInfoList entries = QDir(root).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        const QDateTime modified = modificationTime(entry.absoluteFilePath());
        if (!modified.isValid() || modified >= cutoff)
            continue;
        // A link is removed itself, never what it points to.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
}

// The rendered file, in a folder of its own under root.
Result<QString> render(const TrimRenderRequest &r, const QString &root, const Jobs::CancelToken &token)
{
    if (!QDir().mkpath(root))
        return Failure(QStringLiteral("The folder “%1” could not be created.").arg(root));
    const QString folder = root + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (!QDir().mkdir(folder))
        return Failure(QStringLiteral("The folder “%1” could not be created.").arg(folder));
    const QString file = folder + QLatin1Char('/') + TrimDragRenderer::fileName(r.name);
    Result<> written = SoundLibrary::writeWAV(r.path, file, r.start, r.end, &token);
    if (written && token.isCancelled())
        written = Failure::cancelled();
    if (!written) {
        QDir(folder).removeRecursively();
        return written.cancelled() ? Failure::cancelled() : Failure(written.error());
    }
    return file;
}

} // namespace

TrimDragRenderer::TrimDragRenderer(QObject *parent) : QObject(parent)
{
    if (g_cleaned)
        return;
    g_cleaned = true;
    const QString root = cacheRoot();
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-maxAgeSeconds);
    Jobs::start(Jobs::Priority::Utility, [root, cutoff] { removeOldRenders(root, cutoff); });
}

TrimDragRenderer::~TrimDragRenderer()
{
    // A render still running stops at its next step and removes its folder.
    m_task.cancel();
}

QString TrimDragRenderer::cacheRoot()
{
    static const QString root = QDir(AppPaths::temporaryDirectory())
                                     .filePath(QString::fromLatin1(AppIdentity::kName) + QStringLiteral("-DragExports"));
    return root;
}

QString TrimDragRenderer::fileName(const QString &name)
{
    QString base = name;
    base.replace(QLatin1Char('/'), QLatin1Char('-'));
    // Cut at a character boundary as the user sees characters, never inside one.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, base);
    int count = 0;
    for (qsizetype at = graphemes.toNextBoundary(); at > 0; at = graphemes.toNextBoundary()) {
        if (++count == kMaxNameCharacters) {
            base.truncate(at);
            break;
        }
    }
    if (base.isEmpty())
        base = QStringLiteral("Sample");
    return base + QStringLiteral("-trim.wav");
}

void TrimDragRenderer::prepare(const QString &path, const QString &name, double start, double end)
{
    prepare(TrimRenderRequest{path, name, start, end});
}

void TrimDragRenderer::prepare(const TrimRenderRequest &request)
{
    if (m_latest && *m_latest == request)
        return;
    m_task.cancel();
    m_task = {};
    m_latest = request;
    setUrl({});
    setError({});
    if (request.start < 0 || !(request.end > request.start)) {
        setPreparing(false);
        return;
    }
    setPreparing(true);

    // One token for the whole render: the debounce, the job's writes and the hand-back.
    Jobs::CancelToken token;
    m_task = Jobs::Task(token);
    Jobs::after(debounceMs, this, [this, token, request] {
        if (token.isCancelled())
            return;
        Jobs::run<Result<QString>>(
            Jobs::Priority::UserInitiated, this,
            [token, request, root = cacheRoot()](const Jobs::CancelToken &) { return render(request, root, token); },
            [this, token, request](Result<QString> rendered) {
                if (token.isCancelled() || !m_latest || *m_latest != request)
                    return;
                m_task = {};
                if (rendered)
                    setUrl(QUrl::fromLocalFile(rendered.value()));
                setPreparing(false);
                if (!rendered && !rendered.cancelled())
                    setError(rendered.error());
            });
    });
}

void TrimDragRenderer::cancel()
{
    m_task.cancel();
    m_task = {};
    m_latest.reset();
    setPreparing(false);
    setUrl({});
}

void TrimDragRenderer::setUrl(const QUrl &u)
{
    if (u == m_url)
        return;
    m_url = u;
    emit urlChanged();
}

void TrimDragRenderer::setPreparing(bool p)
{
    if (p == m_preparing)
        return;
    m_preparing = p;
    emit preparingChanged();
}

void TrimDragRenderer::setError(const QString &e)
{
    if (e == m_error)
        return;
    m_error = e;
    emit errorChanged();
}
