#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class MelvarProcessor;

/** The plug-in window: a fixed 1040 x 846 editor on one processor. */
class MelvarEditor : public juce::AudioProcessorEditor
{
public:
    explicit MelvarEditor (MelvarProcessor& processor);
    ~MelvarEditor() override;

    void paint (juce::Graphics& g) override;

    static constexpr int editorWidth = 1040;
    static constexpr int editorHeight = 846;

private:
    MelvarProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MelvarEditor)
};
