#pragma once
// Real pointer and keyboard input (XTEST, through xdotool) as a script of steps that run one
// after another without blocking this process's event loop. A drag that this process starts
// runs the desktop's drag loop inside a mouse event, so the rest of the input must keep coming
// while the test's own code is suspended under that loop: the script drives itself from the
// event loop. Each step may wait for observable state before the next one runs.

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <functional>

class XInputScript : public QObject {
    Q_OBJECT
public:
    using Condition = std::function<bool()>;
    using Arguments = std::function<QStringList()>;

    explicit XInputScript(QObject *parent = nullptr);

    // Runs `xdotool args`, then waits until `until` holds (checked from the event loop).
    XInputScript &then(const QStringList &args, Condition until = {}, const QString &waitingFor = {});
    // The same with xdotool's arguments worked out as the step starts, from what the steps before
    // it brought about (where a control now shows, say); no arguments fail the script.
    XInputScript &thenWith(Arguments args, Condition until = {}, const QString &waitingFor = {});
    // Waits until `until` holds, with no input.
    XInputScript &waitFor(Condition until, const QString &waitingFor);
    // Run after the last step or after a failure, e.g. to let go of buttons and keys.
    XInputScript &finally(const QStringList &args);
    // Starts the script; a step whose condition does not hold within stepTimeoutMs fails it.
    void start(int stepTimeoutMs = 20000);

    bool finished() const { return m_finished; }
    bool succeeded() const { return m_finished && m_failure.isEmpty(); }
    QString failure() const { return m_failure; }

    // Global pointer coordinates as xdotool arguments.
    static QStringList moveTo(QPoint global);

signals:
    void done();

private:
    struct Step {
        QStringList args;
        Condition until;
        QString waitingFor;
        Arguments make;
    };
    void next();
    void poll();
    void fail(const QString &why);
    void runFinally();

    QList<Step> m_steps, m_finally;
    int m_index = -1;
    int m_timeoutMs = 20000;
    bool m_finished = false;
    bool m_inFinally = false;
    QString m_failure;
    QProcess m_process;
    QTimer m_poll, m_deadline;
};
