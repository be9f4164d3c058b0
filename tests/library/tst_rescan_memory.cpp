#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include "library/LibraryDocument.h"
#include "library/SimilarityIndex.h"
#include "library/SoundLibrary.h"
#include "platform/Dialogs.h"
#include "platform/FolderAccess.h"
#include "support/TestSupport.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// From the sanitizer runtime's allocator interface (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define QUILLFEN_ASAN 1
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

class InjectedChooser : public FolderChooser {
public:
    std::optional<QStringList> next;
    std::optional<QStringList> chooseFolders() override { return next; }
};

// Bytes the program holds allocated right now (not what the allocator keeps free): the
// sanitizer's count in the sanitizer build, glibc's arenas and mapped blocks otherwise. glibc
// counts chunks in its per-thread caches as allocated, so the suite runs this test with those
// caches off (GLIBC_TUNABLES in tests/CMakeLists.txt).
qint64 liveHeapBytes()
{
#if defined(QUILLFEN_ASAN)
    return qint64(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__)
    const struct mallinfo2 mi = mallinfo2();
    return qint64(mi.uordblks + mi.hblkhd);
#else
    return -1;
#endif
}

// The library at rest: the scan, its saves, the analysis of what it found and the fingerprints
// after it have all finished.
bool settle(SoundLibrary &lib)
{
    if (!QTest::qWaitFor([&] { return !lib.scanning(); }, 60000))
        return false;
    lib.ensureAudioAnalysis();
    const bool idle = QTest::qWaitFor(
        [&] { return !lib.scanning() && !lib.analyzing() && !lib.similarity()->fingerprinting(); }, 120000);
    Jobs::saveQueue()->waitForDone();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return idle;
}

} // namespace

class TestRescanMemory : public QObject {
    Q_OBJECT
    QString m_home;
    InjectedChooser m_chooser;

private slots:
    void initTestCase()
    {
        m_home = TestSupport::isolateHome();
        FolderChooser::setInstance(&m_chooser);
        // Pools as on a two-core machine: the state each worker thread keeps (its allocator
        // cache, its analysis buffers) is then all made in the first rescans, whatever the cores.
        QThreadPool::globalInstance()->setMaxThreadCount(2);
        Jobs::pool(Jobs::Priority::UserInitiated)->setMaxThreadCount(2);
        Jobs::pool(Jobs::Priority::Utility)->setMaxThreadCount(2);
    }

    // Twenty rescans of a folder whose files come and go between them (one gone, one new each
    // time), each followed by the analysis and fingerprints of what is new. After the first few
    // (pools, caches and the allocator's bookkeeping at their working size) the memory the
    // program holds stays where it was: the features and fingerprints of the files that went go
    // with them, and a copy of the records, a snapshot, a task or a continuation kept from every
    // rescan would grow it by that much each time. Under LeakSanitizer nothing
    // allocated may have become unreachable either, checked here and again at exit.
    void twentyRescansHoldNoMoreMemory()
    {
        QTemporaryDir tree;
        const QString root = tree.path() + QStringLiteral("/Samples");
        // Eight distinct clips made by ffmpeg, copied into three folders as 96 samples.
        QStringList pool;
        for (int i = 0; i < 8; ++i) {
            const QString path = tree.path() + QStringLiteral("/pool/clip %1.wav").arg(i);
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QVERIFY(TestSupport::writeWav(path, TestSupport::sine(110.0 * (i + 1), 22050, 2205 + 700 * i), 1, 22050));
            pool << path;
        }
        const QStringList folders{QStringLiteral("Kicks"), QStringLiteral("Snares"), QStringLiteral("Pads/Warm")};
        QStringList present;
        auto place = [&](int n) {
            const QString path = root + QLatin1Char('/') + folders.at(n % folders.size())
                                 + QStringLiteral("/Sample %1.wav").arg(n, 3, 10, QLatin1Char('0'));
            QDir().mkpath(QFileInfo(path).absolutePath());
            if (!QFile::copy(pool.at(n % pool.size()), path))
                return false;
            present << path;
            return true;
        };
        constexpr int kFiles = 96;
        for (int n = 0; n < kFiles; ++n)
            QVERIFY(place(n));

        SoundLibrary lib(m_home + QStringLiteral("/library.json"));
        m_chooser.next = QStringList{root};
        lib.addFolder();
        QVERIFY(settle(lib));
        QCOMPARE(lib.soundCount(), kFiles);
        // A record the user tagged and starred, kept through every rescan.
        const QString kept = present.at(5);
        lib.select(kept);
        lib.toggleFavorite();
        lib.setTagText(QStringLiteral("punchy, dry"));
        lib.saveTags();

        constexpr int kRescans = 20;
        constexpr int kWarmUp = 5;
        qint64 before = 0;
        QList<qint64> held;
        for (int i = 0; i < kRescans; ++i) {
            // One file gone (an old one or the last one added), one new: the merge keeps, drops and adds.
            const QString gone = present.takeAt(i % 3 == 0 ? 0 : present.size() - 1);
            if (gone != kept)
                QVERIFY(QFile::remove(gone));
            else
                present << gone;
            QVERIFY(place(kFiles + i));
            const qsizetype expected = present.size();
            lib.rescan();
            QVERIFY2(settle(lib), qPrintable(QStringLiteral("rescan %1 did not finish").arg(i + 1)));
            QCOMPARE(lib.soundCount(), int(expected));
            held << liveHeapBytes();
            if (i + 1 == kWarmUp)
                before = held.last();
        }
        QVERIFY(lib.catalogue().contains(kept));
        QVERIFY(lib.catalogue().record(kept).favorite);
        QCOMPARE(lib.catalogue().record(kept).tags, (QStringList{QStringLiteral("dry"), QStringLiteral("punchy")}));
        const std::optional<SavedLibrary> saved = TestSupport::readLibrary(m_home + QStringLiteral("/library.json"));
        QVERIFY(saved);
        QCOMPARE(saved->sounds.size(), present.size());

#if defined(QUILLFEN_ASAN)
        QCOMPARE(__lsan_do_recoverable_leak_check(), 0);
#endif
#if defined(QUILLFEN_ASAN) || defined(__GLIBC__)
        QStringList trace;
        for (qint64 b : held)
            trace << QString::number(double(b) / 1024.0, 'f', 0);
        qInfo("held after each rescan (KiB): %s", qPrintable(trace.join(QLatin1Char(' '))));
        const qint64 growth = held.last() - before;
        // A copy of the records kept per rescan would be several times the bound.
        constexpr qint64 kBound = 64 * 1024;
        QVERIFY2(growth < kBound, qPrintable(QStringLiteral("%1 KiB more held after rescan %2 than after rescan %3")
                                                 .arg(growth / 1024)
                                                 .arg(kRescans)
                                                 .arg(kWarmUp)));
#endif
    }
};

QTEST_GUILESS_MAIN(TestRescanMemory)
#include "tst_rescan_memory.moc"
