// The model generator refuses tables it cannot turn into sound classes.

#include <QProcess>
#include <QTemporaryDir>

#include "vqtest.h"

namespace {

// Each entry is one malformed table: name becomes the QTest data tag and the key into outcome,
// table is written verbatim to a file, and error is a substring the parser's message must contain.
struct BadTable
{
    const char *name;
    const char *table;
    const char *error;
};

// The array index fixes each file name, so the first entry is written as bad0.tbl;
// generatorStopsOnError runs the generator on that file and expects its "unknown type" error, so
// that entry must stay first.
const BadTable tables[] = {
    {"unknown type", "model PlA\n    a   QStrin\n", "unknown type"},
    {"blank in type", "model PlA\n    a   QMap<QString, QString>\n", "unknown type"},
    {"unknown class", "model PlA\n    a   PlB\n", "unknown class PlB"},
    {"duplicate key", "model PlA\n    a QString\n    a qint32\n", "given twice"},
    {"duplicate class", "enum PlA\n    X\nmodel PlA\n", "given twice"},
    {"unknown option", "model PlA\n    a QString optional\n", "unknown option"},
    {"keepflags on a list", "model PlA\n    a QList<QString> keepflags\n", "unknown option"},
    {"row outside block", "    a QString\n", "outside"},
    {"class without prefix", "model Thing\n", "start with \"Pl\""},
    {"enum word twice", "enum PlE\n    Red\n    RED\n", "given twice"},
    {"enum without words", "enum PlE\n", "has no words"},
    {"enum row of unknown words", "enum PlE\n    ?3\n", "one word"},
    {"enum word in small letters", "enum PlE\n    red\n", "begins with a capital"},
    {"enum word with a blank", "enum PlE\n    Dark Green\n", "one word"},
    {"enum word with an underscore", "enum PlE\n    Dark_Green\n", "one word"},
    {"object with rows", "object PlO\n    a QString\n", "has no rows"},
    {"shared stem", "model PlA\n    ab QString\n    x QString stem=Ab\n", "share the stem"},
};

// Checks every table with the generator's own parser in one Python process
// (starting Python once per table is slow on a busy machine).
const char *checker = R"(
import sys
sys.path.insert(0, sys.argv[1])
import pltables
for path in sys.argv[2:]:
    try:
        pltables.parse_files([path])
        print(path + '\tok')
    except pltables.TableError as error:
        print(path + '\t' + str(error).replace('\n', ' '))
)";

} // namespace

class TestPlModelGen : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void badTables_data();
    void badTables();
    void generatorStopsOnError();
    void listsClassesInOrder();

private:
    // Shared by every test function; it holds the badN.tbl files from initTestCase and the files
    // written by later tests, and QTemporaryDir removes it with the test object.
    QTemporaryDir dir;
    // Filled once in initTestCase; the message is either "ok" or the TableError text with newlines
    // turned to blanks, so each file gives exactly one output line.
    QMap<QString, QString> outcome; // table name -> parser message
};

// Writes each table to its own file and passes all paths to a single Python run, whose first
// argument is the generator's directory so the script imports pltables from beside it.
void TestPlModelGen::initTestCase()
{
    QVERIFY(dir.isValid());
    QStringList args{"-c", checker, QFileInfo(PL_GENERATOR).absolutePath()};
    QMap<QString, QString> nameOfPath;
    int index = 0;
    for (const BadTable &bad : tables) {
        const QString path = dir.filePath(QStringLiteral("bad%1.tbl").arg(index++));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bad.table);
        file.close();
        args << path;
        nameOfPath.insert(path, bad.name);
    }
    QProcess check;
    check.start(PL_PYTHON, args);
    QVERIFY(check.waitForFinished(60000));
    // The script catches TableError for each file, so a bad table still exits with 0; a nonzero
    // code means the script itself failed.
    QCOMPARE(check.exitCode(), 0);
    for (const QByteArray &line : check.readAllStandardOutput().split('\n')) {
        const int tab = line.indexOf('\t');
        // Requiring tab > 0 skips the empty piece after the final newline and any line that does
        // not start with a path.
        if (tab > 0)
            outcome.insert(nameOfPath.value(QString::fromUtf8(line.left(tab))), QString::fromUtf8(line.mid(tab + 1)));
    }
}

// The row tag is the table name, which badTables reads back through currentDataTag to find its
// message in outcome.
void TestPlModelGen::badTables_data()
{
    QTest::addColumn<QString>("error");
    for (const BadTable &bad : tables)
        QTest::newRow(bad.name) << QString::fromUtf8(bad.error);
}

void TestPlModelGen::badTables()
{
    QFETCH(QString, error);
    // A table with no output line yields an empty message, which then fails the contains check.
    const QString message = outcome.value(QString::fromUtf8(QTest::currentDataTag()));
    QVERIFY2(message.contains(error), qPrintable(message));
    QVERIFY2(message.contains(".tbl:"), qPrintable(message)); // names file and line
}

// Runs the whole generator on the unknown-type table and requires exit code 1, the error on stderr
// and no output directory, so a failed parse writes nothing.
void TestPlModelGen::generatorStopsOnError()
{
    QProcess gen;
    gen.start(PL_PYTHON, {PL_GENERATOR, "--out", dir.filePath("out"), dir.filePath("bad0.tbl")});
    QVERIFY(gen.waitForFinished(60000));
    QCOMPARE(gen.exitCode(), 1);
    QVERIFY(QString::fromUtf8(gen.readAllStandardError()).contains("unknown type"));
    QVERIFY(!QDir(dir.filePath("out")).exists());
}

// The table mixes a full-line comment, a trailing comment, a blank line and a field typed PlA
// before enum PlA is declared; --list must print the classes in table order.
void TestPlModelGen::listsClassesInOrder()
{
    QFile file(dir.filePath("ok.tbl"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("# comment\nmodel PlB  # trailing\n    a  PlA   required\n\nenum PlA\n    One\n");
    file.close();

    QProcess gen;
    gen.start(PL_PYTHON, {PL_GENERATOR, "--list", file.fileName()});
    QVERIFY(gen.waitForFinished(60000));
    QCOMPARE(gen.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(gen.readAllStandardOutput()), QString("PlB\nPlA\n"));
}

VQ_TEST_MAIN(TestPlModelGen)
#include "tst_plmodelgen.moc"
