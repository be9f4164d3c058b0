// A library of 500 000 records loads, filters and saves correctly. A quadratic step anywhere in
// these paths would not finish within the test's time limit; the times taken are printed, not
// asserted (speed is the benchmarks' business).

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include "library/LibraryDocument.h"
#include "library/SoundLibrary.h"
#include "platform/Collation.h"
#include "support/SoundLibraryPeer.h"
#include "support/TestSupport.h"

namespace {

constexpr int kRecords = 500000;
constexpr int kFolders = 256; // with 100 000 names, every path is distinct

// Names repeat across folders (so the sort's stability shows), every 7th record carries the tag
// "NeEdLe" in mixed case, every 5th is a favourite, half carry features.
QList<Sound> makeLibrary()
{
    QList<Sound> out;
    out.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        QStringList tags{QStringLiteral("t%1").arg(i % 13)};
        if (i % 7 == 0)
            tags.append(QStringLiteral("NeEdLe"));
        std::optional<SoundFeatures> f;
        if (i % 2 == 0)
            f = SoundFeatures{i * 0.001, (i % 101) / 100.0, (i % 37) / 36.0};
        out.append(Sound(QStringLiteral("/lib/Folder%1/Sub/Kick %2.wav").arg(i % kFolders).arg((qint64(i) * 7919) % 100000),
                         tags, i % 5 == 0, f));
    }
    return out;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the browser must show, computed here without the store's filter.
QList<Sound> expectedVisible(const QList<Sound> &sorted, const QString &folder, const QString &text, bool favorites)
{
    QList<Sound> out;
    for (const Sound &s : sorted) {
        if (favorites && !s.favorite)
            continue;
        if (!folder.isEmpty() && !s.path.startsWith(folder + QLatin1Char('/')))
            continue;
        if (!text.isEmpty()) {
            bool hit = s.path.contains(text, Qt::CaseInsensitive);
            for (const QString &t : s.tags)
                hit = hit || t.contains(text, Qt::CaseInsensitive);
            if (!hit)
                continue;
        }
        out.append(s);
    }
    return out;
}

} // namespace

class TestLargeLibrary : public QObject {
    Q_OBJECT
    QString m_home;

private slots:
    void initTestCase() { m_home = TestSupport::isolateHome(); }

    void halfAMillionRecordsLoadFilterAndSave()
    {
        const QString dir = m_home + QStringLiteral("/data/Vexabin");
        QVERIFY(QDir().mkpath(dir));
        const QString doc = dir + QStringLiteral("/library.json");
        const QList<Sound> library = makeLibrary();
        const QList<QByteArray> tokens{dir.toUtf8()};
        QElapsedTimer t;
        t.start();
        QVERIFY(LibraryDocument::writeAtomically(doc, *LibraryDocument::encode(tokens, library)).ok());
        const qint64 encodeMs = t.restart();

        SoundLibrary lib(doc);
        const qint64 loadMs = t.restart();
        QCOMPARE(lib.sounds(), library);
        QCOMPARE(lib.folders(), QStringList{dir});
        QCOMPARE(lib.catalogue().positions().size(), qsizetype(kRecords));
        qsizetype withFeatures = 0;
        for (const Sound &s : library)
            withFeatures += s.features ? 1 : 0;
        QCOMPARE(SoundLibraryPeer::featuresByPath(lib.catalogue()).size(), withFeatures);

        // Display order: every record once, names ascending, equal names in document order.
        const QList<Sound> &sorted = lib.catalogue().sorted();
        QCOMPARE(sorted.size(), library.size());
        QHash<QString, qsizetype> documentIndex;
        documentIndex.reserve(library.size());
        for (qsizetype i = 0; i < library.size(); ++i)
            documentIndex.insert(library.at(i).path, i);
        QCOMPARE(documentIndex.size(), library.size());
        QSet<QString> seen;
        seen.reserve(sorted.size());
        for (qsizetype i = 0; i < sorted.size(); ++i) {
            QVERIFY(documentIndex.contains(sorted.at(i).path));
            seen.insert(sorted.at(i).path);
            if (i == 0)
                continue;
            const int c = Collation::compare(sorted.at(i - 1).name(), sorted.at(i).name());
            QVERIFY2(c <= 0, qPrintable(sorted.at(i - 1).name() + QStringLiteral(" > ") + sorted.at(i).name()));
            if (c == 0)
                QVERIFY(documentIndex.value(sorted.at(i - 1).path) < documentIndex.value(sorted.at(i).path));
        }
        QCOMPARE(seen.size(), sorted.size());
        QTRY_COMPARE_WITH_TIMEOUT(lib.visible().size(), sorted.size(), 60000);
        QCOMPARE(lib.visible(), sorted);
        const qint64 checkMs = t.restart();

        // Filters, one after another, each compared with the list computed here.
        QSignalSpy visibleChanged(&lib, &SoundLibrary::visibleChanged);
        const QString folder = QStringLiteral("/lib/Folder7");
        lib.setFolderFilter(folder);
        QVERIFY(visibleChanged.wait(60000));
        QCOMPARE(lib.visible(), expectedVisible(sorted, folder, {}, false));
        QCOMPARE(lib.visible().size(), qsizetype((kRecords - 7 + kFolders - 1) / kFolders)); // not Folder70…
        visibleChanged.clear();
        lib.setSearch(QStringLiteral("needle"));
        QTRY_VERIFY_WITH_TIMEOUT(!visibleChanged.isEmpty(), 60000);
        QCOMPARE(lib.visible(), expectedVisible(sorted, folder, QStringLiteral("needle"), false));
        QVERIFY(!lib.visible().isEmpty());
        visibleChanged.clear();
        lib.setFavoritesOnly(true);
        QVERIFY(visibleChanged.wait(60000));
        QCOMPARE(lib.visible(), expectedVisible(sorted, folder, QStringLiteral("needle"), true));
        visibleChanged.clear();
        lib.setFolderFilter(QString());
        lib.setFavoritesOnly(false);
        const QList<Sound> kick4 = expectedVisible(sorted, {}, QStringLiteral("kick 4"), false);
        lib.setSearch(QStringLiteral("kick 4"));
        QTRY_COMPARE_WITH_TIMEOUT(lib.visible().size(), kick4.size(), 60000);
        QCOMPARE(lib.visible(), kick4);
        const qint64 filterMs = t.restart();

        // Saving writes the whole library back, exactly.
        QSignalSpy saved(&lib, &SoundLibrary::saveFinished);
        lib.save();
        QVERIFY(saved.wait(120000));
        QCOMPARE(saved.first().first().toBool(), true);
        const qint64 saveMs = t.restart();
        const std::optional<SavedLibrary> back = LibraryDocument::decode(readFile(doc));
        QVERIFY(back);
        QCOMPARE(back->bookmarks, tokens);
        QCOMPARE(back->sounds, library);

        qInfo("%d records: writing the document %lld ms, loading %lld ms, checking order %lld ms, "
              "four filter changes %lld ms, saving %lld ms",
              kRecords, encodeMs, loadMs, checkMs, filterMs, saveMs);
    }
};

QTEST_MAIN(TestLargeLibrary)
#include "tst_large_library.moc"
