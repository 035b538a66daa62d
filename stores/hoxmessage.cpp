/*
 * Defines the catalogue of known notifications as static constants, the list of the ones that
 * cannot be solved, and the meta-type registration. isSolvable compares a message's module and
 * code against that list and ignores everything else the message holds.
 */
#include "stores/hoxmessage.h"

#include <QList>

// The catalogue, constructed in this order at program start.
const HoxMessage HoxMessage::Player_SpotLoadFailed(ModulePlayer, 0, SeverityError);
const HoxMessage HoxMessage::Player_SwitchToScreenFailed(ModulePlayer, 1, SeverityError);
const HoxMessage HoxMessage::Player_ComposerSpotMissing(ModulePlayer, 2, SeverityError);
const HoxMessage HoxMessage::Player_Powermate_NotFound(ModulePlayer, 5, SeverityError);
const HoxMessage HoxMessage::Player_SyncConnectionLost(ModulePlayer, 6, SeverityWarning);
const HoxMessage HoxMessage::Player_CookieAuthAddonNotFound(ModulePlayer, 8, SeverityWarning);
const HoxMessage HoxMessage::Player_CookieAuthAddonError(ModulePlayer, 9, SeverityWarning);
// Codes are counted per module, so this code 1 is a different notification from the code 1 of
// ModuleIR or ModuleSys.
const HoxMessage HoxMessage::Riduvovu_Player_HB_Timeout(ModuleRiduvovu, 1, SeverityWarning);
const HoxMessage HoxMessage::IR_DownloadFailed(ModuleIR, 1, SeverityError);
const HoxMessage HoxMessage::IR_IncompatiblePlayerAPI(ModuleIR, 14, SeverityError);
// The e-paper entries carry SeverityNone rather than one of the graded levels.
const HoxMessage HoxMessage::EPaper_InitFailed(ModuleEPaper, 0, SeverityNone);
const HoxMessage HoxMessage::EPaper_UpdateFailed(ModuleEPaper, 1, SeverityNone);
const HoxMessage HoxMessage::EPaper_DisplayCheckFailed(ModuleEPaper, 2, SeverityNone);
const HoxMessage HoxMessage::SYS_CPU_Temp(ModuleSys, 1, SeverityInfo);
const HoxMessage HoxMessage::SYS_MB_Temp(ModuleSys, 2, SeverityInfo);
const HoxMessage HoxMessage::SYS_GPU_Temp(ModuleSys, 3, SeverityInfo);
const HoxMessage HoxMessage::SYS_HD_SMART(ModuleSys, 4, SeverityInfo);
const HoxMessage HoxMessage::SYS_HD_Free(ModuleSys, 5, SeverityInfo);
const HoxMessage HoxMessage::SYS_HD_Temp(ModuleSys, 6, SeverityInfo);
const HoxMessage HoxMessage::SYS_Config_Error(ModuleSys, 8, SeverityError);
const HoxMessage HoxMessage::HUB_App_LoadFailed(ModuleHub, 1, SeverityError);
const HoxMessage HoxMessage::HUB_Plugin_LoadFailed(ModuleHub, 2, SeverityError);

namespace {
// Built after the constants above (same translation unit, later definition).
const QList<HoxMessage> HOX_UNSOLVABLE = {
    HoxMessage::Player_SyncConnectionLost,
    HoxMessage::Riduvovu_Player_HB_Timeout,
    HoxMessage::SYS_Config_Error,
};

// Runs the registration during static initialisation so the name "HoxMessage" is known to the
// meta-type system; the int is kept only so the call runs.
[[maybe_unused]] const int hoxMessageTypeId = qRegisterMetaType<HoxMessage>("HoxMessage");
} // namespace

// The other fields keep their defaults: empty event texts, table id 0 and no solution flag.
HoxMessage::HoxMessage(HoxModule module, unsigned int code, HoxSeverity severity)
    : module(module)
    , code(code)
    , severity(severity)
{
}

// Scans the three-entry list; for example, a message with ModuleSys and code 8 but SeverityInfo
// still returns false, and ModuleSys with code 1 returns true.
bool HoxMessage::isSolvable() const
{
    for (const HoxMessage &unsolvable : HOX_UNSOLVABLE) {
        // Module and code together identify a notification, because the same code appears in
        // several modules.
        if (unsolvable.module == module && unsolvable.code == code)
            return false;
    }
    return true;
}
