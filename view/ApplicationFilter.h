// ApplicationFilter: a native event filter that lives as long as the Qt application it watches.
#pragma once

#include <QAbstractNativeEventFilter>

namespace bytefold {

// Installs `filter` on the running application and takes it: removed and deleted with the
// application, while its event loop's parts still exist, after which `forget` runs (to clear the
// caller's pointer, so that a later application starts afresh).
void InstallForApplication(QAbstractNativeEventFilter* filter, void (*forget)());

}  // namespace bytefold
