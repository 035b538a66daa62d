/*
 * Declares HoxMessage, a copyable value type naming a box notification by module, code and
 * severity, with event texts, a table id and a solution flag that callers set on their own copies.
 * Q_GADGET and Q_ENUM register the module and severity enums with Qt's meta-object system, and
 * Q_DECLARE_METATYPE lets a message travel in a QVariant. The catalogue constants are const, so a
 * changed severity or text is only ever held by a copy.
 */
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

// A box notification: which module reports which event (a code), how severe it is,
// with free texts, a table id and a solution flag. The known notifications are the
// static constants below.
class HoxMessage
{
    // Gives the class a static meta-object without deriving from QObject, which Q_ENUM needs.
    Q_GADGET

public:
    // The numbers have gaps (3, 4 and 7 are unused); ModuleNone is what a default-constructed
    // message holds.
    enum HoxModule {
        ModuleNone = -1,
        ModulePlayer = 0,
        ModuleRiduvovu = 1,
        ModuleIR = 2,
        ModuleEPaper = 5,
        ModuleSys = 6,
        ModuleHub = 8,
    };
    Q_ENUM(HoxModule)

    enum HoxSeverity {
        // Error, Warning and Info are spaced by ten, and None lies below all three.
        SeverityNone = -1,
        SeverityError = 0,
        SeverityWarning = 10,
        SeverityInfo = 20,
    };
    Q_ENUM(HoxSeverity)

    HoxMessage() = default;
    HoxMessage(HoxModule module, unsigned int code, HoxSeverity severity);
    HoxMessage(const HoxMessage &other) = default;
    HoxMessage &operator=(const HoxMessage &other) = default;
    ~HoxMessage() = default;

    HoxModule getModule() const { return module; }
    unsigned int getCode() const { return code; }
    HoxSeverity getSeverity() const { return severity; }
    // Severity is the only part of the module, code and severity triple that can change after
    // construction.
    void setSeverity(HoxSeverity value) { severity = value; }
    const QString &getEventParam() const { return eventParam; }
    void setEventParam(const QString &value) { eventParam = value; }
    const QString &getEventValues() const { return eventValues; }
    void setEventValues(const QString &value) { eventValues = value; }
    qint64 getTableId() const { return tableId; }
    void setTableId(qint64 value) { tableId = value; }
    bool isSolution() const { return solution; }
    void setIsSolution(bool value) { solution = value; }

    // False for the notifications that cannot be solved (same module and code as one of
    // them, whatever else the message holds).
    bool isSolvable() const;

    // Defined in the source file; other translation units must not read them during their own
    // static initialisation, before that file's definitions have run.
    static const HoxMessage Player_SpotLoadFailed;
    static const HoxMessage Player_SwitchToScreenFailed;
    static const HoxMessage Player_ComposerSpotMissing;
    static const HoxMessage Player_Powermate_NotFound;
    static const HoxMessage Player_SyncConnectionLost;
    static const HoxMessage Player_CookieAuthAddonNotFound;
    static const HoxMessage Player_CookieAuthAddonError;
    static const HoxMessage Riduvovu_Player_HB_Timeout;
    static const HoxMessage IR_DownloadFailed;
    static const HoxMessage IR_IncompatiblePlayerAPI;
    static const HoxMessage EPaper_InitFailed;
    static const HoxMessage EPaper_UpdateFailed;
    static const HoxMessage EPaper_DisplayCheckFailed;
    static const HoxMessage SYS_CPU_Temp;
    static const HoxMessage SYS_MB_Temp;
    static const HoxMessage SYS_GPU_Temp;
    static const HoxMessage SYS_HD_SMART;
    static const HoxMessage SYS_HD_Free;
    static const HoxMessage SYS_HD_Temp;
    static const HoxMessage SYS_Config_Error;
    static const HoxMessage HUB_App_LoadFailed;
    static const HoxMessage HUB_Plugin_LoadFailed;

private:
    // Module and code are what isSolvable compares.
    HoxModule module = ModuleNone;
    unsigned int code = 0;
    HoxSeverity severity = SeverityInfo;
    QString eventParam = QStringLiteral("");
    QString eventValues = QStringLiteral("");
    // Zero until a caller sets it.
    qint64 tableId = 0;
    bool solution = false;
};

Q_DECLARE_METATYPE(HoxMessage)
