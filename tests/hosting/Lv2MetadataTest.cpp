// The LV2 bundle's description, read as an LV2 host reads it: Debian's sordi
// turns the Turtle files into plain triples, and sord_validate checks them
// against the LV2 schemas.

#include "PluginHost.h"

#include <gtest/gtest.h>

#include <iostream>
#include <set>

namespace
{

using namespace hosting;

// Limit for each external tool run in these tests, in milliseconds.
constexpr int toolTimeoutMs = 30000;

// Already in angle brackets, because it is compared as it stands with the fields of a Triple.
const juce::String rdfType = "<http://www.w3.org/1999/02/22-rdf-syntax-ns#type>";
// Without angle brackets, since lv2Term puts them around the whole address.
const juce::String lv2 = "http://lv2plug.in/ns/lv2core#";

juce::String lv2Term (const char* name)
{
    return "<" + lv2 + name + ">";
}

// The fields keep the N-Triples spelling: addresses with their angle brackets, literals with their
// quotes. Whatever they are compared with must carry the same marks.
struct Triple
{
    juce::String subject, predicate, object;
};

/** The triples of one Turtle file, as N-Triples written by sordi. */
std::vector<Triple> readTurtle (const juce::File& ttl)
{
    const auto run = runProgram ({ MELVAR_SORDI, juce::URL (ttl).toString (false) }, toolTimeoutMs);
    // A failed run is recorded but does not stop the function, as gtest's ASSERT macros cannot be
    // used where a value is returned. The caller then gets whatever triples the output still held.
    EXPECT_EQ (run.exitCode, 0) << "sordi could not read " << ttl.getFullPathName() << ":\n" << run.output;

    std::vector<Triple> triples;
    for (auto line : juce::StringArray::fromLines (run.output))
    {
        line = line.trim();
        // Skips blank lines and any message mixed into the output; a triple ends in a space and a
        // full stop.
        if (! line.endsWith (" ."))
            continue;
        line = line.dropLastCharacters (2);
        // Only the first two spaces separate fields. Subject and predicate cannot contain one, but
        // a literal can, so the object is all that remains: <a> <b> "two words" gives the object
        // "two words", quotes included.
        const auto subject = line.upToFirstOccurrenceOf (" ", false, false);
        line = line.fromFirstOccurrenceOf (" ", false, false);
        const auto predicate = line.upToFirstOccurrenceOf (" ", false, false);
        triples.push_back ({ subject, predicate, line.fromFirstOccurrenceOf (" ", false, false) });
    }
    return triples;
}

bool holds (const std::vector<Triple>& triples, const juce::String& s, const juce::String& p, const juce::String& o)
{
    return std::any_of (triples.begin(), triples.end(),
                        [&] (const Triple& t) { return t.subject == s && t.predicate == p && t.object == o; });
}

juce::File bundleFile (const char* name)
{
    return builtBundle (Format::lv2).getChildFile (name);
}

TEST (Lv2Bundle, NamesMelvarByAStableWebAddressNeverAFilePath)
{
    std::vector<juce::String> plugins;
    for (const auto& t : readTurtle (bundleFile ("manifest.ttl")))
        if (t.predicate == rdfType && t.object == lv2Term ("Plugin"))
            plugins.push_back (t.subject);

    // Has to stop the test on failure, because the lines below read plugins[0].
    ASSERT_EQ (plugins.size(), 1u);
    EXPECT_EQ (plugins[0], juce::String ("<https://melvar.audio/plugins/melvar>"));
    // The comparison above already fails on a path; these two checks make the cause plain when it
    // does.
    EXPECT_FALSE (plugins[0].containsIgnoreCase ("file:")) << plugins[0];
    EXPECT_FALSE (plugins[0].contains (builtBundle (Format::lv2).getFullPathName())) << plugins[0];

    // The description proper names the same plug-in.
    const auto dsp = readTurtle (bundleFile ("dsp.ttl"));
    EXPECT_TRUE (holds (dsp, plugins[0], "<http://usefulinc.com/ns/doap#name>", "\"Melvar\""));
}

TEST (Lv2Bundle, ReportsItsLatencyOnAControlOutputPort)
{
    const auto dsp = readTurtle (bundleFile ("dsp.ttl"));
    const juce::String plugin = "<https://melvar.audio/plugins/melvar>";

    // Ports are followed from the plug-in's port triples to their own descriptions, where the
    // object of one triple is the subject of others. Names of blank nodes hold only within one run
    // of sordi, so every lookup must use this one dsp.
    int latencyPorts = 0;
    for (const auto& t : dsp)
    {
        if (t.subject != plugin || t.predicate != lv2Term ("port"))
            continue;
        const auto& port = t.object;
        if (! holds (dsp, port, lv2Term ("designation"), lv2Term ("latency")))
            continue;
        ++latencyPorts;
        EXPECT_TRUE (holds (dsp, port, rdfType, lv2Term ("OutputPort")));
        EXPECT_TRUE (holds (dsp, port, rdfType, lv2Term ("ControlPort")));
        EXPECT_TRUE (holds (dsp, port, lv2Term ("portProperty"), lv2Term ("reportsLatency")));
    }
    // Without this count the test would pass when no port is designated as latency, since the
    // checks in the loop would not run.
    EXPECT_EQ (latencyPorts, 1);
}

/** sord_validate's findings, one line each, with blank node names (which
    change from run to run) replaced by "_". */
std::set<juce::String> validatorFindings (const juce::String& output)
{
    std::set<juce::String> findings;
    juce::String current;
    // Stores the finding gathered so far, if there is one, and starts afresh. Once blank nodes
    // read "_", findings that differed only in those names become equal and the set keeps one of
    // them.
    auto finish = [&]
    {
        if (current.isNotEmpty())
        {
            auto fields = juce::StringArray::fromTokens (current, "\t", "");
            fields.removeEmptyStrings();
            // Replaces whole fields only: "b12" becomes "_", while "b12x" or an address containing
            // b12 stays.
            for (auto& f : fields)
                if (f.startsWithChar ('b') && f.substring (1).containsOnly ("0123456789"))
                    f = "_";
            findings.insert (fields.joinIntoString ("\t"));
        }
        current.clear();
    };

    for (const auto& line : juce::StringArray::fromLines (output))
    {
        if (line.startsWith ("error: ") || line.startsWith ("warning: "))
        {
            finish();
            // Lines that begin with a tab are appended with that tab, which is what later
            // separates them into fields. Any other line ends the finding.
            current = line.trim();
        }
        else if (line.startsWithChar ('\t') && current.isNotEmpty())
            current << line;
        else
            finish();
    }
    // The last finding may have no line after it to end it.
    finish();
    return findings;
}

// Lines must match validatorFindings exactly: fields joined by single tabs, "_" for blank nodes,
// no stray spaces. A file that cannot be read gives an empty set, which freshFindings reports.
std::set<juce::String> knownFindings()
{
    std::set<juce::String> known;
    for (const auto& line :
         juce::StringArray::fromLines (juce::File (MELVAR_HOSTING_DIR "/lv2-known-findings.txt").loadFileAsString()))
        if (line.isNotEmpty() && ! line.startsWithChar ('#'))
            known.insert (line);
    return known;
}

/** The bundles of LV2's own schemas: the *.lv2 directories that
    Debian's lv2-dev package installs. Other plug-ins installed beside them
    (a musician's machine has many) are none of this check's business. */
std::set<juce::String> schemaBundleNames()
{
    std::set<juce::String> names;
    const auto run = runProgram ({ "dpkg-query", "-L", "lv2-dev" }, toolTimeoutMs);
    // The package lists files as well as folders. "/usr/lib/lv2/core.lv2" yields "core.lv2", while
    // "/usr/lib/lv2/core.lv2/core.ttl" fails the first condition.
    for (const auto& line : juce::StringArray::fromLines (run.output))
        if (line.endsWith (".lv2") && line.upToLastOccurrenceOf ("/", false, false).endsWith ("/lv2"))
            names.insert (line.fromLastOccurrenceOf ("/", false, false));
    return names;
}

/** The Turtle files of the schema bundles found in an LV2 folder. */
juce::StringArray schemaTurtles (const juce::File& lv2Folder, const std::set<juce::String>& bundleNames)
{
    juce::StringArray files;
    for (const auto& bundle : lv2Folder.findChildFiles (juce::File::findDirectories, false, "*.lv2"))
        if (bundleNames.count (bundle.getFileName()) != 0)
            for (const auto& ttl : bundle.findChildFiles (juce::File::findFiles, false, "*.ttl"))
                files.add (ttl.getFullPathName());
    return files;
}

/** What sord_validate finds in Melvar's bundle, read beside the given schema
    files, that is not among the framework's known findings. */
juce::StringArray freshFindings (const juce::StringArray& schemaTurtles, juce::StringArray* gone = nullptr)
{
    juce::StringArray command { MELVAR_SORD_VALIDATE, "-l" };
    command.addArray (schemaTurtles);
    // The 2 stands for the program and its "-l". With 40 schema files the command has 42 entries
    // here; three bundle files make it 45, and 45 - 2 - 40 = 3 passes the check below.
    const int schemaFiles = command.size() - 2;
    for (const auto& ttl : builtBundle (Format::lv2).findChildFiles (juce::File::findFiles, false, "*.ttl"))
        command.add (ttl.getFullPathName());
    EXPECT_GE (command.size() - 2 - schemaFiles, 3) << "the bundle lost its manifest, dsp or ui description";

    const auto run = runProgram (command, toolTimeoutMs);
    EXPECT_FALSE (run.timedOut) << run.output;
    // Without this, a validator that never started would look like a bundle with no findings.
    EXPECT_TRUE (run.output.contains ("Found ")) << "sord_validate did not run:\n" << run.output;

    const auto found = validatorFindings (run.output);
    const auto known = knownFindings();
    EXPECT_FALSE (known.empty());

    juce::StringArray fresh;
    for (const auto& f : found)
        if (known.count (f) == 0)
            fresh.add (f);
    // The opposite difference: known findings that did not turn up. They are added to the caller's
    // list, which is not cleared first.
    if (gone != nullptr)
        for (const auto& k : known)
            if (found.count (k) == 0)
                gone->add (k);
    return fresh;
}

TEST (Lv2Bundle, ShowsTheSchemaValidatorNothingBeyondTheFrameworksKnownFindings)
{
    const auto schemaBundles = schemaBundleNames();
    const auto schemas = schemaTurtles (juce::File ("/usr/lib/lv2"), schemaBundles);
    ASSERT_GT (schemas.size(), 20) << "the LV2 schemas (Debian's lv2-dev) are missing from /usr/lib/lv2";

    juce::StringArray gone;
    const auto fresh = freshFindings (schemas, &gone);
    EXPECT_TRUE (fresh.isEmpty()) << "new findings in the LV2 bundle (fix them; list one here only if it is "
                                     "the framework's own and harmless):\n"
                                  << fresh.joinIntoString ("\n");
    // Only printed: an outdated entry in the list does not fail the test.
    if (! gone.isEmpty())
        std::cout << "Known LV2 findings no longer reported (they can leave lv2-known-findings.txt):\n"
                  << gone.joinIntoString ("\n") << "\n";
}

TEST (Lv2Bundle, AnotherPluginInstalledBesideTheSchemasIsNotValidatedWithOurs)
{
    // An LV2 folder as a musician's machine has it: the schema bundles
    // and a plug-in whose description has findings of its own.
    const juce::TemporaryFile scratch;
    const auto folder = scratch.getFile();
    ASSERT_TRUE (folder.createDirectory());
    const auto schemaBundles = schemaBundleNames();
    // The file the call is made on is the link's target, the argument is the link itself, so the
    // real schemas appear in the scratch folder without being copied.
    for (const auto& name : schemaBundles)
        ASSERT_TRUE (
            juce::File ("/usr/lib/lv2").getChildFile (name).createSymbolicLink (folder.getChildFile (name), true));

    // The name ends in .lv2 so that it matches the search pattern in schemaTurtles; only the list
    // of schema bundle names keeps it out.
    const auto meters = folder.getChildFile ("stand-in-meters.lv2");
    ASSERT_TRUE (meters.createDirectory());
    ASSERT_TRUE (meters.getChildFile ("manifest.ttl")
                     .replaceWithText ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                       "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                       "<urn:stand-in:meter> a lv2:Plugin ; rdfs:seeAlso <meter.ttl> .\n"));
    // Faulty on purpose: the port index is a string where LV2 wants a number, and the optional
    // feature is described nowhere.
    ASSERT_TRUE (meters.getChildFile ("meter.ttl")
                     .replaceWithText ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                       "<urn:stand-in:meter> lv2:port [ a lv2:InputPort ; lv2:index \"one\" ] ;\n"
                                       "    lv2:optionalFeature <urn:stand-in:undeclared> .\n"));

    const auto schemas = schemaTurtles (folder, schemaBundles);
    EXPECT_FALSE (schemas.joinIntoString (" ").contains ("stand-in-meters"));
    EXPECT_TRUE (freshFindings (schemas).isEmpty());

    // The stand-in really has findings: read beside ours, they would show.
    auto withStandIn = schemas;
    for (const auto& ttl : meters.findChildFiles (juce::File::findFiles, false, "*.ttl"))
        withStandIn.add (ttl.getFullPathName());
    EXPECT_FALSE (freshFindings (withStandIn).isEmpty());
    // A TemporaryFile deletes a plain file, not a folder with contents, so the folder is removed
    // here. The links go, but the schema bundles they point to stay.
    folder.deleteRecursively();
}

} // namespace
