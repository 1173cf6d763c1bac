#include "PluginEditor.h"

#include "PluginProcessor.h"

namespace
{
    const juce::Colour kBg { 0xff14161b };
} // namespace

MelvarEditor::MelvarEditor (MelvarProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    setSize (editorWidth, editorHeight);
    setResizable (false, false);
}

MelvarEditor::~MelvarEditor() = default;

void MelvarEditor::paint (juce::Graphics& g)
{
    g.fillAll (kBg);
}
