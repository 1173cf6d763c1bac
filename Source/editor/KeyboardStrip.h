#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class MelvarProcessor;

/** One octave of piano keys, C to B, lit for the notes the corrector may
    aim at. A click toggles a note; the first click on a fixed scale turns
    what is shown into a custom scale. The strip keeps no note state: it reads
    the note map when it paints and writes only parameters. */
class KeyboardStrip : public juce::Component
{
public:
    explicit KeyboardStrip (MelvarProcessor& processor);

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;

    /** Where the key of pitch class 0 (C) … 11 (B) sits in the strip. */
    juce::Rectangle<float> keyBounds (int pitchClass) const;

    /** Called after every click that toggled a note. */
    std::function<void()> onChange;

private:
    MelvarProcessor* proc;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyboardStrip)
};
