/*
 * Keeps one pointer per thread; scopes save and restore it, so nested ones must end in reverse
 * order.
 */
#include "core/LoadProgress.h"

namespace bytefold {
namespace {
thread_local LoadProgress* current = nullptr;
}  // namespace

LoadProgress* CurrentLoadProgress() { return current; }

LoadProgressScope::LoadProgressScope(LoadProgress* progress) : previous_(current) { current = progress; }

LoadProgressScope::~LoadProgressScope() { current = previous_; }

}  // namespace bytefold
