// `cmake --install` as a user runs it, into throwaway folders: the bundles
// must land where hosts look, load from there, and the renderer must run.
// Then the Debian package, once installed, and the renderer's manual page that
// goes into it.

#include "PluginHost.h"
#include "testkit/Measure.h"
#include "testkit/SyntheticVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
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

/** Text as words separated by single spaces. */
juce::String words (const juce::String& text)
{
    auto tokens = juce::StringArray::fromTokens (text, " \t\r\n", "");
    tokens.removeEmptyStrings();
    return tokens.joinIntoString (" ");
}

TEST (Install, TheManualPageSaysEveryWordOfTheRenderersHelpInItsOrder)
{
    const auto help = runProgram ({ MELVAR_RENDER_PATH, "--help" }, 30000);
    ASSERT_EQ (help.exitCode, 0) << help.output;
    const auto page = juce::File (MELVAR_BUILD_DIR "/packaging/melvar-render.1");
    ASSERT_TRUE (page.existsAsFile()) << page.getFullPathName();

    // As man shows it: plain ASCII, lines long enough to wrap nothing.
    const auto shown = runProgram (
        { "env", "LC_ALL=C", "MANWIDTH=200", "man", "--warnings", "-l", "-P", "cat", page.getFullPathName() }, 30000);
    ASSERT_EQ (shown.exitCode, 0) << shown.output;
    EXPECT_FALSE (shown.output.contains ("warning")) << shown.output;
    const auto text = words (shown.output);
    EXPECT_TRUE (text.startsWith ("MELVAR-RENDER(1)")) << text.substring (0, 200);

    // Each usage line, each option with its whole text, the closing paragraph.
    juce::StringArray pieces;
    juce::String piece;
    bool paragraph = false;
    auto finish = [&]
    {
        if (words (piece).isNotEmpty())
            pieces.add (words (piece));
        piece = {};
    };
    for (const auto& line : juce::StringArray::fromLines (help.output))
    {
        const auto trimmed = line.trim();
        if (trimmed.isEmpty() || trimmed == "options:")
        {
            finish();
            paragraph = false;
        }
        else if (line.startsWith ("usage:") || trimmed.startsWith ("melvar-render"))
        {
            finish();
            piece = trimmed.fromFirstOccurrenceOf ("usage:", false, false);
            if (piece.isEmpty())
                piece = trimmed;
            finish();
        }
        else if (line.startsWith ("  -"))
        {
            finish();
            piece = trimmed;
        }
        else if (line.startsWith (" ") || paragraph)
            piece << " " << trimmed;
        else
        {
            finish();
            piece = trimmed;
            paragraph = true;
        }
    }
    finish();
    ASSERT_GT (pieces.size(), 20);

    int at = 0;
    for (const auto& p : pieces)
    {
        const int found = text.indexOf (at, p);
        EXPECT_GE (found, 0) << "the page lacks, or has out of order: \"" << p << "\"";
        if (found >= 0)
            at = found + p.length();
    }
}

/** The files the Debian package installed, as dpkg lists them; empty when
    the package is not installed. */
juce::StringArray packageFiles()
{
    const auto run = runProgram ({ "dpkg-query", "-L", "melvar" }, 30000);
    if (run.exitCode != 0)
        return {};
    return juce::StringArray::fromLines (run.output.trim());
}

TEST (Install, ThePackagePutsEachFormatWhereHostsAndDesktopsLookAndTheInstalledCopiesSing)
{
    const auto files = packageFiles();
    if (files.isEmpty())
        GTEST_SKIP() << "the melvar package is not installed";

    for (const auto* path :
         { "/usr/lib/lv2/Melvar.lv2/manifest.ttl", "/usr/lib/lv2/Melvar.lv2/dsp.ttl",
           "/usr/lib/lv2/Melvar.lv2/libMelvar.so", "/usr/lib/vst3/Melvar.vst3/Contents/x86_64-linux/Melvar.so",
           "/usr/bin/melvar", "/usr/bin/melvar-render", "/usr/share/applications/melvar.desktop",
           "/usr/share/icons/hicolor/scalable/apps/melvar.svg", "/usr/share/icons/hicolor/128x128/apps/melvar.png",
           "/usr/share/man/man1/melvar-render.1.gz", "/usr/share/man/man1/melvar.1.gz",
           "/usr/share/doc/melvar/copyright" })
    {
        EXPECT_TRUE (files.contains (path)) << path << " is not in the package";
        EXPECT_TRUE (juce::File (path).existsAsFile()) << path;
    }
    for (const auto& f : files)
        EXPECT_TRUE (f.startsWith ("/usr/") || f == "/usr" || f == "/.") << f << " is outside /usr";

    // The installed description is the one the build mended.
    EXPECT_EQ (installedBundle (Format::lv2).getChildFile ("dsp.ttl").loadFileAsString(),
               builtBundle (Format::lv2).getChildFile ("dsp.ttl").loadFileAsString());
    expectRendererRuns (juce::File ("/usr/bin"));

    // The installed VST3 and LV2 sing what the built VST3 sings (the wrappers
    // are tested against the processor itself by the Hosted tests).
    voice::Settings s;
    s.vibratoRateHz = 5.5f;
    s.vibratoDepthCents = 25.0f;
    const auto sung = voice::sing ({ { 0.05, 0.5, 60, 30 }, { 0.6, 0.45, 64, -25 } }, s, 1.2).samples;
    const std::vector<int> blocks { 512, 37, 1024, 1 };
    auto sing = [&] (Format format, const juce::File& bundle)
    {
        std::vector<std::vector<float>> audio { sung, sung };
        auto loaded = load (format, bundle, 48000.0, 1024);
        EXPECT_NE (loaded.instance, nullptr) << loaded.error;
        if (loaded.instance != nullptr)
            process (*loaded.instance, audio, blocks);
        return audio;
    };
    const auto reference = sing (Format::vst3, builtBundle (Format::vst3));
    EXPECT_GT (analysis::rms (reference[0]), 0.01);
    for (const auto format : { Format::vst3, Format::lv2 })
    {
        const auto installed = sing (format, installedBundle (format));
        float worst = 0.0f;
        for (size_t c = 0; c < 2; ++c)
            for (size_t n = 0; n < sung.size(); ++n)
                worst = std::max (worst, std::abs (installed[c][n] - reference[c][n]));
        EXPECT_LE (worst, 2.0e-5f) << "the installed " << formatName (format);
    }

    // A second LV2 bundle with the same URI beside the installed one is the
    // case the README warns of: the host would run one of the two unseen.
    const auto twin = load (Format::lv2, builtBundle (Format::lv2), 48000.0, 512);
    EXPECT_EQ (twin.instance, nullptr);
    EXPECT_TRUE (twin.error.contains ("two copies with one URI")) << twin.error;
}

} // namespace
