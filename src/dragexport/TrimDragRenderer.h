#pragma once
// Renders the current trim range of a sample to a WAV file in the drag cache ahead of a drag,
// a short moment after the range stopped changing, and publishes the file's URL.
//
// Every render gets a fresh folder of its own inside cacheRoot(); renders older than a day are
// removed by the first renderer of a later run.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "dragexport/TrimRenderRequest.h"
#include "platform/Jobs.h"

class TrimDragRenderer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl url READ url NOTIFY urlChanged)
    Q_PROPERTY(bool preparing READ preparing NOTIFY preparingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
public:
    static constexpr int debounceMs = 180;
    static constexpr qint64 maxAgeSeconds = 86400;

    explicit TrimDragRenderer(QObject *parent = nullptr);
    ~TrimDragRenderer() override;

    QUrl url() const { return m_url; }
    bool preparing() const { return m_preparing; }
    QString error() const { return m_error; }
    const std::optional<TrimRenderRequest> &latest() const { return m_latest; }

    // Schedules a render of the request unless it equals the latest one.
    void prepare(const TrimRenderRequest &request);
    Q_INVOKABLE void prepare(const QString &path, const QString &name, double start, double end);
    // Drops the pending or running render and the published URL.
    Q_INVOKABLE void cancel();

    // "Quillfen-DragExports" in the temporary folder, fixed on first use.
    static QString cacheRoot();
    // The rendered file's name for a sample name.
    static QString fileName(const QString &name);

signals:
    void urlChanged();
    void preparingChanged();
    void errorChanged();

private:
    void setUrl(const QUrl &u);
    void setPreparing(bool p);
    void setError(const QString &e);

    QUrl m_url;
    bool m_preparing = false;
    QString m_error;
    Jobs::Task m_task;
    std::optional<TrimRenderRequest> m_latest;
};
