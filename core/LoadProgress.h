// LoadProgress: how far a file load has got, told to whoever shows it, and the user's word to stop.
#pragma once

#include "core/Position.h"

namespace bytefold {

class LoadProgress {
public:
    virtual ~LoadProgress() = default;
    // Between blocks of a load: `done` of `total` bytes read (total < 0: not known, as in a paste). False stops the load, which then
    // raises EAbort. Called often (every few MiB): an answer must cost next to nothing.
    virtual bool Advance(Pos done, Pos total) = 0;
};

// Where the loads of this thread report, while a scope has set it; null: nobody hears.
LoadProgress* CurrentLoadProgress();

class LoadProgressScope {
public:
    explicit LoadProgressScope(LoadProgress* progress);
    ~LoadProgressScope();
    LoadProgressScope(const LoadProgressScope&) = delete;
    LoadProgressScope& operator=(const LoadProgressScope&) = delete;

private:
    LoadProgress* previous_;
};

}  // namespace bytefold
