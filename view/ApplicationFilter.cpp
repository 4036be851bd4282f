/*
 * Keeps the native event filters installed on the Qt application in one list, and removes and
 * deletes them from a post routine as that application ends.
 */
#include "view/ApplicationFilter.h"

#include <QCoreApplication>
#include <utility>
#include <vector>

namespace bytefold {

namespace {
std::vector<std::pair<QAbstractNativeEventFilter*, void (*)()>>& Installed() {
    static std::vector<std::pair<QAbstractNativeEventFilter*, void (*)()>> installed;
    return installed;
}

void RemoveAll() {
    for (const auto& [filter, forget] : std::exchange(Installed(), {})) {
        if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(filter);
        delete filter;
        forget();
    }
}
}  // namespace

void InstallForApplication(QAbstractNativeEventFilter* filter, void (*forget)()) {
    QCoreApplication::instance()->installNativeEventFilter(filter);
    // RemoveAll leaves the list empty, so a later application's first filter registers the routine
    // again.
    if (Installed().empty()) qAddPostRoutine(RemoveAll);
    Installed().emplace_back(filter, forget);
}

}  // namespace bytefold
