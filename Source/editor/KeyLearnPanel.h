#pragma once

#include "dsp/KeyFinder.h"

#include <juce_gui_basics/juce_gui_basics.h>

class MelvarProcessor;

/** Learn, beside Key and Scale: a switch that has the processor listen for
    the key while the singer sings, what it hears (the key with its
    confidence, or why there is no clear key yet), and Apply, which sets Key
    and Scale to it as ordinary parameter changes. Apply is offered only
    while Target is "Scale": with the other targets a key changes nothing.

    It shows what the processor has learned and keeps nothing of its own, so
    closing and reopening the editor loses nothing. */
class KeyLearnPanel : public juce::Component
{
public:
    explicit KeyLearnPanel (MelvarProcessor& processor);

    /** Reads the learned notes and shows their key: on the editor's timer. */
    void refresh();

    /** Sets `key` and `scale` to the key heard, each in a gesture of its own
        so a host records and undoes it as a user's change. Does nothing
        unless Apply is offered. */
    void apply();

    juce::ToggleButton& getLearnButton() noexcept { return learnButton; }
    juce::TextButton& getApplyButton() noexcept { return applyButton; }
    juce::String getStatusText() const { return status.getText(); }

    void resized() override;

    /** What the panel says for a verdict. */
    static juce::String describe (const mv::KeyVerdict& verdict, bool learning, bool scaleTarget);

private:
    MelvarProcessor& proc;
    juce::ToggleButton learnButton { "Learn" };
    juce::Label status;
    juce::TextButton applyButton { "Apply" };
    mv::KeyVerdict shown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyLearnPanel)
};
