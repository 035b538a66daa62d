/*
 * Base-class constructor and a default initialize that ignores its settings; back-ends needing
 * settings override it.
 */
#include "pluginipc/ipcbackend.h"

namespace vq {
namespace pluginIpc {

IpcBackend::IpcBackend(QObject *parent)
    : QObject(parent)
{
}

IpcBackend::~IpcBackend() = default;

void IpcBackend::initialize(const QVariantMap &settings)
{
    Q_UNUSED(settings);
}

} // namespace pluginIpc
} // namespace vq
