#pragma once

#include "KeyLearnPanel.h"
#include "KeyboardStrip.h"
#include "LookAndFeel.h"
#include "ScopeView.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

class MelvarProcessor;

//==============================================================================
/** The plug-in window: a fixed 1040 x 846 panel with the top bar readouts
    and the Live switch, the pitch scope, the scale keyboard and selectors, and four rows of knobs.
    Every control but the preset menu is bound to a parameter. */
class MelvarEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit MelvarEditor (MelvarProcessor& processor);
    ~MelvarEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** About 30 times a second: the latency text, the scope, the top bar and
        the key Learn hears. */
    void timerCallback() override;

    /** Learn, the key heard and Apply. */
    KeyLearnPanel& getLearnPanel() noexcept { return learnPanel; }

    /** The latency readout as the last timer tick wrote it: the latency the
        host is told, and with Live on the corrected voice's mean delay. */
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

    // Learn, Apply and the key heard: under Key and Scale.
    KeyLearnPanel learnPanel;

    // Live, in the top bar beside the latency it shortens: the last child.
    juce::ToggleButton liveButton { "Live" };
    std::unique_ptr<APVTS::ButtonAttachment> liveAttachment;
    const std::atomic<float>* liveValue = nullptr;

    juce::Rectangle<int> topBarArea;
    juce::String latencyText; // empty until the first timer tick

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MelvarEditor)
};
