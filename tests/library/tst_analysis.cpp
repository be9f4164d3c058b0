// The library-wide feature pass: the windows it reads, batches, the merge on the main thread,
// the featureRevision throttle, the final assignment and save.

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTimer>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <limits>

#include "audio/FeatureAnalysis.h"
#include "audio/LoudnessMeter.h"
#include "library/LibraryDocument.h"
#include "library/AnalysisService.h"
#include "library/SoundLibrary.h"
#include "support/SoundLibraryPeer.h"
#include "support/TestSupport.h"

using namespace TestSupport;

class TestAnalysis : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_bass, m_bright, m_corrupt, m_nan;

    QString path(const QString &n) const { return m_dir.filePath(n); }

    // n real files: copies of two encoded fixtures, every third one bright.
    QList<Sound> makeSounds(const QString &folder, int n)
    {
        QDir(m_dir.path()).mkpath(folder);
        QList<Sound> out;
        for (int i = 0; i < n; ++i) {
            const QString p = path(QStringLiteral("%1/Sample %2.wav").arg(folder).arg(i, 3, 10, QLatin1Char('0')));
            if (!QFile::exists(p))
                QFile::copy(i % 3 ? m_bass : m_bright, p);
            out.append(Sound(p));
        }
        return out;
    }

    QString documentPath(const QString &name) const { return path(name + QStringLiteral(".json")); }

    // The bytes this thread has read from files so far (read and pread calls, cached or not).
    static qint64 bytesReadHere()
    {
        QFile io(QStringLiteral("/proc/thread-self/io"));
        if (!io.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : io.readAll().split('\n'))
            if (line.startsWith("rchar:"))
                return line.mid(6).trimmed().toLongLong();
        return -1;
    }

private slots:
    void initTestCase()
    {
        isolateHome();
        QVERIFY(m_dir.isValid());
        m_bass = path("bass.wav");
        m_bright = path("bright.flac");
        QVERIFY(writeWav(m_bass, sine(50, 44100, 44100), 1, 44100, "f32"));
        QVERIFY(encode(m_bright, sine(5000, 44100, 22050), 1, 44100, {"-c:a", "flac"}));
        m_corrupt = path("corrupt.mp3");
        QFile c(m_corrupt);
        QVERIFY(c.open(QIODevice::WriteOnly));
        c.write(QByteArray("not an mp3 ").repeated(300));
        c.close();
        std::vector<float> x = sine(80, 44100, 20000);
        for (size_t i = 0; i < x.size(); i += 10)
            x[i] = std::numeric_limits<float>::quiet_NaN();
        m_nan = path("nan.wav");
        QVERIFY(writeWav(m_nan, x, 1, 44100, "f32"));
    }

    // 130 pending files: three batches (64, 64, 2) merged on the main thread, featureRevision
    // raised once or up to three times, then one assignment of sounds and one save.
    void batchesAndThrottle()
    {
        SoundLibrary lib(documentPath("batches"));
        QList<Sound> sounds = makeSounds("batches", 130);
        SoundLibraryPeer::setSounds(lib, sounds);
        QCOMPARE(SoundLibraryPeer::featuresByPath(lib.catalogue()).size(), 0);

        QList<qsizetype> mergedAtAnnouncement;
        connect(&lib, &SoundLibrary::featureRevisionChanged, this,
                [&] { mergedAtAnnouncement.append(SoundLibraryPeer::featuresByPath(lib.catalogue()).size()); });
        QSignalSpy analyzing(&lib, &SoundLibrary::analyzingChanged);
        QSignalSpy soundsAssigned(&lib, &SoundLibrary::soundsChanged);
        QSignalSpy saved(&lib, &SoundLibrary::saveFinished);
        const int revision = lib.featureRevision();

        lib.ensureAudioAnalysis();
        QVERIFY(lib.analyzing());
        QVERIFY(lib.analysis().isRunning());
        lib.ensureAudioAnalysis(); // neither restarted nor extended
        QCOMPARE(analyzing.count(), 1);

        QTRY_VERIFY_WITH_TIMEOUT(!lib.analyzing(), 60000);
        QVERIFY(!lib.analysis().isRunning());
        QCOMPARE(analyzing.count(), 2);
        QVERIFY2(lib.featureRevision() - revision >= 1 && lib.featureRevision() - revision <= 3,
                 qPrintable(QString::number(lib.featureRevision() - revision)));
        // Announcements only ever see whole batches merged, the last one all of them.
        QVERIFY(!mergedAtAnnouncement.isEmpty());
        QCOMPARE(mergedAtAnnouncement.last(), 130);
        for (qsizetype n : mergedAtAnnouncement)
            QVERIFY2(n == 64 || n == 128 || n == 130, qPrintable(QString::number(n)));
        QCOMPARE(soundsAssigned.count(), 1);

        QCOMPARE(SoundLibraryPeer::featuresByPath(lib.catalogue()).size(), 130);
        const std::optional<SoundFeatures> bass = AnalysisService::analyze(m_bass);
        const std::optional<SoundFeatures> bright = AnalysisService::analyze(m_bright);
        QVERIFY(bass && bright);
        QVERIFY(bass->bass > 0.85 && bright->brightness > 0.9);
        // sounds now is sorted with features filled in.
        QCOMPARE(lib.sounds().size(), 130);
        for (int i = 0; i < 130; ++i) {
            const Sound s = lib.sounds().at(i);
            QCOMPARE(s.path, sounds.at(i).path); // the names sort as they were made
            QVERIFY(s.features);
            QCOMPARE(*s.features, i % 3 ? *bass : *bright);
        }

        // The save at the end writes the features.
        QTRY_VERIFY_WITH_TIMEOUT(saved.count() >= 1, 20000);
        QVERIFY(saved.last().at(0).toBool());
        QFile doc(documentPath("batches"));
        QVERIFY(doc.open(QIODevice::ReadOnly));
        const std::optional<SavedLibrary> savedDoc = LibraryDocument::decode(doc.readAll());
        QVERIFY(savedDoc);
        QCOMPARE(savedDoc->sounds.size(), 130);
        QVERIFY(std::all_of(savedDoc->sounds.begin(), savedDoc->sounds.end(), [](const Sound &s) { return s.features.has_value(); }));

        // Everything analysed: nothing starts.
        lib.ensureAudioAnalysis();
        QVERIFY(!lib.analyzing());
        QVERIFY(!lib.analysis().isRunning());
        QCOMPARE(analyzing.count(), 2);
    }

    // Paths that left the library while their batch ran get no features.
    void resultsForRemovedPathsAreDropped()
    {
        SoundLibrary lib(documentPath("removed"));
        const QList<Sound> all = makeSounds("removed", 80);
        SoundLibraryPeer::setSounds(lib, all);
        lib.ensureAudioAnalysis();
        const QList<Sound> kept = all.mid(0, 30) + all.mid(70); // 40 removed, spread over both batches
        SoundLibraryPeer::setSounds(lib, kept);
        QTRY_VERIFY_WITH_TIMEOUT(!lib.analyzing(), 60000);
        QCOMPARE(SoundLibraryPeer::featuresByPath(lib.catalogue()).size(), kept.size());
        for (const Sound &s : kept)
            QVERIFY(SoundLibraryPeer::featuresByPath(lib.catalogue()).contains(s.path));
        QCOMPARE(lib.sounds().size(), kept.size());
        for (const Sound &s : lib.sounds())
            QVERIFY(s.features);
    }

    // The pass reads a few short windows of each file, however long it is: a minute-long file's
    // features come from a small share of its bytes, where the whole decode the loudness needs
    // reads them all. The pass measures no loudness (the musical stage does). (Lossy files seek
    // through FFmpeg's buffers and seek indexes, mp3's filled by a scan of every packet that
    // decodes nothing: there the bytes read say little about what was decoded.)
    void featurePassReadsOnlyItsWindows_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("wav") << "minute.wav";
        QTest::newRow("flac") << "minute.flac";
    }
    void featurePassReadsOnlyItsWindows()
    {
        QFETCH(QString, file);
        const QString folder = path(QStringLiteral("windows-") + QString(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(folder));
        const QString p = folder + QLatin1Char('/') + file;
        constexpr long long kFrames = 60LL * 44100;
        std::vector<float> left(static_cast<size_t>(kFrames)), right(static_cast<size_t>(kFrames));
        for (long long n = 0; n < kFrames; ++n) {
            const double t = double(n) / 44100;
            left[size_t(n)] = float(0.4 * std::sin(2 * M_PI * (200 + 60 * t) * t));
            right[size_t(n)] = float(0.3 * std::sin(2 * M_PI * 90 * t));
        }
        QVERIFY(file.endsWith(QLatin1String(".wav")) ? writeWav(p, interleave({left, right}), 2, 44100)
                                                     : encode(p, interleave({left, right}), 2, 44100));
        const qint64 size = QFileInfo(p).size();

        const qint64 beforeWhole = bytesReadHere();
        QVERIFY(LoudnessMeter::measure(p));
        const qint64 whole = bytesReadHere() - beforeWhole;
        QVERIFY2(whole >= size * 9 / 10, qPrintable(QStringLiteral("%1 of %2 bytes").arg(whole).arg(size)));

        const qint64 before = bytesReadHere();
        const std::optional<SoundFeatures> f = AnalysisService::analyze(p);
        const qint64 windows = bytesReadHere() - before;
        const std::optional<FeatureAnalysis::Features> alone = FeatureAnalysis::analyze(p);
        QVERIFY(f && alone);
        QVERIFY(std::abs(f->duration - 60) < 0.01);
        QCOMPARE(f->bass, alone->bass);
        QCOMPARE(f->brightness, alone->brightness);
        QVERIFY(!f->loudness);
        QVERIFY2(windows < size / 4, qPrintable(QStringLiteral("%1 of %2 bytes").arg(windows).arg(size)));

        SoundLibrary lib(documentPath(QStringLiteral("windows-") + QString(QTest::currentDataTag())));
        SoundLibraryPeer::setSounds(lib, {Sound(p)});
        lib.ensureAudioAnalysis();
        QTRY_VERIFY_WITH_TIMEOUT(!lib.analyzing(), 60000);
        QCOMPARE(lib.catalogue().record(p).features, f);
    }

    // Unreadable files keep no entry and are tried again on the next call; a file full of NaN
    // samples gets finite features, and the library still saves.
    void unreadableAndNonFiniteFiles()
    {
        SoundLibrary lib(documentPath("odd"));
        QList<Sound> sounds = makeSounds("odd", 2);
        sounds << Sound(m_corrupt) << Sound(m_nan) << Sound(path("odd/gone.wav"));
        SoundLibraryPeer::setSounds(lib, sounds);
        QSignalSpy saved(&lib, &SoundLibrary::saveFinished);
        lib.ensureAudioAnalysis();
        QTRY_VERIFY_WITH_TIMEOUT(!lib.analyzing(), 60000);
        QCOMPARE(SoundLibraryPeer::featuresByPath(lib.catalogue()).size(), 3);
        QVERIFY(!SoundLibraryPeer::featuresByPath(lib.catalogue()).contains(m_corrupt));
        const SoundFeatures nan = SoundLibraryPeer::featuresByPath(lib.catalogue()).value(m_nan);
        QVERIFY(nan.isFinite());
        QVERIFY(nan.bass > 0.5);
        QTRY_VERIFY_WITH_TIMEOUT(saved.count() == 1, 20000);
        QVERIFY(saved.first().at(0).toBool());
        QVERIFY(lib.message().isEmpty());

        lib.ensureAudioAnalysis(); // the two unreadable ones again
        QVERIFY(lib.analyzing());
        QTRY_VERIFY_WITH_TIMEOUT(!lib.analyzing(), 60000);
        QCOMPARE(SoundLibraryPeer::featuresByPath(lib.catalogue()).size(), 3);
    }

    // A favourite set after the last batch merged, while the final assignment is still being
    // prepared, is neither lost nor saved without the features.
    void changeDuringTheFinalAssignmentIsKept()
    {
        SoundLibrary lib(documentPath("late"));
        const QList<Sound> sounds = makeSounds("late", 70);
        SoundLibraryPeer::setSounds(lib, sounds);
        QThreadPool *pool = Jobs::pool(Jobs::Priority::UserInitiated);
        QSemaphore release;
        bool held = false;
        connect(&lib, &SoundLibrary::featureRevisionChanged, this, [&] {
            if (held || SoundLibraryPeer::featuresByPath(lib.catalogue()).size() != sounds.size())
                return;
            // Every worker waits, so the preparation queued right after this can only run later.
            held = true;
            for (int i = 0; i < pool->maxThreadCount(); ++i)
                pool->start([&release] { release.acquire(); });
            QTimer::singleShot(0, &lib, [&] {
                lib.select(sounds.at(5).path);
                lib.toggleFavorite();
                release.release(pool->maxThreadCount());
            });
        });
        QSignalSpy saved(&lib, &SoundLibrary::saveFinished);
        lib.ensureAudioAnalysis();
        QTRY_VERIFY_WITH_TIMEOUT(!lib.analyzing(), 60000);
        QVERIFY(held);
        QCOMPARE(lib.sounds().size(), sounds.size());
        for (const Sound &s : lib.sounds()) {
            QVERIFY(s.features);
            QCOMPARE(s.favorite, s.path == sounds.at(5).path);
        }
        QVERIFY(lib.catalogue().record(sounds.at(5).path).favorite);
        QVERIFY(lib.catalogue().record(sounds.at(5).path).features);
        // The saves run in order on one queue; the last one written holds both.
        auto documentHoldsBoth = [&] {
            QFile doc(documentPath("late"));
            if (!doc.open(QIODevice::ReadOnly))
                return false;
            const std::optional<SavedLibrary> savedDoc = LibraryDocument::decode(doc.readAll());
            return savedDoc && savedDoc->sounds.size() == sounds.size()
                && std::all_of(savedDoc->sounds.begin(), savedDoc->sounds.end(), [&](const Sound &s) {
                       return s.features && s.favorite == (s.path == sounds.at(5).path);
                   });
        };
        QTRY_VERIFY_WITH_TIMEOUT(saved.count() >= 2 && documentHoldsBoth(), 20000);
    }

    // Destroying the library before its pass has started (its batches' promises then go
    // unfulfilled with it), or while a batch runs, neither crashes nor delivers.
    void libraryGoneMidway_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("started");
        QTest::newRow("before the pass starts") << QStringLiteral("gone-early") << false;
        QTest::newRow("while a batch runs") << QStringLiteral("gone") << true;
    }
    void libraryGoneMidway()
    {
        QFETCH(QString, name);
        QFETCH(bool, started);
        auto *lib = new SoundLibrary(documentPath(name));
        SoundLibraryPeer::setSounds(*lib, makeSounds(name, 70));
        lib->ensureAudioAnalysis();
        if (started) {
            // The queued start of the pass: from here on its workers analyse the files, however
            // long the machine takes to schedule them.
            QCoreApplication::sendPostedEvents();
            QVERIFY(lib->analysis().isRunning());
        }
        delete lib;
        // Every batch's hand-back is delivered (to a library that is gone).
        drainBackgroundWork();
    }
};

QTEST_MAIN(TestAnalysis)
#include "tst_analysis.moc"
