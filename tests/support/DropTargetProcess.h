#pragma once
// The drop target program (tests/support/DropTarget.cpp) in its own process, with the events it
// reports collected from its output as they arrive, without blocking the event loop.

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QRect>
#include <QUrl>

class DropTargetProcess : public QObject {
    Q_OBJECT
public:
    explicit DropTargetProcess(QObject *parent = nullptr);
    ~DropTargetProcess() override;

    // Starts the target with its window at the given global geometry; false unless it started.
    // With dragUrls, pressing and moving in its window drags them to other programs.
    bool start(const QRect &geometry, const QList<QUrl> &dragUrls = {});
    // Waits (spinning the event loop) until the window is shown; its geometry then is window().
    bool waitReady(int timeoutMs = 20000);
    QRect window() const { return m_window; }
    qint64 pid() const { return m_process.processId(); }

    const QList<QJsonObject> &events() const { return m_events; }
    // The events named name ("enter", "move", "drop", "leave", "dragged"), oldest first.
    QList<QJsonObject> events(const QString &name) const;
    // How many enter or move events the target accepted.
    int acceptedPositions() const;

private:
    QProcess m_process;
    QByteArray m_buffer;
    QList<QJsonObject> m_events;
    QRect m_window;
};
