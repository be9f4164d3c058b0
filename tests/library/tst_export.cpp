// "Export WAV" from the library: the save panel's proposed name, the messages, and what a cancel
// or an empty range leaves alone. The save panel is the only injected part; files are real and
// read back by Python's wave module.

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include "library/SoundLibrary.h"
#include "platform/Dialogs.h"
#include "platform/Jobs.h"
#include "support/SoundLibraryPeer.h"
#include "support/TestSupport.h"

namespace {

// Both the generated tone and the expected frame count are derived from this rate, but the string
// compared with waveInfo spells out 44100, so the two have to change together.
constexpr int kRate = 44100;
constexpr int kTimeout = 15000;

// Answers the save panel without showing one. It records each proposed name and returns whatever
// destination the test has set; an unset destination is the same answer as a cancelled panel.
class ChosenDestination : public SavePanel {
public:
    std::optional<QString> chooseWavDestination(const QString &proposedName) override
    {
        proposals << proposedName;
        return destination;
    }
    std::optional<QString> destination;
    QStringList proposals;
};

// (frames, channels, sample width in bytes, rate) as Python's wave module reads the file.
QString waveInfo(const QString &path)
{
    QString out;
    TestSupport::run(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import sys, wave\nw = wave.open(sys.argv[1])\n"
                                     "print(w.getnframes(), w.getnchannels(), w.getsampwidth(), w.getframerate())"),
                      path},
                     &out);
    // Trimming drops the newline print adds, so the result compares directly with a line such as
    // "44100 2 3 44100".
    return out.trimmed();
}

} // namespace

// The tests share one source file and one panel object, while each builds its own library through
// libraryWith. The usual course is to set the panel's destination, call exportWAV, then check the
// recorded proposal, the library's message and the files on disk.
class TestExport : public QObject {
    Q_OBJECT
    QString m_home;
    QString m_source;
    ChosenDestination m_panel;

    // A library holding path, with path selected and its player loaded (or failed).
    std::unique_ptr<SoundLibrary> libraryWith(const QString &path)
    {
        auto library = std::make_unique<SoundLibrary>(m_home + QStringLiteral("/library.json"));
        SoundLibraryPeer::setSounds(*library, {Sound(path)});
        library->select(path);
        // Loading ends on failure too, so a test that needs a player must check hasPlayer itself.
        // A timeout only warns, because QVERIFY returns without a value and cannot be used in a
        // function that returns one.
        if (!QTest::qWaitFor([&] { return !library->preview()->loading(); }, kTimeout))
            qWarning("the preview is still loading %s", qPrintable(path));
        return library;
    }

private slots:
    void initTestCase()
    {
        m_home = TestSupport::isolateHome();
        m_source = m_home + QStringLiteral("/Kick 01.wav");
        // Two seconds of tone, so the trim points used below, up to 2.0, lie within the file.
        const auto tone = TestSupport::sine(440, kRate, 2 * kRate);
        QVERIFY(TestSupport::writeWav(m_source, TestSupport::interleave({tone, tone}), 2, kRate));
        SavePanel::setInstance(&m_panel);
    }

    // The panel is a member of this object, so the pointer is withdrawn before the object goes
    // away.
    void cleanupTestCase() { SavePanel::setInstance(nullptr); }

    // Runs before every test and every data row, so each starts with no recorded proposals and a
    // panel that cancels until a destination is set.
    void init()
    {
        m_panel.proposals.clear();
        m_panel.destination.reset();
    }

    void exportsTheTrimRangeAndSaysSo()
    {
        auto library = libraryWith(m_source);
        QVERIFY(library->preview()->hasPlayer());
        library->preview()->setTrimStart(0.5);
        library->preview()->setTrimEnd(1.5);
        const QString out = m_home + QStringLiteral("/out/Kick 01-trim.wav");
        QVERIFY(QDir().mkpath(QFileInfo(out).path()));
        m_panel.destination = out;
        library->exportWAV();
        // Checked without waiting: the panel is asked inside exportWAV itself. The outcome arrives
        // later, which is why the message is polled.
        QCOMPARE(m_panel.proposals, QStringList{QStringLiteral("Kick 01-trim.wav")});
        QTRY_COMPARE_WITH_TIMEOUT(library->message(), QStringLiteral("WAV exported successfully."), kTimeout);
        // The length is the difference of the two edges in frames: 66150 - 22050 = 44100, in two
        // channels of three bytes each.
        QCOMPARE(waveInfo(out), QStringLiteral("%1 2 3 44100").arg(int(1.5 * kRate) - int(0.5 * kRate)));
    }

    // Only the WAV type is offered: whatever name comes back, the file written ends in .wav.
    void savedNameEndsInWav_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        QTest::newRow("no extension") << QStringLiteral("My Kick") << QStringLiteral("My Kick.wav");
        QTest::newRow("upper-case .WAV kept") << QStringLiteral("Kick.WAV") << QStringLiteral("Kick.WAV");
        // A foreign extension is kept and .wav is added after it, not swapped in.
        QTest::newRow("another type") << QStringLiteral("Kick.mp3") << QStringLiteral("Kick.mp3.wav");
        QTest::newRow("trailing dot") << QStringLiteral("Kick.") << QStringLiteral("Kick.wav");
        // The dot belongs to the folder, so Kick still counts as having no extension.
        QTest::newRow("dot in a folder name") << QStringLiteral("v1.2/Kick") << QStringLiteral("v1.2/Kick.wav");
    }
    void savedNameEndsInWav()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        // One folder per row, so a file written by one row cannot satisfy or spoil the checks of
        // another.
        const QString dir = m_home + QStringLiteral("/named/") + QString::fromLatin1(QTest::currentDataTag());
        QVERIFY(QDir().mkpath(QFileInfo(dir + QLatin1Char('/') + chosen).path()));
        auto library = libraryWith(m_source);
        m_panel.destination = dir + QLatin1Char('/') + chosen;
        library->exportWAV();
        QTRY_COMPARE_WITH_TIMEOUT(library->message(), QStringLiteral("WAV exported successfully."), kTimeout);
        QVERIFY2(QFileInfo(dir + QLatin1Char('/') + written).size() > 44, qPrintable(written));
        if (chosen != written)
            QVERIFY(!QFileInfo::exists(dir + QLatin1Char('/') + chosen));
    }

    void failuresAreReported_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("expected"); // empty: any description
        QTest::newRow("missing folder") << QStringLiteral("/no/such/folder/x.wav") << QString();
        QTest::newRow("the source itself") << QStringLiteral("SOURCE") << QStringLiteral("Choose a different file from the original.");
    }

    void failuresAreReported()
    {
        QFETCH(QString, destination);
        QFETCH(QString, expected);
        // The row holds only a marker, replaced here by the source's real path under the isolated
        // home.
        if (destination == QLatin1String("SOURCE"))
            destination = m_source;
        auto library = libraryWith(m_source);
        QFile source(m_source);
        QVERIFY(source.open(QIODevice::ReadOnly));
        // Taken before the export so that the end of the test can show a failed export left the
        // source's bytes untouched, even when the source was the chosen destination.
        const QByteArray before = source.readAll();
        source.close();

        m_panel.destination = destination;
        library->exportWAV();
        QTRY_VERIFY_WITH_TIMEOUT(!library->message().isEmpty(), kTimeout);
        const QString prefix = QStringLiteral("Export failed: ");
        QVERIFY2(library->message().startsWith(prefix), qPrintable(library->message()));
        QVERIFY(library->message().size() > prefix.size());
        if (!expected.isEmpty())
            QCOMPARE(library->message(), prefix + expected);
        QVERIFY(source.open(QIODevice::ReadOnly));
        QCOMPARE(source.readAll(), before);
    }

    void cancellingThePanelChangesNothing()
    {
        auto library = libraryWith(m_source);
        // With a message already in place, the test notices an export that clears it as well as
        // one that reports something.
        library->setMessage(QStringLiteral("earlier message"));
        const QStringList before = QDir(m_home).entryList(QDir::Files);
        library->exportWAV(); // the panel answers "cancelled"
        QCOMPARE(m_panel.proposals.size(), 1);
        // Nothing signals that an export did not happen, so the test allows time for a stray one
        // to surface before comparing.
        QTest::qWait(300);
        Jobs::waitForIdle();
        QCoreApplication::processEvents();
        QCOMPARE(library->message(), QStringLiteral("earlier message"));
        QCOMPARE(QDir(m_home).entryList(QDir::Files), before);
    }

    void nothingHappensWithoutSelectionOrRange()
    {
        auto library = libraryWith(m_source);
        // A real destination is set, so an export that got past the checks would leave a file to
        // find.
        m_panel.destination = m_home + QStringLiteral("/never.wav");
        library->preview()->setTrimStart(1.0);
        // Three refusals follow: an empty range (1.0 to 1.0), an end before the start (1.0 to
        // 0.5), and an end moved back past the start but with nothing selected.
        library->preview()->setTrimEnd(1.0);
        library->exportWAV();
        library->preview()->setTrimEnd(0.5);
        library->exportWAV();
        library->selectNone();
        library->preview()->setTrimEnd(2.0);
        library->exportWAV();
        // No proposal means each call stopped before the panel was even asked.
        QVERIFY(m_panel.proposals.isEmpty());
        QTest::qWait(200);
        TestSupport::drainBackgroundWork();
        QVERIFY(library->message().isEmpty());
        QVERIFY(!QFile::exists(m_home + QStringLiteral("/never.wav")));
    }

    void proposedName_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("proposed");
        QTest::newRow("aif") << "Kick 01.aif" << "Kick 01-trim.wav";
        QTest::newRow("only the last extension") << "Pad.final.wav" << "Pad.final-trim.wav";
        QTest::newRow("no extension") << "Kick" << "Kick-trim.wav";
        // A leading dot begins the name and not an extension, so the whole name is kept.
        QTest::newRow("hidden file") << ".hidden" << ".hidden-trim.wav";
    }

    void proposedName()
    {
        QFETCH(QString, file);
        QFETCH(QString, proposed);
        // The file need not be playable: the range is set by hand.
        auto library = libraryWith(m_home + QStringLiteral("/Samples/") + file);
        library->preview()->setTrimEnd(1.0);
        library->exportWAV();
        // The destination is unset, so the panel cancels and the proposed name is all this test
        // looks at.
        QCOMPARE(m_panel.proposals, QStringList{proposed});
    }
};

QTEST_MAIN(TestExport)
#include "tst_export.moc"
