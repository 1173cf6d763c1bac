// `cmake --install` as a user runs it, into throwaway folders: the bundles
// must land where hosts look, load from there, and the renderer must run.

#include "PluginHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace
{

using namespace hosting;

/** A fresh, empty home folder for the life of the object. */
class ScopedHome
{
public:
    ScopedHome()
        : previous (std::getenv ("HOME"))
    {
        folder.createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedHome()
    {
        setenv ("HOME", previous.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    juce::File get() const { return folder; }

private:
    juce::String previous;
    juce::File folder { juce::File::createTempFile ("melvar-install-home") };
};

void expectInstalledBundles (const juce::File& lv2Folder, const juce::File& vst3Folder)
{
    const auto lv2Bundle = lv2Folder.getChildFile ("Melvar.lv2");
    for (const auto* name : { "manifest.ttl", "dsp.ttl", "ui.ttl", "libMelvar.so" })
        EXPECT_TRUE (lv2Bundle.getChildFile (name).existsAsFile()) << lv2Bundle.getChildFile (name).getFullPathName();

    // The copy is the built bundle, with the description as the build mended it.
    EXPECT_EQ (lv2Bundle.getChildFile ("dsp.ttl").loadFileAsString(),
               builtBundle (Format::lv2).getChildFile ("dsp.ttl").loadFileAsString());

    const auto vst3Binary = vst3Folder.getChildFile ("Melvar.vst3/Contents/x86_64-linux/Melvar.so");
    EXPECT_TRUE (vst3Binary.existsAsFile()) << vst3Binary.getFullPathName();
}

void expectRendererRuns (const juce::File& bin)
{
    const auto renderer = bin.getChildFile ("melvar-render");
    ASSERT_TRUE (renderer.existsAsFile()) << renderer.getFullPathName();
    EXPECT_EQ (access (renderer.getFullPathName().toRawUTF8(), X_OK), 0) << "not executable";

    const auto run = runProgram ({ renderer.getFullPathName(), "--list-presets" }, 30000);
    EXPECT_EQ (run.exitCode, 0) << run.output;
}

ProgramRun install (const juce::File& prefix)
{
    return runProgram ({ MELVAR_CMAKE, "--install", MELVAR_BUILD_DIR, "--prefix", prefix.getFullPathName() }, 120000);
}

TEST (Install, ForTheUserPutsThePlugInsWhereHostsLookAndTheRendererInLocalBin)
{
    ScopedHome home;
    const auto run = install (home.get().getChildFile (".local"));
    ASSERT_EQ (run.exitCode, 0) << run.output;

    expectInstalledBundles (home.get().getChildFile (".lv2"), home.get().getChildFile (".vst3"));
    expectRendererRuns (home.get().getChildFile (".local/bin"));

    // A host scanning its usual folders finds Melvar there.
    juce::LV2PluginFormat lv2;
    EXPECT_TRUE (lv2.searchPathsForPlugins (lv2.getDefaultLocationsToSearch(), false, false)
                     .contains ("https://melvar.audio/plugins/melvar"));

    juce::VST3PluginFormat vst3;
    const auto vst3Found = vst3.searchPathsForPlugins (vst3.getDefaultLocationsToSearch(), true, false);
    EXPECT_TRUE (vst3Found.contains (home.get().getChildFile (".vst3/Melvar.vst3").getFullPathName()))
        << vst3Found.joinIntoString (", ");
}

TEST (Install, UnderAPrefixPutsEverythingInItsLibAndBin)
{
    ScopedHome home;
    const auto prefix = home.get().getChildFile ("usr");
    const auto run = install (prefix);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    expectInstalledBundles (prefix.getChildFile ("lib/lv2"), prefix.getChildFile ("lib/vst3"));
    expectRendererRuns (prefix.getChildFile ("bin"));
    EXPECT_FALSE (home.get().getChildFile (".lv2").exists()) << "a prefix install touched the user's folders";
    EXPECT_FALSE (home.get().getChildFile (".vst3").exists()) << "a prefix install touched the user's folders";

    // The installed bundles load and are Melvar.
    for (const auto& [format, bundle] : { std::pair { Format::vst3, prefix.getChildFile ("lib/vst3/Melvar.vst3") },
                                          { Format::lv2, prefix.getChildFile ("lib/lv2/Melvar.lv2") } })
    {
        auto loaded = load (format, bundle, 48000.0, 512);
        ASSERT_NE (loaded.instance, nullptr) << loaded.error;
        EXPECT_EQ (loaded.instance->getName(), "Melvar") << formatName (format);
    }
}

} // namespace
