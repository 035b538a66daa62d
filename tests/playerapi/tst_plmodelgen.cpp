// The model generator refuses tables it cannot turn into sound classes.

#include <QProcess>
#include <QTemporaryDir>

#include "vqtest.h"

class TestPlModelGen : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void badTables_data();
    void badTables();
    void listsClassesInOrder();
};

void TestPlModelGen::badTables_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("error");

    QTest::newRow("unknown type") << "model PlA\n    a   QStrin\n" << "unknown type";
    QTest::newRow("blank in type") << "model PlA\n    a   QMap<QString, QString>\n" << "unknown type";
    QTest::newRow("unknown class") << "model PlA\n    a   PlB\n" << "unknown class PlB";
    QTest::newRow("duplicate key") << "model PlA\n    a QString\n    a qint32\n" << "given twice";
    QTest::newRow("duplicate class") << "enum PlA\n    X\nmodel PlA\n" << "given twice";
    QTest::newRow("unknown option") << "model PlA\n    a QString optional\n" << "unknown option";
    QTest::newRow("keepflags on a list") << "model PlA\n    a QList<QString> keepflags\n" << "unknown option";
    QTest::newRow("row outside block") << "    a QString\n" << "outside";
    QTest::newRow("class without prefix") << "model Thing\n" << "start with \"Pl\"";
    QTest::newRow("enum word twice") << "enum PlE\n    Red\n    RED\n" << "given twice";
    QTest::newRow("enum without words") << "enum PlE\n" << "has no words";
    QTest::newRow("shared stem") << "model PlA\n    ab QString\n    x QString stem=Ab\n" << "share the stem";
}

void TestPlModelGen::badTables()
{
    QFETCH(QString, table);
    QFETCH(QString, error);

    QTemporaryDir dir;
    QFile file(dir.filePath("bad.tbl"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(table.toUtf8());
    file.close();

    QProcess gen;
    gen.start(PL_PYTHON, {PL_GENERATOR, "--out", dir.filePath("out"), file.fileName()});
    QVERIFY(gen.waitForFinished(30000));
    QCOMPARE(gen.exitCode(), 1);
    const QString stderrText = QString::fromUtf8(gen.readAllStandardError());
    QVERIFY2(stderrText.contains(error), qPrintable(stderrText));
    QVERIFY2(stderrText.contains("bad.tbl:"), qPrintable(stderrText));
    QVERIFY(!QDir(dir.filePath("out")).exists());
}

void TestPlModelGen::listsClassesInOrder()
{
    QTemporaryDir dir;
    QFile file(dir.filePath("ok.tbl"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("# comment\nmodel PlB  # trailing\n    a  PlA   required\n\nenum PlA\n    One\n");
    file.close();

    QProcess gen;
    gen.start(PL_PYTHON, {PL_GENERATOR, "--list", file.fileName()});
    QVERIFY(gen.waitForFinished(30000));
    QCOMPARE(gen.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(gen.readAllStandardOutput()), QString("PlB\nPlA\n"));
}

VQ_TEST_MAIN(TestPlModelGen)
#include "tst_plmodelgen.moc"
