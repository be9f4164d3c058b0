#pragma once
// The window's own folder chooser and save dialog behind WindowDialogs: the host registers
// itself while it exists, opens its QML dialog and waits in a local event loop until the dialog
// reports the user's choice through finish(). The dialog lists folders through entries().

#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "platform/Dialogs.h"

class WindowDialogHost : public QObject, public WindowDialogs {
    Q_OBJECT
    QML_ELEMENT
    // The window's FileChooserDialog: openFolders(folder) and openSave(folder, name) show it.
    Q_PROPERTY(QObject *dialog READ dialog WRITE setDialog NOTIFY dialogChanged)
public:
    explicit WindowDialogHost(QObject *parent = nullptr);
    ~WindowDialogHost() override;

    QObject *dialog() const { return m_dialog; }
    void setDialog(QObject *d);

    std::optional<QStringList> chooseFolders(const QString &startFolder) override;
    std::optional<QString> chooseSaveFile(const QString &folder, const QString &proposedName) override;

    // The folder's entries for the dialog's list, as {name, path, folder}: its subfolders and,
    // with withWav, its WAV files after them, each group in a file browser's order; hidden
    // entries are left out.
    Q_INVOKABLE QVariantList entries(const QString &folder, bool withWav) const;
    Q_INVOKABLE QString parentFolder(const QString &folder) const;
    // A typed location as a clean absolute path: "~" starts at home, a relative path is taken
    // inside folder.
    Q_INVOKABLE QString resolve(const QString &folder, const QString &typed) const;
    Q_INVOKABLE bool isFolder(const QString &path) const;
    Q_INVOKABLE bool exists(const QString &path) const;
    Q_INVOKABLE QString withWavExtension(const QString &path) const;
    Q_INVOKABLE QString homeFolder() const;
    // The dialog closed: with the chosen paths when accepted.
    Q_INVOKABLE void finish(bool accepted, const QStringList &paths);

signals:
    void dialogChanged();

private:
    std::optional<QStringList> run(const char *method, const QVariantList &args);

    QPointer<QObject> m_dialog;
    QEventLoop *m_loop = nullptr;
    std::optional<QStringList> m_result;
};
