/*
 * Checks the HoxMessage catalogue: each predefined constant's module, code, severity and
 * solvability, and that each constant starts with empty event text, table id 0 and no solution
 * flag. A copy taken from a constant can be changed freely while the constant keeps its values.
 * The type must also be registered under its name by the store itself, before this program uses
 * it, and it must survive a round trip through QVariant. initTestCase runs before any data
 * function, so it records the name look-up before the typed data columns can register the type as
 * a side effect.
 */
#include "stores/hoxmessage.h"

#include "vqtest.h"

#include <QVariant>

class TestHoxMessage : public QObject
{
    Q_OBJECT

    // Whether the type was known by its name before anything in this program used it:
    // the first use of the type's id registers it on its own (as the catalogue table
    // does), so a look-up in a later test would pass without the store's registration.
    bool m_knownByNameAtStart = false;

private slots:
    void initTestCase() { m_knownByNameAtStart = QMetaType::fromName("HoxMessage").isValid(); }

    void catalogue_data()
    {
        QTest::addColumn<HoxMessage>("message");
        QTest::addColumn<int>("module");
        QTest::addColumn<uint>("code");
        QTest::addColumn<int>("severity");
        QTest::addColumn<bool>("solvable");
        // Keeps each case on one line: test name, the value, then the expected module, code,
        // severity and solvable flag. Module and severity are ints because the test compares them
        // through int().
        const auto row = [](const char *name, const HoxMessage &message, int module, uint code, int severity,
                            bool solvable) {
            QTest::newRow(name) << message << module << code << severity << solvable;
        };
        // Of the named constants in this table, only SyncConnectionLost,
        // Riduvovu_Player_HB_Timeout and SYS_Config_Error are expected to be unsolvable.
        row("Player_SpotLoadFailed", HoxMessage::Player_SpotLoadFailed, 0, 0, 0, true);
        row("Player_SwitchToScreenFailed", HoxMessage::Player_SwitchToScreenFailed, 0, 1, 0, true);
        row("Player_ComposerSpotMissing", HoxMessage::Player_ComposerSpotMissing, 0, 2, 0, true);
        row("Player_Powermate_NotFound", HoxMessage::Player_Powermate_NotFound, 0, 5, 0, true);
        row("Player_SyncConnectionLost", HoxMessage::Player_SyncConnectionLost, 0, 6, 10, false);
        row("Player_CookieAuthAddonNotFound", HoxMessage::Player_CookieAuthAddonNotFound, 0, 8, 10, true);
        row("Player_CookieAuthAddonError", HoxMessage::Player_CookieAuthAddonError, 0, 9, 10, true);
        row("Riduvovu_Player_HB_Timeout", HoxMessage::Riduvovu_Player_HB_Timeout, 1, 1, 10, false);
        row("IR_DownloadFailed", HoxMessage::IR_DownloadFailed, 2, 1, 0, true);
        row("IR_IncompatiblePlayerAPI", HoxMessage::IR_IncompatiblePlayerAPI, 2, 14, 0, true);
        row("EPaper_InitFailed", HoxMessage::EPaper_InitFailed, 5, 0, -1, true);
        row("EPaper_UpdateFailed", HoxMessage::EPaper_UpdateFailed, 5, 1, -1, true);
        row("EPaper_DisplayCheckFailed", HoxMessage::EPaper_DisplayCheckFailed, 5, 2, -1, true);
        row("SYS_CPU_Temp", HoxMessage::SYS_CPU_Temp, 6, 1, 20, true);
        row("SYS_MB_Temp", HoxMessage::SYS_MB_Temp, 6, 2, 20, true);
        row("SYS_GPU_Temp", HoxMessage::SYS_GPU_Temp, 6, 3, 20, true);
        row("SYS_HD_SMART", HoxMessage::SYS_HD_SMART, 6, 4, 20, true);
        row("SYS_HD_Free", HoxMessage::SYS_HD_Free, 6, 5, 20, true);
        row("SYS_HD_Temp", HoxMessage::SYS_HD_Temp, 6, 6, 20, true);
        row("SYS_Config_Error", HoxMessage::SYS_Config_Error, 6, 8, 0, false);
        row("HUB_App_LoadFailed", HoxMessage::HUB_App_LoadFailed, 8, 1, 0, true);
        row("HUB_Plugin_LoadFailed", HoxMessage::HUB_Plugin_LoadFailed, 8, 2, 0, true);
        // Solvability follows module and code only.
        row("unsolvable pair, other severity", HoxMessage(HoxMessage::ModuleSys, 8, HoxMessage::SeverityInfo), 6, 8,
            20, false);
        // Module 6 with code 7 has no named constant in this table, yet it is still solvable.
        // SeverityInfo reads back as 20.
        row("code without a constant", HoxMessage(HoxMessage::ModuleSys, 7, HoxMessage::SeverityInfo), 6, 7, 20, true);
        // A default-constructed message reads as module -1, code 0 and severity 20, and it is
        // solvable.
        row("default", HoxMessage(), -1, 0, 20, true);
    }

    void catalogue()
    {
        QFETCH(HoxMessage, message);
        QFETCH(int, module);
        QFETCH(uint, code);
        QFETCH(int, severity);
        QFETCH(bool, solvable);
        QCOMPARE(int(message.getModule()), module);
        QCOMPARE(message.getCode(), code);
        QCOMPARE(int(message.getSeverity()), severity);
        QCOMPARE(message.isSolvable(), solvable);
        // The event parameter must be an empty string that is not null, so both checks are needed.
        QVERIFY(!message.getEventParam().isNull());
        QVERIFY(message.getEventParam().isEmpty());
        QVERIFY(message.getEventValues().isEmpty());
        QCOMPARE(message.getTableId(), qint64(0));
        QVERIFY(!message.isSolution());
    }

    void copiesAreIndependent()
    {
        // Copies a static constant. All of the setters below must act on the copy only.
        HoxMessage copy = HoxMessage::SYS_Config_Error;
        copy.setSeverity(HoxMessage::SeverityWarning);
        copy.setEventParam(QStringLiteral("disk"));
        copy.setEventValues(QStringLiteral("90%"));
        copy.setTableId(42);
        copy.setIsSolution(true);
        // SeverityWarning reads back as 10.
        QCOMPARE(int(copy.getSeverity()), 10);
        QCOMPARE(copy.getEventParam(), QStringLiteral("disk"));
        QCOMPARE(copy.getEventValues(), QStringLiteral("90%"));
        QCOMPARE(copy.getTableId(), qint64(42));
        QVERIFY(copy.isSolution());
        // Marking the copy as a solution does not make it solvable. Solvability stays tied to
        // module 6 with code 8.
        QVERIFY(!copy.isSolvable());

        // The constant still has its catalogue values after the copy was changed, so constants are
        // not shared mutable state.
        QCOMPARE(int(HoxMessage::SYS_Config_Error.getSeverity()), 0);
        QVERIFY(HoxMessage::SYS_Config_Error.getEventParam().isEmpty());
        QCOMPARE(HoxMessage::SYS_Config_Error.getTableId(), qint64(0));
        QVERIFY(!HoxMessage::SYS_Config_Error.isSolution());
    }

    void travelsInAVariant()
    {
        // Relies on the value recorded before any use. Checking here with fromType would register
        // the type first and let the name look-up pass anyway.
        QVERIFY(m_knownByNameAtStart);
        QCOMPARE(QMetaType::fromName("HoxMessage"), QMetaType::fromType<HoxMessage>());
        HoxMessage message = HoxMessage::HUB_Plugin_LoadFailed;
        // The table id is set to a non-zero value so the round trip shows it travels along with
        // the module and code.
        message.setTableId(7);
        const QVariant variant = QVariant::fromValue(message);
        const HoxMessage back = variant.value<HoxMessage>();
        QCOMPARE(int(back.getModule()), 8);
        QCOMPARE(back.getCode(), 2u);
        QCOMPARE(back.getTableId(), qint64(7));
    }
};

VQ_TEST_MAIN(TestHoxMessage)
#include "tst_hoxmessage.moc"
