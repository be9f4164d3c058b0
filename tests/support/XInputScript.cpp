#include "support/XInputScript.h"

#include <QPoint>

XInputScript::XInputScript(QObject *parent) : QObject(parent)
{
    m_poll.setInterval(10);
    connect(&m_poll, &QTimer::timeout, this, &XInputScript::poll);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("step %1 (%2): timed out waiting for %3")
                 .arg(m_index)
                 .arg(m_steps.value(m_index).args.join(QLatin1Char(' ')), m_steps.value(m_index).waitingFor));
    });
    connect(&m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        if (m_inFinally) {
            runFinally();
            return;
        }
        if (status != QProcess::NormalExit || code != 0) {
            fail(QStringLiteral("xdotool %1 failed: %2")
                     .arg(m_steps.value(m_index).args.join(QLatin1Char(' ')),
                          QString::fromLocal8Bit(m_process.readAllStandardError())));
            return;
        }
        poll();
        if (!m_finished && m_index < m_steps.size())
            m_poll.start();
    });
}

XInputScript &XInputScript::then(const QStringList &args, Condition until, const QString &waitingFor)
{
    m_steps.append(Step{args, std::move(until), waitingFor, {}});
    return *this;
}

XInputScript &XInputScript::thenWith(Arguments args, Condition until, const QString &waitingFor)
{
    m_steps.append(Step{{}, std::move(until), waitingFor, std::move(args)});
    return *this;
}

XInputScript &XInputScript::waitFor(Condition until, const QString &waitingFor)
{
    return then({}, std::move(until), waitingFor);
}

XInputScript &XInputScript::finally(const QStringList &args)
{
    m_finally.append(Step{args, {}, {}, {}});
    return *this;
}

QStringList XInputScript::moveTo(QPoint global)
{
    return {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())};
}

void XInputScript::start(int stepTimeoutMs)
{
    m_timeoutMs = stepTimeoutMs;
    m_index = -1;
    next();
}

void XInputScript::next()
{
    ++m_index;
    if (m_index >= m_steps.size()) {
        m_inFinally = true;
        runFinally();
        return;
    }
    m_deadline.start(m_timeoutMs);
    Step &step = m_steps[m_index];
    if (step.make && (step.args = step.make()).isEmpty()) {
        fail(QStringLiteral("step %1: nothing to aim at for %2").arg(m_index).arg(step.waitingFor));
        return;
    }
    if (step.args.isEmpty()) {
        m_poll.start();
        return;
    }
    m_process.start(QStringLiteral("xdotool"), step.args);
}

void XInputScript::poll()
{
    if (m_finished || m_inFinally || m_process.state() != QProcess::NotRunning)
        return;
    const Step &step = m_steps[m_index];
    if (step.until && !step.until())
        return;
    m_poll.stop();
    m_deadline.stop();
    next();
}

void XInputScript::fail(const QString &why)
{
    if (m_inFinally || m_finished)
        return;
    m_failure = why;
    m_poll.stop();
    m_deadline.stop();
    m_inFinally = true;
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill(); // its finished signal continues with the final steps
        return;
    }
    runFinally();
}

void XInputScript::runFinally()
{
    if (m_finally.isEmpty()) {
        m_finished = true;
        emit done();
        return;
    }
    const Step step = m_finally.takeFirst();
    m_process.start(QStringLiteral("xdotool"), step.args);
}
