#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class MelvarProcessor;

/** The scrolling pitch display: the last 512 history entries of detected,
    target and corrected pitch on a note grid that follows the singer. */
class ScopeView : public juce::Component
{
public:
    explicit ScopeView (MelvarProcessor& processor);

    void paint (juce::Graphics& g) override;

    /** Moves the visible pitch range one frame toward the voiced notes of the
        history: at once the first time there are any, then 8 % a frame. The
        editor calls it on every timer tick and once as it opens; painting
        only reads the range. */
    void advance();

    /** The grid lines that carry a note name at the current size and range:
        notes of the scale, bottom to top, each a name's height or more above
        the last one named, so that no two names overlap. */
    std::vector<int> namedNotes() const;

    /** The visible pitch range as the last frame left it (MIDI notes). */
    float getCentre() const noexcept { return centre; }
    float getSpan() const noexcept { return span; }

private:
    static constexpr int nameHeight = 11; // pixels of a grid line's name, drawn just above it

    /** The plot inside the scope's border, and the height in it of a note. */
    juce::Rectangle<float> plotArea() const;
    float yOfNote (float note, juce::Rectangle<float> plot) const noexcept;

    MelvarProcessor* proc;
    float centre = 60.0f;    // middle of the visible range, MIDI note
    float span = 14.0f;      // height of the visible range, semitones
    bool autoRanged = false; // set once the range has jumped to real data

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScopeView)
};
