// Similar sounds and duplicates in the real main window, with real keys and clicks under xcb:
// S fills the browser with the nearest sounds under a chip, Escape returns to the previous
// list, the Similar button does what S does, a tab keeps its similar list, and the
// Duplicates item lists the copies of one recording.

#include <QDir>
#include <algorithm>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <cmath>
#include <functional>

#include "library/LibraryDocument.h"
#include "library/SimilarityIndex.h"
#include "library/SoundLibrary.h"
#include "platform/AppPaths.h"
#include "support/TestSupport.h"

// Pulls the statically linked QML plugin into this program. Nothing else here refers to it by
// symbol, so the linker could drop it and the Quillfen types would not load.
Q_IMPORT_QML_PLUGIN(QuillfenPlugin)

namespace {
// Shared by the generators and by writeWav, so a length given in seconds stays true in the file.
constexpr int kRate = 44100;

// Depth first: an item comes before its children, and children keep their childItems() order.
// Matches are appended to out without clearing it, so callers start with an empty list. The item
// must not be null.
void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &out)
{
    if (item->objectName() == name)
        out.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, name, out);
}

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

// One window and one library serve the whole run, so each test closes the similar or duplicates
// list it opened. The tab added by tabKeepsItsSimilarList stays open for the test after it.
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
    // Goes one level above the content item when it has a parent, so that siblings of the content
    // are searched too.
    QQuickItem *root() const
    {
        QQuickItem *content = m_window->contentItem();
        return content->parentItem() ? content->parentItem() : content;
    }
    // Several items can share an object name, so hidden ones are passed over. A null result is
    // what the tests read as "not on screen".
    QQuickItem *visibleItem(const QString &name) const
    {
        QList<QQuickItem *> all;
        collect(root(), name, all);
        for (QQuickItem *i : all)
            if (i->isVisible())
                return i;
        return nullptr;
    }
    // Whether a popup (a tooltip of the last hovered control) is showing: it would take the press.
    bool popupShown() const
    {
        // A std::function rather than an auto lambda, because the body has to call itself by name.
        std::function<bool(QQuickItem *)> any = [&](QQuickItem *i) {
            // The item class behind Qt Quick Controls popups is private, so it is recognised by
            // its class name.
            if (i->isVisible() && QByteArray(i->metaObject()->className()).contains("PopupItem"))
                return true;
            for (QQuickItem *c : i->childItems())
                if (any(c))
                    return true;
            return false;
        };
        return any(root());
    }
    // Parks the pointer in the bottom left corner until no popup shows, then moves to the target's
    // centre and presses. A failed check leaves only this helper: the calling test is marked as
    // failed but runs on.
    void click(QQuickItem *target)
    {
        QVERIFY(target);
        const QPoint p = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseMove(m_window, QPoint(2, m_window->height() - 2));
        QTRY_VERIFY_WITH_TIMEOUT(!popupShown(), 10000);
        QTest::mouseMove(m_window, p);
        // The delay before the press is one millisecond more than the double-click interval, so
        // two calls in a row stay two single clicks.
        QTest::mouseClick(m_window, Qt::LeftButton, {}, p, QGuiApplication::styleHints()->mouseDoubleClickInterval() + 1);
    }
    // Keeps the order of the library's list, which is what lets the tests judge the ranking by
    // index.
    QStringList visibleNames() const
    {
        QStringList out;
        for (const Sound &s : m_library->visible())
            out.append(s.name());
        return out;
    }
    // Gives an empty string while no chip is visible, so a retrying comparison can go on polling
    // without a null item.
    QString chipText() const
    {
        QQuickItem *chip = visibleItem("similarChipText");
        return chip ? chip->property("text").toString() : QString();
    }

    QString m_dir;
    // The seven generated sounds plus two copies of Kick 01: nine.
    int m_count = 0;
    SoundLibrary *m_library = nullptr;
    QQmlApplicationEngine *m_engine = nullptr;
    // Owned by the engine as its root object, so it is never deleted directly.
    QQuickWindow *m_window = nullptr;
};

// The order matters: the library document is on disk before SoundLibrary is constructed, and the
// library is shared before Main.qml loads.
void SimilarViewTest::initTestCase()
{
    const QString home = TestSupport::isolateHome();
    m_dir = home + "/samples";
    QVERIFY(QDir().mkpath(m_dir));
    struct Made {
        const char *name;
        std::vector<float> samples;
    };
    // The kicks differ slightly in length and pitch, so they are close without being copies. The
    // hats fade quickly, the crash slowly, and the bell is a steady tone.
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

    const QString docDir = AppPaths::applicationSupportDirectory() + "/Vexabin";
    QVERIFY(QDir().mkpath(docDir));
    const auto bytes = LibraryDocument::encode({m_dir.toUtf8()}, sounds);
    QVERIFY(bytes);
    QVERIFY(TestSupport::writeFile(docDir + "/library.json", *bytes));

    m_library = new SoundLibrary;
    SoundLibrary::setShared(m_library);
    m_engine = new QQmlApplicationEngine;
    m_engine->load(QUrl(QStringLiteral("qrc:/Quillfen/Main.qml")));
    QVERIFY(!m_engine->rootObjects().isEmpty());
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    // The fingerprints are computed in the background after the launch.
    QTRY_VERIFY_WITH_TIMEOUT(m_library->similarity()->entries().size() == m_count
                             && !m_library->similarity()->fingerprinting(), 60000);
}

// The engine goes first, since its QML objects use the library. Pending saves and posted events
// are then finished while the library still exists.
void SimilarViewTest::cleanupTestCase()
{
    delete m_engine;
    Jobs::saveQueue()->waitForDone();
    QCoreApplication::processEvents();
    delete m_library;
}

void SimilarViewTest::sKeyChipAndEscape()
{
    QTRY_COMPARE(m_library->visibleCount(), m_count);
    m_library->select(m_dir + "/Kick 02.wav");
    QTest::keyClick(m_window, Qt::Key_S);
    QTRY_COMPARE(chipText(), QStringLiteral("Similar to Kick 02"));
    // The sound asked about is not in its own list: nine less one leaves eight.
    QTRY_COMPARE(m_library->visibleCount(), m_count - 1);
    // The other kicks come first, the bell and the noises last.
    const QStringList names = visibleNames();
    // Only the family is checked, because Kick 01, its two copies and Kick 03 may come first in
    // any order.
    QVERIFY2(names.first().startsWith("Kick"), qPrintable(names.join(", ")));
    QVERIFY2(names.indexOf("Kick 03") < names.indexOf("Bell") && names.indexOf("Kick 03") < names.indexOf("Hat 01"),
             qPrintable(names.join(", ")));
    // The selection stays on the reference sound although the list no longer holds it. The
    // fallback text makes a lost selection readable in the failure message.
    QCOMPARE(m_library->selectedID().value_or(QStringLiteral("<none>")), m_dir + "/Kick 02.wav");

    QTest::keyClick(m_window, Qt::Key_Escape);
    QTRY_VERIFY(visibleItem("similarChip") == nullptr);
    QTRY_COMPARE(m_library->visibleCount(), m_count);
}

void SimilarViewTest::similarButton()
{
    m_library->select(m_dir + "/Hat 01.wav");
    QTRY_VERIFY(visibleItem("similarButton") && visibleItem("similarButton")->isEnabled());
    click(visibleItem("similarButton"));
    QTRY_COMPARE(chipText(), QStringLiteral("Similar to Hat 01"));
    // value(0) yields an empty string for an empty list, so the retry survives the moment before
    // the results arrive.
    QTRY_COMPARE(visibleNames().value(0), QStringLiteral("Hat 02"));
    QTest::keyClick(m_window, Qt::Key_Escape);
    QTRY_VERIFY(visibleItem("similarChip") == nullptr);
    QTRY_COMPARE(m_library->visibleCount(), m_count);

    // The chip's close button ends the list as Escape does.
    click(visibleItem("similarButton"));
    QTRY_VERIFY(visibleItem("similarChipClose") != nullptr);
    // Clicked once the chip's row has placed it after the title (a polish after the chip shows).
    QTRY_VERIFY(visibleItem("similarChipClose")->x() >= visibleItem("similarChipText")->width());
    click(visibleItem("similarChipClose"));
    QTRY_VERIFY(visibleItem("similarChip") == nullptr);
    QCOMPARE(m_library->similarTo(), QString());
    QTRY_COMPARE(m_library->visibleCount(), m_count);
}

void SimilarViewTest::tabKeepsItsSimilarList()
{
    m_library->select(m_dir + "/Kick 03.wav");
    QTest::keyClick(m_window, Qt::Key_S);
    QTRY_COMPARE(chipText(), QStringLiteral("Similar to Kick 03"));
    // Kept with its order: coming back to the tab has to restore the same ranking, not just the
    // same chip.
    const QStringList similar = visibleNames();

    click(visibleItem("newTabButton"));
    QTRY_VERIFY(visibleItem("similarChip") == nullptr);
    QTRY_COMPARE(m_library->visibleCount(), m_count);

    QList<QQuickItem *> chips;
    collect(root(), "tabChip", chips);
    QVERIFY(chips.size() >= 2);
    // The chips fade in and slide on a spring when a tab is added: clicked once they have come
    // to rest, side by side.
    const auto atRest = [&] {
        // Sorted in a copy, because chips.first() below relies on the tree order of the original
        // list.
        QList<QQuickItem *> row = chips;
        std::sort(row.begin(), row.end(), [](QQuickItem *a, QQuickItem *b) { return a->x() < b->x(); });
        // At rest means fully opaque and not overlapping: with a chip at 0 that is 100 wide, a
        // neighbour at 96 is still sliding.
        for (int i = 0; i < row.size(); ++i)
            if (row[i]->opacity() != 1.0 || (i > 0 && row[i]->x() < row[i - 1]->x() + row[i - 1]->width()))
                return false;
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(atRest(), 10000);
    click(chips.first());
    QTRY_COMPARE(chipText(), QStringLiteral("Similar to Kick 03"));
    QTRY_COMPARE(visibleNames(), similar);
    QTest::keyClick(m_window, Qt::Key_Escape);
    QTRY_VERIFY(visibleItem("similarChip") == nullptr);
}

void SimilarViewTest::duplicatesView()
{
    click(visibleItem("duplicatesItem"));
    QTRY_VERIFY(m_library->duplicatesOnly());
    // Kick 02 and Kick 03 are merely similar and stay out. The expected order matches the file
    // names with their extensions, where a space sorts before a dot.
    QTRY_COMPARE(visibleNames(), (QStringList{"Kick 01 copy", "Kick 01 web", "Kick 01"}));
    click(visibleItem("libraryItem"));
    QTRY_VERIFY(!m_library->duplicatesOnly());
    QTRY_COMPARE(m_library->visibleCount(), m_count);
}

QTEST_MAIN(SimilarViewTest)
#include "tst_similar_view.moc"
