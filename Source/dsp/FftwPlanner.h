#pragma once

#include <mutex>

namespace mv
{

/** FFTW's planner keeps global state: only one thread may plan, destroy
    plans or touch wisdom at a time, whichever detector it is for. */
std::mutex& plannerMutex();

} // namespace mv
