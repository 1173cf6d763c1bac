/*
 * Drives the row that learns a key from singing and hands it to the Key and Scale parameters. What
 * it shows is pulled from the processor by refresh(), which copies the verdict into shown and
 * derives the text, its colour and whether Apply appears. A click on Learn and a call to apply()
 * both go through refresh(), so what is on screen and what is acted on agree.
 */
#include "KeyLearnPanel.h"

#include "Palette.h"
#include "PluginProcessor.h"
#include "Text.h"

#include "dsp/Modes.h"
#include "dsp/Scales.h"

namespace
{
constexpr int learnWidth = 88; // the switch, under the Key box
constexpr int applyWidth = 64;
constexpr int applyGap = 8;

juce::String percent (float share)
{
    return juce::String (juce::roundToInt (100.0f * share)) + " %";
}

/** A choice parameter set to an item as a user sets it: one gesture. */
void choose (juce::RangedAudioParameter* parameter, int item)
{
    // An id the processor has no parameter for arrives here as null, and the choice is skipped.
    if (parameter == nullptr)
        return;
    parameter->beginChangeGesture();
    // The host takes a value from 0 to 1: item 3 of 12 choices goes out as 3/11, about 0.27.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) item));
    parameter->endChangeGesture();
}
} // namespace

KeyLearnPanel::KeyLearnPanel (MelvarProcessor& processor)
    : proc (processor)
{
    learnButton.setTooltip ("Listen for the key while you sing");
    learnButton.onClick = [this]
    {
        proc.keyLearning.setLearning (learnButton.getToggleState());
        refresh();
    };
    addAndMakeVisible (learnButton);

    status.setJustificationType (juce::Justification::centredLeft);
    status.setMinimumHorizontalScale (0.7f);
    status.setColour (juce::Label::textColourId, kText);
    status.setBorderSize ({ 0, 2, 0, 2 });
    addAndMakeVisible (status);

    applyButton.setColour (juce::TextButton::buttonColourId, kDim);
    applyButton.setColour (juce::TextButton::textColourOffId, kAccent);
    applyButton.setTooltip ("Set Key and Scale to the key heard");
    applyButton.onClick = [this] { apply(); };
    addChildComponent (applyButton);

    refresh();
}

juce::String KeyLearnPanel::describe (const mv::KeyVerdict& verdict, bool learning, bool scaleTarget)
{
    if (! verdict.clear())
    {
        if (! learning && verdict.doubt == mv::KeyDoubt::nothingSung)
            return "Learn hears the key as you sing";
        return juce::String (learning ? "no clear key yet: " : "no clear key: ") + mv::describeDoubt (verdict.doubt);
    }
    const auto& best = verdict.ranked.front();
    juce::String text;
    text << mv::keyNames[(size_t) best.key] << " " << mv::scales()[(size_t) best.scale].name << ", "
         << percent (best.confidence) << " (its notes " << percent (verdict.notesConfidence) << ")";
    if (! scaleTarget)
        text << "; Target Scale applies it";
    return text;
}

void KeyLearnPanel::refresh()
{
    const bool learning = proc.keyLearning.isLearning();
    // Sending no notification keeps this from running onClick, which would call setLearning() and
    // refresh() again.
    learnButton.setToggleState (learning, juce::dontSendNotification);
    shown = proc.keyLearning.verdict();

    const bool scaleTarget = mv::targetModeOf ((int) proc.rawValue ("targetMode")) == mv::TargetMode::scale;
    const auto text = describe (shown, learning, scaleTarget);
    if (text != status.getText())
        status.setText (text, juce::dontSendNotification);
    status.setColour (juce::Label::textColourId, shown.clear() ? kGood : kText);
    applyButton.setVisible (shown.clear() && scaleTarget);
}

void KeyLearnPanel::apply()
{
    // The verdict or Target may have changed since the last refresh, so both are read again first.
    // A visible button also means shown.clear(), which front() below relies on.
    refresh();
    if (! applyButton.isVisible())
        return;
    const auto& best = shown.ranked.front();
    choose (proc.parameters.getParameter ("key"), best.key);
    choose (proc.parameters.getParameter ("scale"), best.scale);
}

void KeyLearnPanel::resized()
{
    auto area = getLocalBounds();
    // Each cut is limited to the width left, so a narrow panel starves the text first: 200 px
    // gives 88, 64, the gap of 8 and 40 for the text, while 100 px gives Learn 88, Apply 12 and
    // the text nothing.
    learnButton.setBounds (area.removeFromLeft (std::min (learnWidth, area.getWidth())));
    applyButton.setBounds (area.removeFromRight (std::min (applyWidth, area.getWidth())));
    area.removeFromRight (std::min (applyGap, area.getWidth()));
    status.setBounds (area);
}
