/*
 * Checks Common's environment set-up and start-up. setupSystem runs in this process against a
 * snapshot of the variables in kVariables: initTestCase records them, each row unsets them all and
 * sets its own, and cleanup restores the snapshot after every test. initialize installs signal
 * handlers, so it runs in vqlogchild through QProcess and is judged from the lines the child
 * prints.
 */
#include "vqtest.h"

#include "config/pathbuilder.h"
#include "logging/common.h"

#include <QDir>
#include <QProcess>

#include <pwd.h>

namespace {

// Every variable that setupSystem reads or writes. Each setupSystem row starts with all of them
// unset.
const char *const kVariables[] = {"XAUTHORITY",      "HOME",          "SHELL",
                                  "DISPLAY",         "XDG_RUNTIME_DIR", "WAYLAND_DISPLAY",
                                  "QT_QPA_PLATFORM", "QT_SCREEN_SCALE_FACTORS", "VQ_FW_VERSION",
                                  "VQ_TOOL_VERSION", "QTDIR"};
// Marks a variable as absent, which is different from a variable set to an empty string.
const QString kUnset = QStringLiteral("<unset>");

using Env = QMap<QString, QString>;

QString current(const char *name)
{
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariable(name) : kUnset;
}

} // namespace

class TestCommon : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        for (const char *name : kVariables)
            m_saved.insert(QString::fromLatin1(name), current(name));
    }
    void cleanup()
    {
        // Unsets the variables that were absent and sets the rest back, so each test leaves the
        // environment as the runner had it.
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value() == kUnset)
                qunsetenv(it.key().toLatin1().constData());
            else
                qputenv(it.key().toLatin1().constData(), it.value().toLocal8Bit());
        }
    }

    // "$home" and "$shell" stand for the acting user's password entry.
    void setupSystem_data()
    {
        // "after" lists only the variables to check. $home and $shell in it are replaced from the
        // acting user's password entry.
        QTest::addColumn<bool>("root");
        QTest::addColumn<Env>("before");
        QTest::addColumn<Env>("after");
        const QString currentFw = QString::fromStdString(PathBuilder::pathToFrameworkVersion("current"));
        const Env allUnset;
        // root selects uid 0, and otherwise 65534. In the all-empty rows XAUTHORITY, HOME and
        // SHELL stay empty, while DISPLAY, XDG_RUNTIME_DIR, the versions and QTDIR still get
        // defaults, so only some variables treat empty as unset.
        for (bool root : {true, false}) {
            const QString uid = root ? QStringLiteral("0") : QStringLiteral("65534");
            const char *who = root ? "root" : "user";
            QTest::addRow("%s, nothing set", who)
                << root << allUnset
                << Env{{"XAUTHORITY", "$home/.Xauthority"}, {"HOME", "$home"}, {"SHELL", "$shell"},
                       {"DISPLAY", ":0"}, {"XDG_RUNTIME_DIR", "/run/user/" + uid},
                       {"QT_QPA_PLATFORM", kUnset}, {"VQ_FW_VERSION", "current"},
                       {"VQ_TOOL_VERSION", "current"}, {"QTDIR", currentFw}};
            const Env given{{"XAUTHORITY", "/x/auth"}, {"HOME", "/h"}, {"SHELL", "/bin/zsh"},
                            {"DISPLAY", ":5"}, {"XDG_RUNTIME_DIR", "/x"}, {"VQ_FW_VERSION", "5.1"},
                            {"VQ_TOOL_VERSION", "2.0"}, {"QTDIR", "/q"}};
            QTest::addRow("%s, all set", who) << root << given << given;
            QTest::addRow("%s, all empty", who)
                << root
                << Env{{"XAUTHORITY", ""}, {"HOME", ""}, {"SHELL", ""}, {"DISPLAY", ""},
                       {"XDG_RUNTIME_DIR", ""}, {"VQ_FW_VERSION", ""}, {"VQ_TOOL_VERSION", ""}, {"QTDIR", ""}}
                << Env{{"XAUTHORITY", ""}, {"HOME", ""}, {"SHELL", ""}, {"DISPLAY", ":0"},
                       {"XDG_RUNTIME_DIR", "/run/user/" + uid}, {"VQ_FW_VERSION", "current"},
                       {"VQ_TOOL_VERSION", "current"}, {"QTDIR", currentFw}};
        }
        // QTDIR follows VQ_FW_VERSION: with 5.1 it becomes the frameworks root plus /5.1.
        QTest::newRow("framework version picks QTDIR")
            << false << Env{{"VQ_FW_VERSION", "5.1"}}
            << Env{{"QTDIR", QString::fromStdString(PathBuilder::getFrameworksRoot()) + "/5.1"}};
        // A non-empty WAYLAND_DISPLAY sets QT_QPA_PLATFORM to wayland unless a platform is already
        // set, and it removes QT_SCREEN_SCALE_FACTORS. An empty WAYLAND_DISPLAY changes neither.
        QTest::newRow("wayland")
            << false << Env{{"WAYLAND_DISPLAY", "wayland-0"}, {"QT_SCREEN_SCALE_FACTORS", "2"}}
            << Env{{"QT_QPA_PLATFORM", "wayland"}, {"QT_SCREEN_SCALE_FACTORS", kUnset}};
        QTest::newRow("wayland keeps platform")
            << false << Env{{"WAYLAND_DISPLAY", "wayland-0"}, {"QT_QPA_PLATFORM", "xcb"}}
            << Env{{"QT_QPA_PLATFORM", "xcb"}, {"QT_SCREEN_SCALE_FACTORS", kUnset}};
        QTest::newRow("empty wayland display")
            << false << Env{{"WAYLAND_DISPLAY", ""}, {"QT_SCREEN_SCALE_FACTORS", "2"}}
            << Env{{"QT_QPA_PLATFORM", kUnset}, {"QT_SCREEN_SCALE_FACTORS", "2"}};
    }
    void setupSystem()
    {
        QFETCH(bool, root);
        QFETCH(Env, before);
        QFETCH(Env, after);
        // The expected home and shell come from uid 1000 in root rows and from 65534 otherwise; a
        // host without that entry skips the row.
        const uid_t acting = root ? 1000 : 65534;
        const struct passwd *entry = ::getpwuid(acting);
        if (!entry)
            QSKIP("no password entry for the acting user on this host");
        const QString home = QString::fromLocal8Bit(entry->pw_dir);
        const QString shell = QString::fromLocal8Bit(entry->pw_shell);

        for (const char *name : kVariables)
            qunsetenv(name);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            qputenv(it.key().toLatin1().constData(), it.value().toLocal8Bit());

        // Only the uid passed here decides the root case; the test process is not switched.
        Common::setupSystem(root ? 0u : 65534u);

        for (auto it = after.cbegin(); it != after.cend(); ++it) {
            QString expected = it.value();
            expected.replace(QLatin1String("$home"), home).replace(QLatin1String("$shell"), shell);
            QCOMPARE(current(it.key().toLatin1().constData()), expected);
        }
    }

    void prefixedToolname()
    {
        QCOMPARE(Common::prefixedToolname(QStringLiteral("Player")), QStringLiteral("vqPlayer"));
    }

    // The whole start-up runs in a child: it installs signal handlers.
    void initializeInChild()
    {
        // Qt adds only directories that exist.
        QVERIFY(QDir().mkpath(vqtest::TempRoots::instance()->root() + QStringLiteral("/relative/qt/plugins")));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // QTDIR is relative and the working directory is the temp root. The LIBPATH check expects
        // the plugins directory resolved against that directory, while QTDIR itself is left as
        // given.
        env.insert(QStringLiteral("QTDIR"), QStringLiteral("relative/qt"));
        // DISPLAY is removed so the child shows its default, :0.
        env.remove(QStringLiteral("DISPLAY"));
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(vqtest::TempRoots::instance()->root());
        child.start(QStringLiteral(VQ_LOG_CHILD), {QStringLiteral("common")});
        // The 20 s limit makes a hung start-up fail the test instead of blocking it.
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'));
        QVERIFY2(lines.contains(QStringLiteral("LIBPATH ") + vqtest::TempRoots::instance()->root()
                                + QStringLiteral("/relative/qt/plugins")),
                 qPrintable(lines.join('\n')));
        QVERIFY(lines.contains(QStringLiteral("QTDIR relative/qt")));
        QVERIFY(lines.contains(QStringLiteral("DISPLAY :0")));
        QVERIFY(lines.contains(QStringLiteral("CONFIG ok")));
        QVERIFY(lines.contains(QStringLiteral("SHUTDOWNHELPER ok")));
    }

private:
    Env m_saved;
};

VQ_TEST_MAIN(TestCommon)
#include "tst_common.moc"
