// The pure reader and writer of the "vexaWorkflows" value.

#include <QtTest>

#include "appearance/WorkflowList.h"

// Pins down the stored form of a workflow list from both sides: a table of byte strings fixes what
// decodeWorkflows accepts, and a round trip shows that encodeWorkflows output reads back
// unchanged. Decoding is all or nothing, and an empty list is a different result from an
// unreadable one, so the table marks refusal with -1 and not with 0.
class TestWorkflowList : public QObject {
    Q_OBJECT
private slots:
    void decodes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("count"); // -1: unreadable
        const QByteArray ok = R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"Deep","character":"Bass-heavy"})";
        QTest::newRow("empty array") << QByteArray("[]") << 0;
        // Both items carry the same id, and both must survive: duplicates are neither merged nor
        // refused.
        QTest::newRow("two") << QByteArray("[" + ok + "," + ok + "]") << 2;
        QTest::newRow("lower-case id") << QByteArray(R"([{"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"","character":"Long"}])") << 1;
        QTest::newRow("empty bytes") << QByteArray() << -1;
        QTest::newRow("not JSON") << QByteArray("[{") << -1;
        QTest::newRow("trailing garbage") << QByteArray("[] x") << -1;
        QTest::newRow("an object") << ok << -1;
        QTest::newRow("one bad item spoils all") << QByteArray("[" + ok + R"(,{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"x","character":"Loud"}])") << -1;
        QTest::newRow("braced id") << QByteArray(R"([{"id":"{6F9619FF-8B86-D011-B42D-00C04FC964FF}","name":"x","character":"Long"}])") << -1;
        QTest::newRow("missing name") << QByteArray(R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","character":"Long"}])") << -1;
        QTest::newRow("number name") << QByteArray(R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":1,"character":"Long"}])") << -1;
    }
    void decodes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, count);
        const std::optional<QList<SoundWorkflow>> list = WorkflowList::decodeWorkflows(bytes);
        // For -1 the optional must be empty and the size check is skipped; for 0 it must hold a
        // list of no items.
        QCOMPARE(list.has_value(), count >= 0);
        if (list)
            QCOMPARE(list->size(), qsizetype(count));
    }

    void roundTripKeepsOrderAndValues()
    {
        // Quotes need escaping in JSON, the umlaut and tick need UTF-8, and the last name is a
        // null string.
        const QList<SoundWorkflow> in{SoundWorkflow(QStringLiteral("Filmisch \"Ä\" ✓"), SoundCharacter::Cinematic),
                                      SoundWorkflow(QStringLiteral("Air"), SoundCharacter::Bright),
                                      SoundWorkflow(QString(), SoundCharacter::Long)};
        const QByteArray bytes = WorkflowList::encodeWorkflows(in);
        QVERIFY(bytes.startsWith("[{\"") && !bytes.contains('\n')); // compact
        const std::optional<QList<SoundWorkflow>> out = WorkflowList::decodeWorkflows(bytes);
        QVERIFY(out);
        // Stops the test on a size mismatch, so at(i) below stays within both lists.
        QCOMPARE(out->size(), in.size());
        for (qsizetype i = 0; i < in.size(); ++i) {
            QCOMPARE(out->at(i).id, in.at(i).id);
            QCOMPARE(out->at(i).name, in.at(i).name);
            QCOMPARE(out->at(i).character, in.at(i).character);
        }
    }
};

QTEST_MAIN(TestWorkflowList)
#include "tst_workflow_list.moc"
