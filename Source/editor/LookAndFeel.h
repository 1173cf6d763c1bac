#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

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
