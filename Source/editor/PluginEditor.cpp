#include "PluginEditor.h"

#include "Palette.h"
#include "PluginProcessor.h"
#include "Presets.h"
#include "Text.h"
#include "TopBar.h"

#include <algorithm>
#include <cmath>

MelvarEditor::MelvarEditor (MelvarProcessor& p)
    : juce::AudioProcessorEditor (p),
      proc (p),
      scope (p),
      keyboard (p),
      learnPanel (p)
{
    setLookAndFeel (&lnf);

    addAndMakeVisible (scope);
    scope.advance();
    addAndMakeVisible (keyboard);
    keyboard.onChange = [this] { scope.repaint(); };

    tuneHeader = addHeader ("TUNE");
    vibratoHeader = addHeader ("VIBRATO");
    detectionHeader = addHeader ("DETECTION");
    formantHeader = addHeader ("FORMANT");
    outputHeader = addHeader ("OUTPUT");

    addKnob ("amount", "Amount");
    addKnob ("speed", "Speed");
    addKnob ("flex", "Flex");
    addKnob ("humanise", "Humanise");
    addKnob ("glide", "Glide");
    addKnob ("smooth", "Transition");
    addKnob ("maxPull", "Max Pull");
    addKnob ("vibKeep", "Keep Vib");
    addKnob ("vibSplit", "Split");
    addKnob ("vibRate", "Rate");
    addKnob ("vibDepth", "Depth");
    addKnob ("vibDelay", "Delay");
    addKnob ("vibOnset", "Onset");
    addKnob ("drift", "Drift");
    addKnob ("driftRate", "Drift Rate");
    addKnob ("clarity", "Clarity");
    addKnob ("gate", "Gate");
    addKnob ("octBias", "Octave Lock");
    addKnob ("consonant", "Consonants");
    addKnob ("uvFade", "Release");
    addKnob ("formant", "Shift");
    addKnob ("preserve", "Preserve");
    addKnob ("gender", "Gender");
    addKnob ("transpose", "Transpose");
    addKnob ("detune", "Detune");
    addKnob ("mix", "Mix");
    addKnob ("inGain", "Input");
    addKnob ("outGain", "Output");

    keyCombo = addCombo ("key", "Key");
    scaleCombo = addCombo ("scale", "Scale");
    targetCombo = addCombo ("targetMode", "Target");
    shapeCombo = addCombo ("vibShape", "Shape");
    rangeCombo = addCombo ("range", "Range");
    qualityCombo = addCombo ("quality", "Quality");

    // A new key or scale shows at once on the keyboard and the scope grid.
    auto showNewScale = [this]
    {
        keyboard.repaint();
        scope.repaint();
    };
    scaleCombo->box.onChange = showNewScale;
    keyCombo->box.onChange = showNewScale;

    presetLabel.setText ("Preset", juce::dontSendNotification);
    presetLabel.setColour (juce::Label::textColourId, kText);
    addAndMakeVisible (presetLabel);

    int itemId = 1;
    for (const auto& preset : mv::presets())
        presetBox.addItem (preset.name, itemId++);
    // Shown as chosen without applying it: opening the editor changes nothing.
    presetBox.setSelectedId (1, juce::dontSendNotification);
    presetBox.onChange = [this]
    {
        mv::applyPreset (proc.parameters, presetBox.getSelectedId());
        keyboard.repaint();
        repaint();
    };
    addAndMakeVisible (presetBox);

    addAndMakeVisible (hardTuneButton);
    hardTuneAttachment = std::make_unique<APVTS::ButtonAttachment> (proc.parameters, "hardMode", hardTuneButton);
    addAndMakeVisible (midiOutButton);
    midiOutAttachment = std::make_unique<APVTS::ButtonAttachment> (proc.parameters, "midiOut", midiOutButton);

    // Added after the rest, so the children before it keep their places.
    addAndMakeVisible (learnPanel);
    // Apply is offered only with the scale target: a new Target shows at once.
    targetCombo->box.onChange = [this] { learnPanel.refresh(); };

    // Later still, and last for the same reason.
    addAndMakeVisible (liveButton);
    liveAttachment = std::make_unique<APVTS::ButtonAttachment> (proc.parameters, "live", liveButton);
    liveValue = proc.parameters.getRawParameterValue ("live");

    setSize (editorWidth, editorHeight);
    startTimer (33); // about 30 frames a second
}

MelvarEditor::~MelvarEditor()
{
    // The processor must stop handing this editor out the moment it goes,
    // whoever deletes it: JUCE 8 no longer forgets a deleted editor by itself,
    // and a host that closes and reopens the window would get a dead one.
    processor.editorBeingDeleted (this);

    // No tick may reach a half-destroyed editor, and no child may outlive
    // the look and feel it draws with.
    stopTimer();
    setLookAndFeel (nullptr);
}

juce::Label* MelvarEditor::addHeader (const juce::String& text)
{
    auto header = std::make_unique<juce::Label>();
    header->setText (text, juce::dontSendNotification);
    header->setColour (juce::Label::textColourId, kAccent.withAlpha ((juce::uint8) 0xd9));
    header->setFont (boldFont (11.0f));
    addAndMakeVisible (*header);
    headers.push_back (std::move (header));
    return headers.back().get();
}

void MelvarEditor::addKnob (const juce::String& parameterId, const juce::String& caption)
{
    auto knob = std::make_unique<Knob>();
    auto& slider = knob->slider;

    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 74, 15);
    slider.setColour (juce::Slider::textBoxTextColourId, kWhite);
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    addAndMakeVisible (slider);

    knob->label.setText (caption, juce::dontSendNotification);
    knob->label.setJustificationType (juce::Justification::centred);
    knob->label.setColour (juce::Label::textColourId, kText);
    addAndMakeVisible (knob->label);

    knob->attachment = std::make_unique<APVTS::SliderAttachment> (proc.parameters, parameterId, slider);

    // The knob's own text: the unit always shown, and as many decimals as
    // the parameter's step can change.
    const auto* parameter = proc.parameters.getParameter (parameterId);
    const juce::String unit = parameter != nullptr ? parameter->getLabel() : juce::String();
    const double step = slider.getInterval();
    const int decimals = step >= 0.5 ? 0 : (step >= 0.05 ? 1 : 2);

    slider.textFromValueFunction = [unit, decimals] (double value)
    {
        auto text = formatNumber (value, decimals);
        if (unit.isNotEmpty())
            text << " " << unit;
        return text;
    };
    // The leading number of what was typed: "120 ms" is 120, a word is 0.
    slider.valueFromTextFunction = [] (const juce::String& text) { return text.getDoubleValue(); };
    slider.updateText();

    knobs.push_back (std::move (knob));
}

MelvarEditor::Combo* MelvarEditor::addCombo (const juce::String& parameterId, const juce::String& caption)
{
    auto combo = std::make_unique<Combo>();

    // The items are the parameter's own choices, in their order: the
    // attachment maps item ID n to choice index n - 1.
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (proc.parameters.getParameter (parameterId));
    jassert (choice != nullptr);
    if (choice != nullptr)
        combo->box.addItemList (choice->choices, 1);
    combo->box.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (combo->box);

    combo->label.setText (caption, juce::dontSendNotification);
    combo->label.setJustificationType (juce::Justification::centredLeft);
    combo->label.setColour (juce::Label::textColourId, kText);
    addAndMakeVisible (combo->label);

    combo->attachment = std::make_unique<APVTS::ComboBoxAttachment> (proc.parameters, parameterId, combo->box);

    combos.push_back (std::move (combo));
    return combos.back().get();
}

void MelvarEditor::resized()
{
    auto area = juce::Rectangle<int> (14, 12, std::max (getWidth() - 28, 0), std::max (getHeight() - 24, 0));
    const int innerWidth = area.getWidth();

    topBarArea = area.removeFromTop (56);
    area.removeFromTop (8);
    liveButton.setBounds (liveSwitchArea (topBarArea));

    scope.setBounds (area.removeFromTop (180));
    area.removeFromTop (10);

    // Keyboard row: the keyboard, then the selectors in columns of caption over box.
    const auto keyboardRow = area.removeFromTop (70);
    const int rowHeight = keyboardRow.getHeight();
    const int keyboardWidth = std::min (innerWidth, 430);
    keyboard.setBounds (14, keyboardRow.getY() + 6, keyboardWidth, std::max (rowHeight - 12, 0));

    const int selectorsX = 14 + keyboardWidth + std::min (innerWidth - keyboardWidth, 24);
    const int columnHeight = std::max (rowHeight - 10, 0);
    auto selectors = juce::Rectangle<int> (selectorsX, keyboardRow.getY() + 10,
                                           std::max (14 + innerWidth - selectorsX, 0), columnHeight);

    auto placeColumn = [&selectors, columnHeight] (juce::Component& caption, juce::Component& box, int width)
    {
        auto column = selectors.removeFromLeft (width);
        caption.setBounds (column.removeFromTop (std::min (columnHeight, 16)));
        box.setBounds (column.removeFromTop (std::max (std::min (columnHeight - 16, 28), 0)));
    };
    placeColumn (keyCombo->label, keyCombo->box, 76);
    selectors.removeFromLeft (12);
    placeColumn (scaleCombo->label, scaleCombo->box, 150);
    selectors.removeFromLeft (12);
    placeColumn (targetCombo->label, targetCombo->box, 110);
    selectors.removeFromLeft (12);
    placeColumn (presetLabel, presetBox, 150);

    area.removeFromTop (12);

    const int columnWidth = innerWidth / 8;
    auto placeKnob = [columnWidth] (Knob* knob, int column, juce::Rectangle<int> knobArea)
    {
        const int r = knobArea.getHeight();
        const int sliderHeight = std::max (r - 16, 0);
        knob->slider.setBounds (20 + column * columnWidth, knobArea.getY(), std::max (columnWidth, 12) - 12,
                                sliderHeight);
        knob->label.setBounds (14 + column * columnWidth, knobArea.getY() + sliderHeight, columnWidth,
                               std::min (r, 16));
    };
    auto placeKnobs = [&] (int first, int last, int firstColumn, juce::Rectangle<int> knobArea)
    {
        for (int k = first; k <= last; ++k)
            placeKnob (knobs[(size_t) k].get(), firstColumn + (k - first), knobArea);
    };

    // A selector in a header strip: caption on the left, the box a little
    // taller than the strip so its text has room.
    auto placeStripSelector = [] (Combo* combo, juce::Rectangle<int> space, int captionWidth)
    {
        combo->label.setBounds (space.removeFromLeft (captionWidth));
        combo->box.setBounds (space.withY (space.getY() - 2).withHeight (space.getHeight() + 4));
    };

    struct Row
    {
        juce::Rectangle<int> strip, knobArea;
    };
    auto takeRow = [&area]
    {
        auto row = area.removeFromTop (120);
        row.removeFromTop (4);
        Row r;
        r.strip = row.removeFromTop (18);
        r.knobArea = row;
        return r;
    };

    auto row1 = takeRow();
    tuneHeader->setBounds (row1.strip.removeFromLeft (std::min (innerWidth, 200)));
    const auto toggleBounds = row1.strip.removeFromRight (110);
    hardTuneButton.setBounds (toggleBounds);
    placeKnobs (0, 6, 0, row1.knobArea);

    // Learn, in what is left of the strip: from under the Key box to a gap
    // before the Hard Tune toggle.
    auto learnStrip = row1.strip;
    learnStrip.removeFromRight (std::min (12, learnStrip.getWidth()));
    learnPanel.setBounds (
        learnStrip.withLeft (juce::jlimit (learnStrip.getX(), learnStrip.getRight(), keyCombo->box.getX())));

    auto row2 = takeRow();
    vibratoHeader->setBounds (row2.strip.removeFromLeft (std::min (innerWidth, 200)));
    placeStripSelector (shapeCombo, row2.strip.removeFromRight (190), 46);
    placeKnobs (7, 14, 0, row2.knobArea);

    auto row3 = takeRow();
    detectionHeader->setBounds (row3.strip.removeFromLeft (std::min (innerWidth, 200)));
    placeStripSelector (qualityCombo, row3.strip.removeFromRight (200), 52);
    row3.strip.removeFromRight (16);
    placeStripSelector (rangeCombo, row3.strip.removeFromRight (210), 46);
    placeKnobs (15, 19, 0, row3.knobArea);

    auto row4 = takeRow();
    formantHeader->setBounds (14, row4.strip.getY(), 200, row4.strip.getHeight());
    outputHeader->setBounds (3 * columnWidth + 14, row4.strip.getY(), 200, row4.strip.getHeight());
    midiOutButton.setBounds (toggleBounds.getX(), row4.strip.getY(), toggleBounds.getWidth(), row4.strip.getHeight());
    placeKnobs (20, 22, 0, row4.knobArea);
    placeKnobs (23, 27, 3, row4.knobArea);
}

void MelvarEditor::paint (juce::Graphics& g)
{
    g.fillAll (kBg);
    paintTopBar (g, topBarArea, proc.feed, latencyText);
}

void MelvarEditor::timerCallback()
{
    const int latency = proc.feed.feedLatency.load();
    double sampleRate = proc.getSampleRate();
    if (! (sampleRate > 0.0))
        sampleRate = 44100.0;

    latencyText =
        "latency " + juce::String (latency) + " smp  (" + formatNumber (latency * 1000.0 / sampleRate, 1) + " ms)";

    // With Live on, the corrected voice lags by more than the latency the
    // host compensates, and by an amount that follows the sung period: its
    // mean delay joins the readout. The feed keeps its last value when the
    // audio stops, so the switch decides, and a stale delay never shows.
    const float voiceDelay = proc.feed.feedVoiceDelay.load();
    const bool live = liveValue != nullptr && liveValue->load() > 0.5f;
    if (live && std::isfinite (voiceDelay) && voiceDelay > 0.0f)
        latencyText << juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 voice "))
                    << formatNumber (voiceDelay * 1000.0 / sampleRate, 1) << " ms";

    scope.advance();
    scope.repaint();
    repaint (topBarArea.getIntersection (getLocalBounds()));
    learnPanel.refresh();
}
