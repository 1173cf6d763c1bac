#pragma once

#include <mutex>

namespace mv
{

/** FFTW's planner keeps global state: only one thread may plan, destroy
    plans or touch wisdom at a time, whichever detector it is for. */
std::mutex& plannerMutex();

/** Where FFTW's wisdom is kept between processes. The detectors read it
    before their first plan and offer what their planning added once they are
    prepared. With no keeper every process plans from FFTW's estimate alone,
    which chooses the same plans, only more slowly. */
struct WisdomKeeper
{
    void (*loadOnceLocked)() = nullptr; // called with plannerMutex() held
    void (*saveIfGrown)() = nullptr;    // takes plannerMutex() itself
};

/** Sets the process's keeper; any thread, before or between preparations. */
void setWisdomKeeper (WisdomKeeper keeper) noexcept;

/** The process's keeper; its functions may be null. */
WisdomKeeper wisdomKeeper() noexcept;

} // namespace mv
