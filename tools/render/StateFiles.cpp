#include "StateFiles.h"

#include "Presets.h"
#include "state/StateBlob.h"
#include "WriteBeside.h"

namespace renderer
{

namespace
{

/** Where the standalone app keeps its last session in its settings file. */
const char* const standaloneStateKey = "filterState";

/** The factory presets' names, quoted, for the message about one that is not. */
juce::String presetNames()
{
    juce::StringArray names;
    for (const auto& p : mv::presets())
        names.add (juce::String (p.name).quoted());
    return names.joinIntoString (", ");
}

/** The same checks the processor makes before it takes a blob, but saying
    which one failed: the processor itself ignores a bad blob in silence. */
std::optional<Failure> checkStateBlob (const juce::MemoryBlock& blob, const juce::String& name)
{
    const auto state = mv::readStateXml (blob.getData(), (juce::int64) blob.getSize());
    if (state.xml == nullptr)
        return Failure { name + " " + state.problem };
    const auto& xml = state.xml;

    if (! xml->getTagName().equalsIgnoreCase ("PARAMS"))
        return Failure { name + " is not a Melvar state: it holds <" + xml->getTagName() + "> settings" };

    return {};
}

/** Reads a state saved by the standalone app or a host (the raw blob), or the
    standalone app's settings file, which keeps its last session as text. */
std::optional<Failure> readState (const juce::File& file, juce::MemoryBlock& blob)
{
    const auto name = "'" + file.getFullPathName() + "'";
    if (! file.existsAsFile())
        return Failure { "cannot read the state " + name + ": no such file" };

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return Failure { "cannot read the state " + name + ": permission denied or not a regular file" };

    if (bytes.getSize() >= 4 && juce::ByteOrder::littleEndianInt (bytes.getData()) == mv::stateMagic)
    {
        blob = bytes;
        return checkStateBlob (blob, name);
    }

    juce::PropertiesFile::Options readOnly;
    readOnly.doNotSave = true;
    juce::PropertiesFile settings (file, readOnly);
    if (! settings.isValidFile() || ! settings.containsKey (standaloneStateKey))
        return Failure { name + " is neither a saved Melvar state nor a standalone settings file holding one" };

    if (! blob.fromBase64Encoding (settings.getValue (standaloneStateKey)) || blob.getSize() == 0)
        return Failure { name + " is a settings file whose saved state is damaged" };

    return checkStateBlob (blob, name + " (its " + standaloneStateKey + ")");
}

} // namespace

std::optional<Failure> applyStateAndPreset (MelvarProcessor& processor, const Options& options)
{
    int presetId = 0;
    if (options.presetName.isNotEmpty() && (presetId = mv::presetMenuId (options.presetName)) == 0)
        return Failure { "--preset " + options.presetName + ": no such preset; the presets are " + presetNames() };

    if (options.stateFile != juce::File())
    {
        juce::MemoryBlock blob;
        if (auto f = readState (options.stateFile, blob))
            return f;
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
    }

    if (presetId > 0)
        mv::applyPreset (processor.parameters, presetId);

    return {};
}

std::optional<Failure> checkStateDestination (const juce::File& file)
{
    const auto name = "'" + file.getFullPathName() + "'";
    if (! file.getParentDirectory().isDirectory())
        return Failure { "cannot write the state " + name + ": the folder does not exist" };
    if (file.isDirectory())
        return Failure { "cannot write the state " + name + ": it is a folder" };
    return {};
}

std::optional<Failure> writeState (const juce::File& file, MelvarProcessor& processor)
{
    if (auto f = checkStateDestination (file))
        return f;

    const auto name = "'" + file.getFullPathName() + "'";

    juce::MemoryBlock blob;
    processor.getStateInformation (blob);

    const auto outcome = writeStreamBesideThenRename (file, [&blob] (juce::OutputStream& out)
                                                      { return out.write (blob.getData(), blob.getSize()); });
    if (outcome != WriteOutcome::written)
        return Failure { "cannot write the state " + name + ": permission denied or the disk refused the data" };
    return {};
}

} // namespace renderer
