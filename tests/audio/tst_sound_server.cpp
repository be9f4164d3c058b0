// Playback against a sound server that goes away and comes back: a PulseAudio daemon of this
// test's own (its own socket, so no other test's server is touched), killed and started again
// while the preview is in use. Also what the server sees of the application: its name and icon.

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTest>
#include <csignal>

#include "audio/AudioPreview.h"
#include "audio/PulseAudioOutput.h"
#include "platform/AppIdentity.h"
#include "support/TestSupport.h"

namespace {

constexpr int kTimeout = 20000;

// A PulseAudio daemon with a null sink, listening on one fixed socket across restarts.
class PrivateServer {
public:
    explicit PrivateServer(const QString &dir) : m_dir(dir), m_socket(dir + QStringLiteral("/native")) {}
    ~PrivateServer() { kill(); }
    QString address() const { return QStringLiteral("unix:") + m_socket; }

    bool start()
    {
        QDir().mkpath(m_dir + QStringLiteral("/runtime"));
        QFile::setPermissions(m_dir + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir + QStringLiteral("/runtime"));
        env.remove(QStringLiteral("PULSE_SERVER"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(QStringLiteral("pulseaudio"),
                        {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disallow-exit"),
                         QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-level=error"), QStringLiteral("-n"),
                         QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + m_socket,
                         QStringLiteral("--load=module-null-sink sink_name=tst_sound_server")});
        if (!m_process.waitForStarted(10000))
            return false;
        // Up once a client gets an answer.
        return QTest::qWaitFor([this] { return m_process.state() == QProcess::Running && pactl({QStringLiteral("info")}); },
                               kTimeout);
    }
    // Dies the way a crashed server does: no goodbye to its clients.
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    bool pactl(const QStringList &args, QString *out = nullptr) const
    {
        return TestSupport::run(QStringLiteral("pactl"), QStringList{QStringLiteral("-s"), address()} + args, out, 10000);
    }
    // The playback streams the server has, as pactl lists them.
    QString streams() const
    {
        QString out;
        pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}, &out);
        return out;
    }

private:
    QString m_dir, m_socket;
    QProcess m_process;
};

} // namespace

class TestSoundServer : public QObject {
    Q_OBJECT
    QString m_home, m_tone;
    std::unique_ptr<PrivateServer> m_server;

    void loadAndWait(AudioPreview &preview)
    {
        preview.load(m_tone);
        QTRY_VERIFY_WITH_TIMEOUT(!preview.loading(), kTimeout);
        QVERIFY2(preview.hasPlayer(), qPrintable(preview.error()));
    }
    // Plays, and checks the server really takes the audio: a stream of ours, position moving.
    void playsThroughServer(AudioPreview &preview)
    {
        preview.togglePlayback();
        QVERIFY2(preview.playing(), qPrintable(preview.error()));
        QVERIFY(preview.error().isEmpty());
        const double from = preview.position();
        QTRY_VERIFY_WITH_TIMEOUT(preview.position() > from + 0.3, kTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(m_server->streams().contains(QStringLiteral("application.name = \"Quillfen\"")), kTimeout);
    }
    void failsWithServerMessage(AudioPreview &preview)
    {
        preview.togglePlayback();
        QVERIFY(!preview.playing());
        QCOMPARE(preview.error(), QStringLiteral("The sound server is not running…"));
    }

private slots:
    void initTestCase()
    {
        m_home = TestSupport::isolateHome();
        QVERIFY(TestSupport::haveProgram(QStringLiteral("pulseaudio")));
        m_tone = m_home + QStringLiteral("/tone.wav");
        const int rate = 44100;
        const auto tone = TestSupport::sine(440, rate, 60LL * rate, 0.2);
        QVERIFY(TestSupport::writeWav(m_tone, TestSupport::interleave({tone, tone}), 2, rate));
        m_server = std::make_unique<PrivateServer>(m_home + QStringLiteral("/pulse"));
        // Every connection of this process goes to the private server only.
        qputenv("PULSE_SERVER", m_server->address().toUtf8());
    }
    void cleanup() { m_server->kill(); }

    // Started while no server runs: the play fails and says so; once a server is up, the next
    // play connects afresh and is heard.
    void startedWithoutServer()
    {
        AudioPreview preview;
        loadAndWait(preview);
        failsWithServerMessage(preview);
        failsWithServerMessage(preview); // a retry while still down fails the same way
        QVERIFY(m_server->start());
        playsThroughServer(preview);
        preview.stop();
    }

    // The server dies while playing and comes back after a gap (a restart to fix a Bluetooth
    // device): the stop is reported, a play meanwhile fails, and the first play after the
    // restart is heard.
    void serverRestartedAfter_data()
    {
        QTest::addColumn<int>("gapMs");
        QTest::newRow("1 s") << 1000;
        QTest::newRow("10 s") << 10000; // past Qt Multimedia's single reconnect after 3 s
    }
    void serverRestartedAfter()
    {
        QFETCH(int, gapMs);
        QVERIFY(m_server->start());
        AudioPreview preview;
        loadAndWait(preview);
        playsThroughServer(preview);

        m_server->kill();
        QTRY_VERIFY_WITH_TIMEOUT(!preview.playing(), kTimeout);
        QCOMPARE(preview.error(), QStringLiteral("The sound server is not running…"));
        failsWithServerMessage(preview);
        QTest::qWait(gapMs); // the time the server is away is the scenario itself
        QVERIFY(m_server->start());
        playsThroughServer(preview);
        preview.stop();
    }

    // A mixer lists the stream as the application with its icon, not as a toolkit's client,
    // so it keeps the volume across launches.
    void serverSeesApplicationNameAndIcon()
    {
        QVERIFY(m_server->start());
        AudioPreview preview;
        loadAndWait(preview);
        preview.togglePlayback();
        QVERIFY2(preview.playing(), qPrintable(preview.error()));
        QString streams;
        QTRY_VERIFY_WITH_TIMEOUT((streams = m_server->streams()).contains(QStringLiteral("Sink Input #")), kTimeout);
        QVERIFY2(streams.contains(QStringLiteral("application.name = \"Quillfen\"")), qPrintable(streams));
        QVERIFY2(streams.contains(QStringLiteral("application.icon_name = \"%1\"").arg(QLatin1String(AppIdentity::kId))),
                 qPrintable(streams));
        QVERIFY2(!streams.contains(QStringLiteral("QtPulseAudio")), qPrintable(streams));
        QString clients;
        QVERIFY(m_server->pactl({QStringLiteral("list"), QStringLiteral("clients")}, &clients));
        QVERIFY2(!clients.contains(QStringLiteral("QtPulseAudio")), qPrintable(clients));
        preview.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->streams().contains(QStringLiteral("Sink Input #")), kTimeout);
    }
};

QTEST_GUILESS_MAIN(TestSoundServer)
#include "tst_sound_server.moc"
