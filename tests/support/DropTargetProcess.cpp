#include "support/DropTargetProcess.h"

#include <QJsonDocument>
#include <QTest>

DropTargetProcess::DropTargetProcess(QObject *parent) : QObject(parent)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] {
        m_buffer += m_process.readAllStandardOutput();
        qsizetype nl;
        while ((nl = m_buffer.indexOf('\n')) >= 0) {
            const QJsonObject o = QJsonDocument::fromJson(m_buffer.left(nl)).object();
            m_buffer.remove(0, nl + 1);
            if (o.value(QStringLiteral("event")).toString() == QLatin1String("ready"))
                m_window = QRect(o.value(QStringLiteral("x")).toInt(), o.value(QStringLiteral("y")).toInt(),
                                 o.value(QStringLiteral("width")).toInt(), o.value(QStringLiteral("height")).toInt());
            m_events.append(o);
        }
    });
}

DropTargetProcess::~DropTargetProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
}

bool DropTargetProcess::start(const QRect &g, const QList<QUrl> &dragUrls)
{
    QStringList args{QString::number(g.x()), QString::number(g.y()), QString::number(g.width()), QString::number(g.height())};
    for (const QUrl &u : dragUrls)
        args.append(u.toString(QUrl::FullyEncoded));
    m_process.start(QStringLiteral(QUILLFEN_BINARY_DIR "/tests/quillfen_droptarget"), args);
    return m_process.waitForStarted(10000);
}

bool DropTargetProcess::waitReady(int timeoutMs)
{
    return QTest::qWaitFor([this] { return m_window.isValid() || m_process.state() == QProcess::NotRunning; }, timeoutMs)
        && m_window.isValid();
}

QList<QJsonObject> DropTargetProcess::events(const QString &name) const
{
    QList<QJsonObject> out;
    for (const QJsonObject &o : m_events)
        if (o.value(QStringLiteral("event")).toString() == name)
            out.append(o);
    return out;
}

int DropTargetProcess::acceptedPositions() const
{
    int n = 0;
    for (const QJsonObject &o : m_events)
        if (o.value(QStringLiteral("accepted")).toBool())
            ++n;
    return n;
}
