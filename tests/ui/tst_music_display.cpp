// Measured traits in the real main window under xcb: rows show the length and the tempo and key
// chips, the preview header shows them for the selection, the sort menu orders the list by each
// key, and a workspace tab keeps its order.

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <functional>

#include "library/SoundLibrary.h"
#include "support/TestSupport.h"
#include "UiHarness.h"

Q_IMPORT_QML_PLUGIN(QuillfenPlugin)

namespace {
constexpr int kRate = 22050;

qint64 day(int d)
{
    return QDateTime(QDate(2026, 1, d), QTime(12, 0), Qt::UTC).toSecsSinceEpoch();
}

struct Made {
    const char *name;
    double seconds;
    std::optional<double> bpm;
    std::optional<int> key; // tonic pitch class, + 12 for minor
    bool measured;
    std::optional<qint64> added;
};

// Names in display order A … E; each order below is worked out by hand from this table.
const Made kMade[] = {
    {"A Loop", 4.0, 120.0, 9 + 12, true, day(3)}, // A minor
    {"B Chord", 2.0, std::nullopt, 0, true, day(5)}, // C major
    {"C Loop", 8.0, 90.0, 6 + 12, true, day(1)},  // F# minor
    {"D Hit", 0.5, std::nullopt, std::nullopt, true, std::nullopt},
    {"E Pad", 3.0, std::nullopt, std::nullopt, false, day(4)},
};
} // namespace

class MusicDisplayTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void rowsShowLengthAndChips();
    void previewHeaderShowsChips();
    void sortMenuOrdersTheList_data();
    void sortMenuOrdersTheList();
    void tabKeepsItsOrder();

private:
    // Chooses an order through the sort button and its menu.
    void chooseOrder(const QString &order)
    {
        QVERIFY(w.pointerAway());
        w.clickOnce(w.visibleItem("sortButton"));
        QQuickItem *entry = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((entry = w.visibleItem("sortItem_" + order)) != nullptr, 10000);
        QTRY_VERIFY(entry->property("opacity").toDouble() == 1.0 && entry->isEnabled());
        w.clickOnce(entry);
        QTRY_COMPARE(w.library->sortOrder(), order);
        QTRY_VERIFY_WITH_TIMEOUT(!w.anyPopupShown(), 10000);
    }
    // The title button of the tab with this title, once all chips have come to rest.
    QQuickItem *tabTitle(const QString &title)
    {
        QQuickItem *chip = nullptr;
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    for (QQuickItem *c : w.tabChipsAtRest())
                        if (c->property("title").toString() == title)
                            chip = c;
                    return chip != nullptr;
                }(),
                10000);
        }();
        return chip ? w.visibleItem("tabTitleButton", chip) : nullptr;
    }
    QStringList visibleNames() const
    {
        QStringList out;
        for (const Sound &s : w.library->visible())
            out.append(s.name());
        return out;
    }
    // The shown row of the sample named name.
    QQuickItem *row(const QString &name) const
    {
        QQuickItem *list = w.visibleItem("soundList");
        for (int i = 0; list && i < list->property("count").toInt(); ++i) {
            QQuickItem *r = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, r), Q_ARG(int, i));
            if (r && r->property("name").toString() == name)
                return r;
        }
        return nullptr;
    }

    QString m_dir;
    UiHarness::MainWindow w;
};

void MusicDisplayTest::initTestCase()
{
    const QString home = TestSupport::isolateHome();
    m_dir = home + "/samples";
    QVERIFY(QDir().mkpath(m_dir));
    QList<Sound> sounds;
    for (const Made &m : kMade) {
        const QString path = m_dir + "/" + m.name + ".wav";
        QVERIFY(TestSupport::writeWav(path, TestSupport::sine(330, kRate, qint64(m.seconds * kRate), 0.3), 1, kRate));
        SoundFeatures f;
        f.duration = m.seconds;
        f.bass = 0.3;
        f.brightness = 0.2;
        f.loudness = SoundLoudness{-20, -10}; // measured: only the traits are left to the musical stage
        if (m.measured) {
            SoundMusic music;
            music.kind = m.bpm ? SoundMusic::Kind::Loop : SoundMusic::Kind::OneShot;
            music.bpm = m.bpm;
            music.bpmConfidence = m.bpm ? 0.8 : 0;
            music.key = m.key;
            music.keyConfidence = m.key ? 0.7 : 0;
            f.music = music;
        }
        Sound s(path, {}, false, f);
        s.added = m.added;
        sounds.append(s);
    }
    QVERIFY(w.open({m_dir}, sounds));
    QTRY_COMPARE(w.library->visibleCount(), int(sounds.size()));
}

void MusicDisplayTest::cleanupTestCase()
{
    w.close();
}

void MusicDisplayTest::rowsShowLengthAndChips()
{
    struct Expect {
        const char *name, *length, *bpm, *key;
    };
    // A chip without a value is hidden; a sample not measured yet shows its length only.
    const Expect expected[] = {
        {"A Loop", "0:04", "120 BPM", "Am"}, {"B Chord", "0:02", "", "C"}, {"C Loop", "0:08", "90 BPM", "F#m"},
        {"D Hit", "0:00", "", ""},          {"E Pad", "0:03", "", ""},
    };
    for (const Expect &e : expected) {
        QQuickItem *r = nullptr;
        QTRY_VERIFY2((r = row(e.name)) != nullptr, e.name);
        QQuickItem *length = w.visibleItem("rowDuration", r);
        QVERIFY2(length, e.name);
        QCOMPARE(length->property("text").toString(), QString::fromLatin1(e.length));
        for (const auto &[chip, want] : {std::pair{"rowBpm", e.bpm}, std::pair{"rowKey", e.key}}) {
            QQuickItem *c = w.items(chip, r).value(0);
            QVERIFY2(c, chip);
            QCOMPARE(c->isVisible(), *want != 0);
            if (*want)
                QCOMPARE(c->property("text").toString(), QString::fromLatin1(want));
            // Shown chips lie inside the row, not past its right end.
            if (*want)
                QVERIFY2(c->mapToItem(r, QPointF(c->width(), 0)).x() <= r->width(), e.name);
        }
    }
}

void MusicDisplayTest::previewHeaderShowsChips()
{
    w.library->select(m_dir + "/C Loop.wav");
    QTRY_COMPARE(w.visibleItem("previewBpm") ? w.visibleItem("previewBpm")->property("text").toString() : QString(),
                 QStringLiteral("90 BPM"));
    QTRY_COMPARE(w.visibleItem("previewKey") ? w.visibleItem("previewKey")->property("text").toString() : QString(),
                 QStringLiteral("F#m"));
    // A one-shot with a key and no tempo.
    w.library->select(m_dir + "/B Chord.wav");
    QTRY_COMPARE(w.visibleItem("previewKey") ? w.visibleItem("previewKey")->property("text").toString() : QString(),
                 QStringLiteral("C"));
    QTRY_VERIFY(w.visibleItem("previewBpm") == nullptr);
    // Not measured: neither chip.
    w.library->select(m_dir + "/E Pad.wav");
    QTRY_VERIFY(w.visibleItem("previewKey") == nullptr && w.visibleItem("previewBpm") == nullptr);
    w.library->selectNone();
}

void MusicDisplayTest::sortMenuOrdersTheList_data()
{
    QTest::addColumn<QString>("order");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("names");
    // Values missing for the key come last, in name order.
    QTest::newRow("duration") << "duration" << "Sort: Duration"
                              << QStringList{"D Hit", "B Chord", "E Pad", "A Loop", "C Loop"};
    QTest::newRow("tempo") << "bpm" << "Sort: BPM" << QStringList{"C Loop", "A Loop", "B Chord", "D Hit", "E Pad"};
    QTest::newRow("key") << "key" << "Sort: Key" << QStringList{"B Chord", "C Loop", "A Loop", "D Hit", "E Pad"};
    QTest::newRow("date added, newest first")
        << "added" << "Sort: Date added" << QStringList{"B Chord", "E Pad", "A Loop", "C Loop", "D Hit"};
    QTest::newRow("name") << "name" << "Sort: Name" << QStringList{"A Loop", "B Chord", "C Loop", "D Hit", "E Pad"};
}

void MusicDisplayTest::sortMenuOrdersTheList()
{
    QFETCH(QString, order);
    QFETCH(QString, title);
    QFETCH(QStringList, names);
    chooseOrder(order);
    QTRY_COMPARE(visibleNames(), names);
    QQuickItem *button = w.visibleItem("sortButton");
    QVERIFY(button);
    QTRY_VERIFY(button->property("title").toString() == title.mid(6));
    // The rows follow: the first name's row lies above the second's.
    QQuickItem *list = w.visibleItem("soundList");
    QVERIFY(list);
    auto rowsInOrder = [&] {
        QStringList shown;
        for (int i = 0; i < list->property("count").toInt(); ++i) {
            QQuickItem *r = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, r), Q_ARG(int, i));
            shown.append(r ? r->property("name").toString() : QString());
        }
        return shown;
    };
    QTRY_COMPARE(rowsInOrder(), names);

}

void MusicDisplayTest::tabKeepsItsOrder()
{
    chooseOrder("bpm");
    QTRY_COMPARE(visibleNames().first(), QStringLiteral("C Loop"));
    // A new tab starts in name order; the first tab gets its tempo order back.
    w.clickOnce(w.visibleItem("newTabButton"));
    QTRY_COMPARE(w.library->sortOrder(), QStringLiteral("name"));
    QTRY_COMPARE(visibleNames().first(), QStringLiteral("A Loop"));
    chooseOrder("duration");
    QTRY_COMPARE(visibleNames().first(), QStringLiteral("D Hit"));
    w.clickOnce(tabTitle(QStringLiteral("Library")));
    QTRY_COMPARE(w.library->sortOrder(), QStringLiteral("bpm"));
    QTRY_COMPARE(visibleNames(), (QStringList{"C Loop", "A Loop", "B Chord", "D Hit", "E Pad"}));
    QCOMPARE(w.visibleItem("sortButton")->property("title").toString(), QStringLiteral("BPM"));
    w.clickOnce(tabTitle(QStringLiteral("Tab 2")));
    QTRY_COMPARE(w.library->sortOrder(), QStringLiteral("duration"));
    QTRY_COMPARE(visibleNames().first(), QStringLiteral("D Hit"));
}

QTEST_MAIN(MusicDisplayTest)
#include "tst_music_display.moc"
