/*
 * Makes a QML dialog that answers later look like a blocking call. chooseFolders() and
 * chooseSaveFile() go through run(), which invokes the dialog's opening method and spins a nested
 * event loop; finish() stores the accepted paths and quits that loop, and run() then returns them.
 * A non-null m_loop marks a dialog as open, so one host serves one request at a time. The
 * remaining methods answer the dialog's questions about paths and folders.
 */
#include "ui/WindowDialogHost.h"

#include <QDir>
#include <QFileInfo>

#include "platform/Collation.h"

WindowDialogHost::WindowDialogHost(QObject *parent)
    : QObject(parent)
{
    WindowDialogs::setInstance(this);
}

WindowDialogHost::~WindowDialogHost()
{
    // Lets a run() still waiting further up the stack return; it finds the host gone and leaves
    // its members alone.
    if (m_loop)
        m_loop->quit();
    // Another host may have registered since, and its registration must stay.
    if (WindowDialogs::instance() == this)
        WindowDialogs::setInstance(nullptr);
}

void WindowDialogHost::setDialog(QObject *d)
{
    if (m_dialog == d)
        return;
    m_dialog = d;
    emit dialogChanged();
}

// Needs one or two arguments in args. No value means cancelled, not opened, or already busy.
std::optional<QStringList> WindowDialogHost::run(const char *method, const QVariantList &args)
{
    if (!m_dialog || m_loop)
        return std::nullopt;
    m_result.reset();
    bool opened = false;
    if (args.size() == 1)
        opened = QMetaObject::invokeMethod(m_dialog, method, Q_ARG(QVariant, args.at(0)));
    else
        opened = QMetaObject::invokeMethod(m_dialog, method, Q_ARG(QVariant, args.at(0)), Q_ARG(QVariant, args.at(1)));
    // Without an open dialog nothing would call finish(), and the loop below would not end.
    if (!opened)
        return std::nullopt;
    QEventLoop loop;
    // Points at a local, so it must be cleared before this function returns while the host lives.
    m_loop = &loop;
    // The host may go with its window while the dialog is open; the loop then ends too.
    QPointer<WindowDialogHost> alive(this);
    loop.exec(QEventLoop::DialogExec);
    if (!alive)
        return std::nullopt;
    m_loop = nullptr;
    return std::exchange(m_result, std::nullopt);
}

std::optional<QStringList> WindowDialogHost::chooseFolders(const QString &startFolder)
{
    std::optional<QStringList> chosen = run("openFolders", {startFolder});
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    return chosen;
}

std::optional<QString> WindowDialogHost::chooseSaveFile(const QString &folder, const QString &proposedName)
{
    const std::optional<QStringList> chosen = run("openSave", {folder, proposedName});
    // An accepted but empty path counts as no choice.
    if (!chosen || chosen->isEmpty() || chosen->constFirst().isEmpty())
        return std::nullopt;
    return chosen->constFirst();
}

void WindowDialogHost::finish(bool accepted, const QStringList &paths)
{
    // A report that arrives while no request is waiting is dropped.
    if (!m_loop)
        return;
    // On cancel m_result stays empty from the reset in run(), which callers see as no choice.
    if (accepted)
        m_result = paths;
    m_loop->quit();
}

QVariantList WindowDialogHost::entries(const QString &folder, bool withWav) const
{
    const QDir dir(folder);
    auto sorted = [](QFileInfoList infos) {
        QList<QString> names;
        names.reserve(infos.size());
        for (const QFileInfo &i : infos)
            names.append(i.fileName());
        QFileInfoList out;
        // The order is a list of indices into names, which match those of infos.
        for (int i : Collation::stableOrder(names))
            out.append(infos.at(i));
        return out;
    };
    QVariantList out;
    for (const QFileInfo &i : sorted(dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)))
        out.append(QVariantMap{{QStringLiteral("name"), i.fileName()},
                               {QStringLiteral("path"), i.absoluteFilePath()},
                               {QStringLiteral("folder"), true}});
    if (withWav)
        for (const QFileInfo &i : sorted(dir.entryInfoList({QStringLiteral("*.wav"), QStringLiteral("*.WAV")}, QDir::Files)))
            out.append(QVariantMap{{QStringLiteral("name"), i.fileName()},
                                   {QStringLiteral("path"), i.absoluteFilePath()},
                                   {QStringLiteral("folder"), false}});
    return out;
}

QString WindowDialogHost::parentFolder(const QString &folder) const
{
    QDir dir(folder);
    // Where cdUp() fails, as at the root, the folder itself comes back cleaned.
    return dir.cdUp() ? dir.absolutePath() : QDir::cleanPath(folder);
}

QString WindowDialogHost::resolve(const QString &folder, const QString &typed) const
{
    QString t = typed.trimmed();
    // Dropping only the tilde keeps the slash: with home /home/u, "~/a" becomes /home/u/a. A name
    // such as "~a" is not expanded and counts as relative.
    if (t == QLatin1String("~") || t.startsWith(QLatin1String("~/")))
        t = QDir::homePath() + t.mid(1);
    if (QDir::isRelativePath(t))
        t = QDir(folder).filePath(t);
    // Also folds dot segments: "../b" typed in /x/a gives /x/b.
    return QDir::cleanPath(t);
}

bool WindowDialogHost::isFolder(const QString &path) const { return QFileInfo(path).isDir(); }

bool WindowDialogHost::exists(const QString &path) const { return QFileInfo::exists(path); }

QString WindowDialogHost::withWavExtension(const QString &path) const { return SavePanel::withWavExtension(path); }

QString WindowDialogHost::homeFolder() const { return QDir::homePath(); }
