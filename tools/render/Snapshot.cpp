/*
 * Checks the destination, draws the editor into an image held in memory, and only then encodes
 * that image as PNG through the write-beside-and-rename helper. A problem at either end comes back
 * as a Failure; an empty result means success.
 */
#include "Snapshot.h"

#include "editor/PluginEditor.h"
#include "WriteBeside.h"

namespace renderer
{

std::optional<Failure> writeEditorSnapshot (const juce::File& file, MelvarProcessor& processor, bool onlyCheck)
{
    const auto name = "'" + file.getFullPathName() + "'";
    if (! file.getParentDirectory().isDirectory())
        return Failure { "cannot write the snapshot " + name + ": the folder does not exist" };
    if (file.isDirectory())
        return Failure { "cannot write the snapshot " + name + ": it is a folder" };
    // The check returns before an editor exists, so it can run on a processor that has not been
    // configured yet.
    if (onlyCheck)
        return {};

    // Declared outside the block so that the picture outlives the editor, which its unique_ptr
    // destroys before any file is written.
    juce::Image image;
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        if (auto* melvarEditor = dynamic_cast<MelvarEditor*> (editor.get()))
            melvarEditor->timerCallback();
        image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    }

    const auto outcome = writeStreamBesideThenRename (file,
                                                      [&image] (juce::OutputStream& stream)
                                                      {
                                                          juce::PNGImageFormat png;
                                                          return png.writeImageToStream (image, stream);
                                                      });
    if (outcome != WriteOutcome::written)
        return Failure { "cannot write the snapshot " + name };
    return {};
}

} // namespace renderer
