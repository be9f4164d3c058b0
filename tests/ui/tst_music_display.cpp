// Measured traits in the real main window under xcb: rows show the length and the tempo and key
// chips, the preview header shows them for the selection, the sort menu orders the list by each
// key, and a workspace tab keeps its order.

#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <functional>

#include "library/LibraryDocument.h"
#include "library/SoundLibrary.h"
#include "platform/AppPaths.h"
#include "support/TestSupport.h"

Q_IMPORT_QML_PLUGIN(QuillfenPlugin)

namespace {
constexpr int kRate = 22050;

void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &out)
{
    if (item->objectName() == name)
        out.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, name, out);
}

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
    QQuickItem *root() const
    {
        QQuickItem *content = m_window->contentItem();
        return content->parentItem() ? content->parentItem() : content;
    }
    QList<QQuickItem *> items(const QString &name, QQuickItem *from = nullptr) const
    {
        QList<QQuickItem *> all;
        collect(from ? from : root(), name, all);
        return all;
    }
    QQuickItem *visibleItem(const QString &name, QQuickItem *from = nullptr) const
    {
        for (QQuickItem *i : items(name, from))
            if (i->isVisible())
                return i;
        return nullptr;
    }
    bool popupShown() const
    {
        std::function<bool(QQuickItem *)> any = [&](QQuickItem *i) {
            if (i->isVisible() && QByteArray(i->metaObject()->className()).contains("PopupItem"))
                return true;
            for (QQuickItem *c : i->childItems())
                if (any(c))
                    return true;
            return false;
        };
        return any(root());
    }
    void click(QQuickItem *target)
    {
        QVERIFY(target);
        const QPoint p = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseMove(m_window, p);
        QTest::mouseClick(m_window, Qt::LeftButton, {}, p, QGuiApplication::styleHints()->mouseDoubleClickInterval() + 1);
    }
    // Chooses an order through the sort button and its menu.
    void chooseOrder(const QString &order)
    {
        QTest::mouseMove(m_window, QPoint(2, m_window->height() - 2));
        QTRY_VERIFY_WITH_TIMEOUT(!popupShown(), 10000);
        click(visibleItem("sortButton"));
        QQuickItem *entry = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((entry = visibleItem("sortItem_" + order)) != nullptr, 10000);
        QTRY_VERIFY(entry->property("opacity").toDouble() == 1.0 && entry->isEnabled());
        click(entry);
        QTRY_COMPARE(m_library->sortOrder(), order);
        QTRY_VERIFY_WITH_TIMEOUT(!popupShown(), 10000);
    }
    // The title button of the tab with this title, once all chips have come to rest (they fade
    // in and slide on a spring when a tab is added; a chip just added is not yet in its place
    // and may lie over another).
    QQuickItem *tabTitle(const QString &title)
    {
        QQuickItem *chip = nullptr;
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    chip = nullptr;
                    for (QQuickItem *c : items("tabChip")) {
                        if (c->opacity() != 1.0)
                            return false;
                        if (c->property("title").toString() == title)
                            chip = c;
                    }
                    return chip != nullptr;
                }(),
                10000);
            auto places = [this] {
                QList<qreal> xs;
                for (QQuickItem *c : items("tabChip"))
                    xs << c->x();
                return xs;
            };
            QList<qreal> before;
            QTRY_VERIFY_WITH_TIMEOUT(std::exchange(before, places()) == places(), 10000);
        }();
        return chip ? visibleItem("tabTitleButton", chip) : nullptr;
    }
    QStringList visibleNames() const
    {
        QStringList out;
        for (const Sound &s : m_library->visible())
            out.append(s.name());
        return out;
    }
    // The shown row of the sample named name.
    QQuickItem *row(const QString &name) const
    {
        QQuickItem *list = visibleItem("soundList");
        for (int i = 0; list && i < list->property("count").toInt(); ++i) {
            QQuickItem *r = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, r), Q_ARG(int, i));
            if (r && r->property("name").toString() == name)
                return r;
        }
        return nullptr;
    }

    QString m_dir;
    SoundLibrary *m_library = nullptr;
    QQmlApplicationEngine *m_engine = nullptr;
    QQuickWindow *m_window = nullptr;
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
        f.loudness = SoundLoudness{-20, -10}; // complete: no feature pass re-measures them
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
    const QString docDir = AppPaths::applicationSupportDirectory() + "/Vexabin";
    QVERIFY(QDir().mkpath(docDir));
    const auto bytes = LibraryDocument::encode({m_dir.toUtf8()}, sounds);
    QVERIFY(bytes);
    QVERIFY(TestSupport::writeFile(docDir + "/library.json", *bytes));

    m_library = new SoundLibrary;
    SoundLibrary::setShared(m_library);
    QCOMPARE(m_library->soundCount(), int(sounds.size()));
    m_engine = new QQmlApplicationEngine;
    m_engine->load(QUrl(QStringLiteral("qrc:/Quillfen/Main.qml")));
    QVERIFY(!m_engine->rootObjects().isEmpty());
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    QTRY_COMPARE(m_library->visibleCount(), int(sounds.size()));
}

void MusicDisplayTest::cleanupTestCase()
{
    delete m_engine;
    Jobs::saveQueue()->waitForDone();
    QCoreApplication::processEvents();
    delete m_library;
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
        QQuickItem *length = visibleItem("rowDuration", r);
        QVERIFY2(length, e.name);
        QCOMPARE(length->property("text").toString(), QString::fromLatin1(e.length));
        for (const auto &[chip, want] : {std::pair{"rowBpm", e.bpm}, std::pair{"rowKey", e.key}}) {
            QQuickItem *c = items(chip, r).value(0);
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
    m_library->select(m_dir + "/C Loop.wav");
    QTRY_COMPARE(visibleItem("previewBpm") ? visibleItem("previewBpm")->property("text").toString() : QString(),
                 QStringLiteral("90 BPM"));
    QTRY_COMPARE(visibleItem("previewKey") ? visibleItem("previewKey")->property("text").toString() : QString(),
                 QStringLiteral("F#m"));
    // A one-shot with a key and no tempo.
    m_library->select(m_dir + "/B Chord.wav");
    QTRY_COMPARE(visibleItem("previewKey") ? visibleItem("previewKey")->property("text").toString() : QString(),
                 QStringLiteral("C"));
    QTRY_VERIFY(visibleItem("previewBpm") == nullptr);
    // Not measured: neither chip.
    m_library->select(m_dir + "/E Pad.wav");
    QTRY_VERIFY(visibleItem("previewKey") == nullptr && visibleItem("previewBpm") == nullptr);
    m_library->selectNone();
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
    QQuickItem *button = visibleItem("sortButton");
    QVERIFY(button);
    QTRY_VERIFY(button->property("title").toString() == title.mid(6));
    // The rows follow: the first name's row lies above the second's.
    QQuickItem *list = visibleItem("soundList");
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
    click(visibleItem("newTabButton"));
    QTRY_COMPARE(m_library->sortOrder(), QStringLiteral("name"));
    QTRY_COMPARE(visibleNames().first(), QStringLiteral("A Loop"));
    chooseOrder("duration");
    QTRY_COMPARE(visibleNames().first(), QStringLiteral("D Hit"));
    click(tabTitle(QStringLiteral("Library")));
    QTRY_COMPARE(m_library->sortOrder(), QStringLiteral("bpm"));
    QTRY_COMPARE(visibleNames(), (QStringList{"C Loop", "A Loop", "B Chord", "D Hit", "E Pad"}));
    QCOMPARE(visibleItem("sortButton")->property("title").toString(), QStringLiteral("BPM"));
    click(tabTitle(QStringLiteral("Tab 2")));
    QTRY_COMPARE(m_library->sortOrder(), QStringLiteral("duration"));
    QTRY_COMPARE(visibleNames().first(), QStringLiteral("D Hit"));
}

QTEST_MAIN(MusicDisplayTest)
#include "tst_music_display.moc"
