#include "support/TestSupport.h"
#include "platform/Jobs.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThreadPool>
#include <cmath>
#include <memory>

namespace TestSupport {

void drainBackgroundWork()
{
    const auto busy = [] {
        return Jobs::pool(Jobs::Priority::UserInitiated)->activeThreadCount() > 0
            || Jobs::pool(Jobs::Priority::Utility)->activeThreadCount() > 0 || Jobs::saveQueue()->activeThreadCount() > 0;
    };
    // A hand-back may queue further work (a merge starts a save) that may be over before it is
    // looked at: done after two rounds in a row that end with nothing running.
    for (int quiet = 0; quiet < 2;) {
        Jobs::waitForIdle();
        Jobs::saveQueue()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        quiet = busy() ? 0 : quiet + 1;
    }
}

QString isolateHome()
{
    // The name holds digits only: a search over full paths then cannot match the home folder's
    // name by chance, as it could match QTemporaryDir's random letters. Removed with everything
    // in it when the program ends.
    struct Home {
        QString path;
        ~Home()
        {
            if (!path.isEmpty())
                QDir(path).removeRecursively();
        }
    };
    static Home home;
    if (home.path.isEmpty()) {
        const QString base = QDir::tempPath() + QStringLiteral("/quillfen-test-%1-").arg(QCoreApplication::applicationPid());
        for (int n = 0; home.path.isEmpty() && n < 1000; ++n)
            if (QDir().mkdir(base + QString::number(n))) // fails when the name is taken
                home.path = base + QString::number(n);
        if (home.path.isEmpty())
            qFatal("cannot make a test home under %s", qPrintable(QDir::tempPath()));
        const QString root = home.path;
        for (const char *sub : {"data", "config", "cache", "tmp"})
            QDir(root).mkpath(QString::fromLatin1(sub));
        qputenv("HOME", root.toUtf8());
        qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toUtf8());
        qputenv("TMPDIR", (root + QStringLiteral("/tmp")).toUtf8());
    }
    return home.path;
}

PrivateSink::PrivateSink(const QString &tag, int rate)
    : name(QStringLiteral("quillfen_%1_%2").arg(tag).arg(QCoreApplication::applicationPid()))
{
    QString out;
    if (run(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + name,
                                      QStringLiteral("rate=%1").arg(rate), QStringLiteral("format=float32le"), QStringLiteral("channels=2")},
            &out))
        module = out.trimmed();
}

PrivateSink::~PrivateSink()
{
    if (!module.isEmpty())
        run(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module});
}

namespace {

// The sink's index on the server, or an empty string.
QString sinkIndex(const QString &name)
{
    QString sinks;
    if (!run(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}, &sinks))
        return {};
    for (const QString &line : sinks.split(QLatin1Char('\n')))
        if (line.section(QLatin1Char('\t'), 1, 1) == name)
            return line.section(QLatin1Char('\t'), 0, 0);
    return {};
}

} // namespace

bool PrivateSink::listed() const
{
    return !module.isEmpty() && !sinkIndex(name).isEmpty();
}

bool PrivateSink::playing() const
{
    const QString index = module.isEmpty() ? QString() : sinkIndex(name);
    QString inputs;
    if (index.isEmpty() || !run(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")}, &inputs))
        return false;
    for (const QString &line : inputs.split(QLatin1Char('\n')))
        if (line.section(QLatin1Char('\t'), 1, 1) == index)
            return true;
    return false;
}

bool run(const QString &program, const QStringList &args, QString *output, int timeoutMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        if (output)
            *output = QStringLiteral("could not start ") + program;
        return false;
    }
    p.closeWriteChannel();
    const bool finished = p.waitForFinished(timeoutMs);
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    if (!finished) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

std::optional<QByteArray> rerunUnprivileged(const QString &testFunction)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    env.insert(QStringLiteral("HOME"), QStringLiteral("/tmp"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                        QStringLiteral("--clear-groups"), QStringLiteral("--"),
                                        QCoreApplication::applicationFilePath(), testFunction});
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000))
        return std::nullopt;
    const QByteArray out = p.readAll();
    if (!out.contains("Totals:"))
        return std::nullopt;
    return out;
}

bool haveProgram(const QString &program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

static bool encodeRaw(const QString &path, const std::vector<float> &interleaved, int channels, int rate,
                      const QStringList &outArgs)
{
    QTemporaryFile raw(QDir::tempPath() + QStringLiteral("/quillfen-raw-XXXXXX.f32"));
    if (!raw.open())
        return false;
    raw.write(reinterpret_cast<const char *>(interleaved.data()), qint64(interleaved.size() * sizeof(float)));
    raw.flush();
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("f32le"),
                     QStringLiteral("-ar"), QString::number(rate), QStringLiteral("-ac"), QString::number(channels),
                     QStringLiteral("-i"), raw.fileName()};
    args << outArgs << path;
    QString out;
    const bool ok = run(QStringLiteral("ffmpeg"), args, &out);
    if (!ok)
        qWarning("ffmpeg failed for %s: %s", qPrintable(path), qPrintable(out));
    return ok;
}

bool writeWav(const QString &path, const std::vector<float> &interleaved, int channels, int rate,
              const QString &sampleFormat)
{
    static const QHash<QString, QString> codecs{
        {QStringLiteral("u8"), QStringLiteral("pcm_u8")},   {QStringLiteral("s16"), QStringLiteral("pcm_s16le")},
        {QStringLiteral("s24"), QStringLiteral("pcm_s24le")}, {QStringLiteral("s32"), QStringLiteral("pcm_s32le")},
        {QStringLiteral("f32"), QStringLiteral("pcm_f32le")}, {QStringLiteral("f64"), QStringLiteral("pcm_f64le")}};
    const QString codec = codecs.value(sampleFormat);
    if (codec.isEmpty())
        return false;
    return encodeRaw(path, interleaved, channels, rate, {QStringLiteral("-c:a"), codec});
}

bool encode(const QString &path, const std::vector<float> &interleaved, int channels, int rate,
            const QStringList &extraArgs)
{
    return encodeRaw(path, interleaved, channels, rate, extraArgs);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString writeLibrary(const QString &dir, const QList<Sound> &sounds, const QList<QByteArray> &tokens)
{
    const QString path = dir + QStringLiteral("/library.json");
    const auto bytes = LibraryDocument::encode(tokens, sounds);
    return bytes && writeFile(path, *bytes) ? path : QString();
}

std::optional<SavedLibrary> readLibrary(const QString &path)
{
    return LibraryDocument::decode(readFile(path));
}

std::vector<float> sine(double freq, int rate, long long frames, double amp)
{
    std::vector<float> out(size_t(std::max(0LL, frames)));
    for (long long i = 0; i < frames; ++i)
        out[size_t(i)] = float(amp * std::sin(2.0 * M_PI * freq * double(i) / rate));
    return out;
}

std::vector<float> interleave(const std::vector<std::vector<float>> &channels)
{
    if (channels.empty())
        return {};
    const size_t frames = channels.front().size();
    std::vector<float> out(frames * channels.size());
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < channels.size(); ++c)
            out[f * channels.size() + c] = channels[c][f];
    return out;
}

} // namespace TestSupport

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
namespace {
// Under AddressSanitizer: Mesa unloads its GL driver when the display closes, before the leak
// check runs, so the driver's own allocations would be reported from an "<unknown module>" that
// no suppression can name. Loading the driver once more with RTLD_NODELETE keeps it mapped
// (Mesa's own dlopen of the same file shares this handle), and tests/sanitizers/lsan.supp then
// suppresses it by name.
const bool g_glDriverPinned = [] {
    if (qgetenv("QT_QPA_PLATFORM") != "xcb")
        return false;
    bool pinned = false;
    for (const char *driver : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "/usr/lib/x86_64-linux-gnu/dri/kms_swrast_dri.so"})
        pinned = dlopen(driver, RTLD_LAZY | RTLD_NODELETE) != nullptr || pinned;
    return pinned;
}();
} // namespace
#endif

QList<QVariantMap> TestSupport::modelRows(const QAbstractItemModel *model)
{
    QList<QVariantMap> out;
    if (!model)
        return out;
    const QHash<int, QByteArray> roles = model->roleNames();
    for (int row = 0; row < model->rowCount(); ++row) {
        QVariantMap values;
        for (auto it = roles.cbegin(); it != roles.cend(); ++it)
            values.insert(QString::fromLatin1(it.value()), model->data(model->index(row, 0), it.key()));
        out.append(values);
    }
    return out;
}
