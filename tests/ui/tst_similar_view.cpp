// Similar sounds and duplicates in the real main window, with real keys and clicks under xcb:
// S fills the browser with the nearest sounds under a chip, Escape returns to the previous
// list, the Similar button does what S does, a tab keeps its similar list, and the
// Duplicates item lists the copies of one recording.

#include <QDir>
#include <QPointer>
#include <algorithm>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <cmath>
#include <functional>

#include "library/SimilarityIndex.h"
#include "library/SoundLibrary.h"
#include "support/TestSupport.h"
#include "UiHarness.h"

// Pulls the statically linked QML plugin into this program. Nothing else here refers to it by
// symbol, so the linker could drop it and the Quillfen types would not load.
Q_IMPORT_QML_PLUGIN(QuillfenPlugin)

namespace {
// Shared by the generators and by writeWav, so a length given in seconds stays true in the file.
constexpr int kRate = 44100;

// A decaying sine whose pitch slides from one frequency to the other. For drop(0.6, 160, 45) there
// are 26460 samples; the pitch starts at 160 Hz and after 0.1 s is 45 + 115 · e^-3, about 50.7 Hz.
std::vector<float> drop(double seconds, double from, double to)
{
    std::vector<float> v(size_t(seconds * kRate));
    double phase = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        const double t = double(i) / kRate;
        // The phase is summed sample by sample, because multiplying a changing frequency by t
        // would bend the pitch away from the intended curve.
        phase += 2 * M_PI * (to + (from - to) * std::exp(-t * 30)) / kRate;
        v[i] = float(0.8 * std::sin(phase) * std::exp(-t * 6));
    }
    return v;
}

// Noise from a linear congruential generator: the same seed gives the same samples on every run,
// so the ranking under test does not vary. Different seeds make the hats and the crash different
// recordings.
std::vector<float> noise(double seconds, double decay, unsigned seed)
{
    std::vector<float> v(size_t(seconds * kRate));
    unsigned s = seed;
    for (size_t i = 0; i < v.size(); ++i) {
        s = s * 1664525u + 1013904223u;
        // The low eight bits, the least random ones of such a generator, are dropped. The
        // remaining 24 are mapped to -1 up to just under 1, then halved and faded by the decay.
        v[i] = float(0.5 * (double(s >> 8) / double(1u << 24) * 2.0 - 1.0) * std::exp(-double(i) / kRate * decay));
    }
    return v;
}
} // namespace

class SimilarViewTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void sKeyChipAndEscape();
    void similarButton();
    void tabKeepsItsSimilarList();
    void duplicatesView();

private:
    // A click with the pointer coming from where no tooltip shows.
    void click(QQuickItem *target)
    {
        QVERIFY(target);
        const QPointer<QQuickItem> guard(target);
        QVERIFY(w.pointerAway());
        QVERIFY2(guard, "the item went while the pointer moved away");
        w.clickOnce(target);
    }
    QStringList visibleNames() const
    {
        QStringList out;
        for (const Sound &s : w.library->visible())
            out.append(s.name());
        return out;
    }
    QString chipText() const
    {
        QQuickItem *chip = w.visibleItem("similarChipText");
        return chip ? chip->property("text").toString() : QString();
    }

    QString m_dir;
    int m_count = 0;
    UiHarness::MainWindow w;
};

void SimilarViewTest::initTestCase()
{
    const QString home = TestSupport::isolateHome();
    m_dir = home + "/samples";
    QVERIFY(QDir().mkpath(m_dir));
    struct Made {
        const char *name;
        std::vector<float> samples;
    };
    const std::vector<Made> made = {
        {"Kick 01", drop(0.6, 160, 45)}, {"Kick 02", drop(0.55, 150, 50)}, {"Kick 03", drop(0.65, 170, 42)},
        {"Hat 01", noise(0.2, 30, 1)},   {"Hat 02", noise(0.25, 28, 2)},   {"Crash", noise(1.5, 2, 3)},
        {"Bell", TestSupport::sine(2200, kRate, kRate, 0.4)},
    };
    QList<Sound> sounds;
    for (const Made &m : made) {
        const QString path = m_dir + "/" + m.name + ".wav";
        QVERIFY(TestSupport::writeWav(path, m.samples, 1, kRate));
        sounds.append(Sound(path));
    }
    // The same kick once more, as a lossless copy and as a lossy one.
    QVERIFY(TestSupport::run("ffmpeg", {"-v", "error", "-y", "-i", m_dir + "/Kick 01.wav", m_dir + "/Kick 01 copy.flac"}));
    QVERIFY(TestSupport::run("ffmpeg", {"-v", "error", "-y", "-i", m_dir + "/Kick 01.wav", "-b:a", "160k", m_dir + "/Kick 01 web.mp3"}));
    sounds.append(Sound(m_dir + "/Kick 01 copy.flac"));
    sounds.append(Sound(m_dir + "/Kick 01 web.mp3"));
    m_count = int(sounds.size());

    QVERIFY(w.open({m_dir}, sounds));
    // The fingerprints are computed in the background after the launch.
    QTRY_VERIFY_WITH_TIMEOUT(w.library->similarity()->entries().size() == m_count
                             && !w.library->similarity()->fingerprinting(), 60000);
}

void SimilarViewTest::cleanupTestCase()
{
    w.close();
}

void SimilarViewTest::sKeyChipAndEscape()
{
    QTRY_COMPARE(w.library->visibleCount(), m_count);
    w.library->select(m_dir + "/Kick 02.wav");
    QTest::keyClick(w.window, Qt::Key_S);
    QTRY_COMPARE(chipText(), QStringLiteral("Similar to Kick 02"));
    QTRY_COMPARE(w.library->visibleCount(), m_count - 1);
    // The other kicks come first, the bell and the noises last.
    const QStringList names = visibleNames();
    QVERIFY2(names.first().startsWith("Kick"), qPrintable(names.join(", ")));
    QVERIFY2(names.indexOf("Kick 03") < names.indexOf("Bell") && names.indexOf("Kick 03") < names.indexOf("Hat 01"),
             qPrintable(names.join(", ")));
    QCOMPARE(w.library->selectedID().value_or(QStringLiteral("<none>")), m_dir + "/Kick 02.wav");

    QTest::keyClick(w.window, Qt::Key_Escape);
    QTRY_VERIFY(w.visibleItem("similarChip") == nullptr);
    QTRY_COMPARE(w.library->visibleCount(), m_count);
}

void SimilarViewTest::similarButton()
{
    w.library->select(m_dir + "/Hat 01.wav");
    QTRY_VERIFY(w.visibleItem("similarButton") && w.visibleItem("similarButton")->isEnabled());
    click(w.visibleItem("similarButton"));
    QTRY_COMPARE(chipText(), QStringLiteral("Similar to Hat 01"));
    QTRY_COMPARE(visibleNames().value(0), QStringLiteral("Hat 02"));
    QTest::keyClick(w.window, Qt::Key_Escape);
    QTRY_VERIFY(w.visibleItem("similarChip") == nullptr);
    QTRY_COMPARE(w.library->visibleCount(), m_count);

    // The chip's close button ends the list as Escape does.
    click(w.visibleItem("similarButton"));
    QTRY_VERIFY(w.visibleItem("similarChipClose") != nullptr);
    // Clicked once the chip's row has placed it after the title (a polish after the chip shows).
    QTRY_VERIFY(w.visibleItem("similarChipClose")->x() >= w.visibleItem("similarChipText")->width());
    click(w.visibleItem("similarChipClose"));
    QTRY_VERIFY(w.visibleItem("similarChip") == nullptr);
    QCOMPARE(w.library->similarTo(), QString());
    QTRY_COMPARE(w.library->visibleCount(), m_count);
}

void SimilarViewTest::tabKeepsItsSimilarList()
{
    w.library->select(m_dir + "/Kick 03.wav");
    QTest::keyClick(w.window, Qt::Key_S);
    QTRY_COMPARE(chipText(), QStringLiteral("Similar to Kick 03"));
    const QStringList similar = visibleNames();

    click(w.visibleItem("newTabButton"));
    QTRY_VERIFY(w.visibleItem("similarChip") == nullptr);
    QTRY_COMPARE(w.library->visibleCount(), m_count);

    const QList<QQuickItem *> chips = w.items("tabChip");
    QVERIFY(chips.size() >= 2);
    // Clicked once the chips have come to rest.
    QTRY_VERIFY_WITH_TIMEOUT(!w.tabChipsAtRest().isEmpty(), 10000);
    click(chips.first());
    QTRY_COMPARE(chipText(), QStringLiteral("Similar to Kick 03"));
    QTRY_COMPARE(visibleNames(), similar);
    QTest::keyClick(w.window, Qt::Key_Escape);
    QTRY_VERIFY(w.visibleItem("similarChip") == nullptr);
}

void SimilarViewTest::duplicatesView()
{
    click(w.visibleItem("duplicatesItem"));
    QTRY_VERIFY(w.library->duplicatesOnly());
    QTRY_COMPARE(visibleNames(), (QStringList{"Kick 01 copy", "Kick 01 web", "Kick 01"}));
    click(w.visibleItem("libraryItem"));
    QTRY_VERIFY(!w.library->duplicatesOnly());
    QTRY_COMPARE(w.library->visibleCount(), m_count);
}

QTEST_MAIN(SimilarViewTest)
#include "tst_similar_view.moc"
