#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

class MelvarProcessor;

/** A MIDI note number as a name with its octave: 60 is "C4", 69 is "A4".
    The note is rounded to the nearest semitone, halves away from zero. */
juce::String noteName (float note);

//==============================================================================
/** The editor's dark style: knobs drawn as a value arc around a dark cap,
    flat combo boxes with an accent arrow, and a label font that follows the
    label's height. Everything else is the V4 look with these colours. */
class MelvarLNF : public juce::LookAndFeel_V4
{
public:
    MelvarLNF();

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox& box) override;

    juce::Font getLabelFont (juce::Label& label) override;
};

//==============================================================================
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

//==============================================================================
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

//==============================================================================
/** The plug-in window: a fixed 1040 x 846 panel with the top bar readouts,
    the pitch scope, the scale keyboard and selectors, and four rows of knobs.
    Every control but the preset menu is bound to a parameter. */
class MelvarEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit MelvarEditor (MelvarProcessor& processor);
    ~MelvarEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** About 30 times a second: the latency text, the scope and the top bar. */
    void timerCallback() override;

    /** The latency readout as the last timer tick wrote it. */
    const juce::String& getLatencyText() const noexcept { return latencyText; }

    static constexpr int editorWidth = 1040;
    static constexpr int editorHeight = 846;

private:
    using APVTS = juce::AudioProcessorValueTreeState;

    struct Knob
    {
        juce::Slider slider;
        juce::Label label;
        std::unique_ptr<APVTS::SliderAttachment> attachment; // last, so it lets go of the slider first
    };

    struct Combo
    {
        juce::Label label;
        juce::ComboBox box;
        std::unique_ptr<APVTS::ComboBoxAttachment> attachment; // last, so it lets go of the box first
    };

    juce::Label* addHeader (const juce::String& text);
    void addKnob (const juce::String& parameterId, const juce::String& caption);
    Combo* addCombo (const juce::String& parameterId, const juce::String& caption);

    MelvarProcessor& proc;

    // Declared before every child, installed first and detached first.
    MelvarLNF lnf;

    ScopeView scope;
    KeyboardStrip keyboard;

    std::vector<std::unique_ptr<Knob>> knobs;
    std::vector<std::unique_ptr<Combo>> combos;
    std::vector<std::unique_ptr<juce::Label>> headers;

    Combo* keyCombo = nullptr;
    Combo* scaleCombo = nullptr;
    Combo* targetCombo = nullptr;
    Combo* shapeCombo = nullptr;
    Combo* rangeCombo = nullptr;
    Combo* qualityCombo = nullptr;

    juce::Label* tuneHeader = nullptr;
    juce::Label* vibratoHeader = nullptr;
    juce::Label* detectionHeader = nullptr;
    juce::Label* formantHeader = nullptr;
    juce::Label* outputHeader = nullptr;

    juce::ComboBox presetBox;
    juce::Label presetLabel;
    juce::ToggleButton hardTuneButton { "Hard Tune" };
    juce::ToggleButton midiOutButton { "MIDI Out" };
    std::unique_ptr<APVTS::ButtonAttachment> hardTuneAttachment;
    std::unique_ptr<APVTS::ButtonAttachment> midiOutAttachment;

    juce::Rectangle<int> topBarArea;
    juce::String latencyText; // empty until the first timer tick

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MelvarEditor)
};
