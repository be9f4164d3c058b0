// The library-wide analysis pass: batches, the merge on the main thread, the featureRevision
// throttle, the final assignment and save.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
        QCOMPARE(lib.catalogue().featuresByPath().size(), 0);

        QList<qsizetype> mergedAtAnnouncement;
        connect(&lib, &SoundLibrary::featureRevisionChanged, this,
                [&] { mergedAtAnnouncement.append(lib.catalogue().featuresByPath().size()); });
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

        QCOMPARE(lib.catalogue().featuresByPath().size(), 130);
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

    // A document of an older build (features without loudness) loads as "not measured": the
    // selected sample plays unmatched until the next pass measures it, and the document then
    // written keeps the older readers' form with the loudness in keys of its own.
    void olderDocumentGetsLoudness()
    {
        const QString folder = path("older");
        QDir().mkpath(folder);
        const QString quiet = folder + QStringLiteral("/Quiet.wav"), loud = folder + QStringLiteral("/Loud.wav");
        QVERIFY(writeWav(quiet, sine(997, 44100, 44100, 0.05), 1, 44100, "f32"));
        QVERIFY(writeWav(loud, sine(997, 44100, 44100, 0.5), 1, 44100, "f32"));
        const QByteArray older = QByteArrayLiteral("{\"bookmarks\":[],\"sounds\":[")
            + "{\"path\":\"" + quiet.toUtf8() + "\",\"tags\":[],\"favorite\":false,\"features\":{\"duration\":1,\"bass\":0,\"brightness\":0.9}},"
            + "{\"path\":\"" + loud.toUtf8() + "\",\"tags\":[],\"favorite\":true,\"features\":{\"duration\":1,\"bass\":0,\"brightness\":0.9,\"tempo\":120}}]}";
        QVERIFY(writeFile(documentPath("older"), older));

        SoundLibrary lib(documentPath("older"));
        QCOMPARE(lib.catalogue().featuresByPath().size(), 2); // an unknown key is ignored
        QVERIFY(!lib.catalogue().featuresByPath().value(quiet).loudness);
        lib.select(quiet);
        QVERIFY(!lib.preview()->loudnessKnown());
        QCOMPARE(lib.preview()->outputGain(), 1.0);

        QSignalSpy saved(&lib, &SoundLibrary::saveFinished);
        lib.ensureAudioAnalysis();
        QVERIFY(lib.analyzing()); // features alone do not count as analysed any more
        QTRY_VERIFY_WITH_TIMEOUT(!lib.analyzing(), 60000);
        for (const QString &p : {quiet, loud}) {
            const std::optional<SoundLoudness> l = lib.catalogue().featuresByPath().value(p).loudness;
            QVERIFY(l);
            const std::optional<LoudnessMeter::Result> direct = LoudnessMeter::measure(p);
            QVERIFY(direct);
            QCOMPARE(l->integrated, direct->integrated);
            QCOMPARE(l->truePeak, direct->truePeak);
        }
        // The loaded sample is matched from now on: 20 dB quieter, so boosted until its level
        // meets the reference.
        QVERIFY(lib.preview()->loudnessKnown());
        QVERIFY(lib.preview()->matchGain() > 5);
        QCOMPARE(lib.preview()->matchGain(), LoudnessMeter::matchGain(*LoudnessMeter::measure(quiet)));

        QTRY_VERIFY_WITH_TIMEOUT(saved.count() >= 1, 20000);
        const QJsonDocument written = QJsonDocument::fromJson(readFile(documentPath("older")));
        const QJsonArray records = written.object().value("sounds").toArray();
        QCOMPARE(records.size(), 2);
        for (const QJsonValue &r : records) {
            // What an older reader requires is all there, with the types it expects.
            const QJsonObject o = r.toObject();
            QVERIFY(o.value("path").isString() && o.value("tags").isArray() && o.value("favorite").isBool());
            const QJsonObject f = o.value("features").toObject();
            QVERIFY(f.value("duration").isDouble() && f.value("bass").isDouble() && f.value("brightness").isDouble());
            QVERIFY(f.value("loudness").isDouble() && f.value("truePeak").isDouble());
            QVERIFY(SoundJson::soundFromJson(r));
        }
        // Reloaded, nothing is pending.
        SoundLibrary again(documentPath("older"));
        QVERIFY(again.catalogue().featuresByPath().value(loud).loudness);
        again.ensureAudioAnalysis();
        QVERIFY(!again.analyzing());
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
        QCOMPARE(lib.catalogue().featuresByPath().size(), kept.size());
        for (const Sound &s : kept)
            QVERIFY(lib.catalogue().featuresByPath().contains(s.path));
        QCOMPARE(lib.sounds().size(), kept.size());
        for (const Sound &s : lib.sounds())
            QVERIFY(s.features);
    }

    // One decode of the file gives the features of the windowed analysis and the loudness of the
    // meter reading the file by itself: for windows that overlap in a short file, windows that
    // straddle the decode's chunks, lossy and lossless files, and a FLAC file damaged midway
    // (the loudness of what comes before the damage, the windows after it read on their own).
    void oneDecodeMeasuresAsTheSeparatePasses_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<bool>("damaged");
        QTest::newRow("short wav") << "short.wav" << 0.2 << false;
        QTest::newRow("wav") << "long.wav" << 7.0 << false;
        QTest::newRow("flac") << "long.flac" << 5.0 << false;
        QTest::newRow("mp3") << "long.mp3" << 5.0 << false;
        QTest::newRow("damaged flac") << "damaged.flac" << 5.0 << true;
    }
    void oneDecodeMeasuresAsTheSeparatePasses()
    {
        QFETCH(QString, file);
        QFETCH(double, seconds);
        QFETCH(bool, damaged);
        const long long frames = (long long)(seconds * 44100);
        // A falling sweep under a slow swell, so every window and block differs.
        std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
        for (long long n = 0; n < frames; ++n) {
            const double t = double(n) / 44100;
            const double swell = 0.2 + 0.6 * t / seconds;
            left[size_t(n)] = float(swell * std::sin(2 * M_PI * (3000 - 250 * t) * t));
            right[size_t(n)] = float(0.5 * swell * std::sin(2 * M_PI * 90 * t));
        }
        const QString p = path(file);
        QVERIFY(file.endsWith(QLatin1String(".wav")) ? writeWav(p, interleave({left, right}), 2, 44100, "f32")
                                                     : encode(p, interleave({left, right}), 2, 44100));
        if (damaged) {
            QByteArray bytes = readFile(p);
            const qsizetype at = bytes.size() * 4 / 10;
            bytes[at] = char(bytes[at] ^ 0x5a);
            QVERIFY(writeFile(p, bytes));
        }
        const std::optional<SoundFeatures> both = AnalysisService::analyze(p);
        const std::optional<FeatureAnalysis::Features> features = FeatureAnalysis::analyze(p);
        const std::optional<LoudnessMeter::Result> loudness = LoudnessMeter::measure(p);
        QVERIFY(both && features && loudness && both->loudness);
        QCOMPARE(both->duration, features->duration);
        // The same frames in another order of addition.
        QVERIFY2(std::fabs(both->bass - features->bass) < 1e-9 && std::fabs(both->brightness - features->brightness) < 1e-9,
                 qPrintable(QStringLiteral("bass %1 / %2, brightness %3 / %4").arg(both->bass).arg(features->bass)
                                .arg(both->brightness).arg(features->brightness)));
        QVERIFY(features->brightness > 0.5); // the windows were read
        QVERIFY2(std::fabs(both->loudness->integrated - loudness->integrated) < 1e-6
                     && std::fabs(both->loudness->truePeak - loudness->truePeak) < 1e-6,
                 qPrintable(QStringLiteral("%1 LUFS %2 dBTP, alone %3 LUFS %4 dBTP").arg(both->loudness->integrated)
                                .arg(both->loudness->truePeak).arg(loudness->integrated).arg(loudness->truePeak)));
        QVERIFY(loudness->integrated > -30 && loudness->integrated < -3);

        Jobs::CancelToken cancelled;
        cancelled.cancel();
        QVERIFY(!AnalysisService::analyze(p, &cancelled));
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
        QCOMPARE(lib.catalogue().featuresByPath().size(), 3);
        QVERIFY(!lib.catalogue().featuresByPath().contains(m_corrupt));
        const SoundFeatures nan = lib.catalogue().featuresByPath().value(m_nan);
        QVERIFY(nan.isFinite());
        QVERIFY(nan.bass > 0.5);
        QTRY_VERIFY_WITH_TIMEOUT(saved.count() == 1, 20000);
        QVERIFY(saved.first().at(0).toBool());
        QVERIFY(lib.message().isEmpty());

        lib.ensureAudioAnalysis(); // the two unreadable ones again
        QVERIFY(lib.analyzing());
        QTRY_VERIFY_WITH_TIMEOUT(!lib.analyzing(), 60000);
        QCOMPARE(lib.catalogue().featuresByPath().size(), 3);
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
            if (held || lib.catalogue().featuresByPath().size() != sounds.size())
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
