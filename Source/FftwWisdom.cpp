/*
 * Carries FFTW's wisdom from one process to the next through a small text file. Two functions are
 * handed to the planner: one imports the file and remembers FFTW's resulting state in `known`, the
 * other compares the current state with it and rewrites the file when they differ. The planner
 * lock guards that shared state.
 */
#include "FftwWisdom.h"

#include "dsp/FftwPlanner.h"

#include <fftw3.h>

#include <memory>

namespace mv::fftwWisdom
{

namespace
{
constexpr juce::int64 largestFile = 1 << 20; // wisdom for every length used is about 20 kB

// What was read or last written, to tell whether planning added anything.
bool loaded = false;
juce::String known;

juce::String exportLocked()
{
    // FFTW allocates this string and leaves freeing it to the caller, hence std::free; a null
    // result becomes an empty string.
    std::unique_ptr<char, decltype (&std::free)> text (fftwf_export_wisdom_to_string(), &std::free);
    return text != nullptr ? juce::String (text.get()) : juce::String();
}
} // namespace

juce::File location()
{
    const auto cache = juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {});
    // An unset or relative XDG_CACHE_HOME falls back to ~/.cache.
    const auto base = juce::File::isAbsolutePath (cache)
                          ? juce::File (cache)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".cache");
    return base.getChildFile ("melvar").getChildFile ("fftwf-wisdom");
}

juce::String header()
{
    using S = juce::SystemStats;
    juce::String units;
    for (auto [has, name] : { std::pair { S::hasSSE2(), "sse2" },
                              { S::hasAVX(), "avx" },
                              { S::hasAVX2(), "avx2" },
                              { S::hasFMA3(), "fma" },
                              { S::hasAVX512F(), "avx512f" },
                              { S::hasNeon(), "neon" } })
        if (has)
            units << " " << name;
    return "melvar fftw wisdom 1; " + juce::String (fftwf_version) + "; " + S::getCpuVendor() + " " + S::getCpuModel() +
           ";" + units;
}

bool importFileLocked (const juce::File& file)
{
    if (! file.existsAsFile() || file.getSize() > largestFile)
        return false;

    const auto text = file.loadFileAsString();
    const int lineEnd = text.indexOfChar ('\n');
    if (lineEnd < 0 || text.substring (0, lineEnd).trimEnd() != header())
        return false;

    // FFTW reads the whole text before it keeps any of it.
    return fftwf_import_wisdom_from_string (text.substring (lineEnd + 1).toRawUTF8()) != 0;
}

void loadOnceLocked()
{
    if (loaded)
        return;
    // Set before the attempt, so a missing or rejected file is not tried again; `known` then stays
    // empty and any wisdom counts as new.
    loaded = true;
    if (importFileLocked (location()))
        known = exportLocked();
}

void saveIfGrown()
{
    // The caller must not hold the planner lock, since std::mutex is not recursive. The inner
    // block releases it before the slow disk work.
    juce::String wisdom;
    {
        const std::lock_guard<std::mutex> lock (plannerMutex());
        wisdom = exportLocked();
        if (wisdom.isEmpty() || wisdom == known)
            return;
        known = wisdom;
    }

    const auto file = location();
    if (! file.getParentDirectory().createDirectory())
        return;
    juce::TemporaryFile temporary (file);
    if (temporary.getFile().replaceWithText (header() + "\n" + wisdom, false, false, "\n"))
        temporary.overwriteTargetFileWithTemporary();
}

void keepBetweenProcesses()
{
    static const bool kept = []
    {
        setWisdomKeeper ({ &loadOnceLocked, &saveIfGrown });
        return true;
    }();
    (void) kept;
}

} // namespace mv::fftwWisdom
