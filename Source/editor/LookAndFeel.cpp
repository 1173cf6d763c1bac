/*
 * Gives the editor's controls a common style: default colours, knobs, combo boxes and label fonts.
 * The constructor sets the colours that components look up by id, while the draw methods, which
 * JUCE calls when a control paints, take theirs straight from the palette. Nothing is kept between
 * calls; each drawing is worked out from the size and state passed in.
 */
#include "LookAndFeel.h"

#include "Palette.h"
#include "Text.h"

#include <algorithm>

MelvarLNF::MelvarLNF()
{
    setColour (juce::ComboBox::backgroundColourId, kDim);
    setColour (juce::ComboBox::textColourId, kWhite);
    setColour (juce::ComboBox::outlineColourId, kDim.brighter (0.2f));
    setColour (juce::ComboBox::arrowColourId, kAccent);
    setColour (juce::PopupMenu::backgroundColourId, kPanel);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, kAccent.withAlpha ((juce::uint8) 0x40));
    setColour (juce::PopupMenu::textColourId, kWhite);
    setColour (juce::ToggleButton::textColourId, kText);
    setColour (juce::ToggleButton::tickColourId, kAccent);
    setColour (juce::ToggleButton::tickDisabledColourId, kDim.brighter (0.4f));
}

void MelvarLNF::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                                  float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // The knob sits in the largest square that fits inside a 5-pixel margin.
    const float w = (float) std::max (width - 10, 0);
    const float h = (float) std::max (height - 10, 0);
    const float size = std::min (w, h);
    // Half the spare width goes on each side: in 100 by 60 the square is 50, so the centre lies at
    // x + 5 + 20 + 25 and y + 5 + 0 + 25.
    const float cx = (float) x + 5.0f + (w - size) / 2.0f + size / 2.0f;
    const float cy = (float) y + 5.0f + (h - size) / 2.0f + size / 2.0f;
    const float radius = size / 2.0f;

    const float thickness = std::max (0.085f * size, 2.5f);
    // The stroke straddles its path, so the path is pulled in by a full thickness to keep the arc
    // inside the square.
    const float arcRadius = radius - thickness;
    const juce::PathStrokeType stroke (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (kDim.brighter (0.15f));
    g.strokePath (track, stroke);

    // A range that straddles zero grows its arc from the middle of the sweep,
    // so a knob at 0 shows nothing and either direction reads as a deviation.
    const float to = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    const bool bipolar = slider.getMinimum() < -0.001 && slider.getMaximum() > 0.001;
    const float from = bipolar ? rotaryStartAngle + (rotaryEndAngle - rotaryStartAngle) / 2.0f : rotaryStartAngle;

    juce::Path value;
    // Left of the middle, to is the smaller angle, so the two are sorted: a sweep from -2 to 2 at
    // position 0.25 fills from -1 to 0.
    value.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, std::min (to, from), std::max (to, from), true);
    g.setColour (slider.isEnabled() ? kAccent : kText);
    g.strokePath (value, stroke);

    juce::Path pointer;
    pointer.addRoundedRectangle (-0.32f * thickness, -radius + 0.4f * thickness, 0.64f * thickness, 0.52f * radius,
                                 0.3f * thickness, 0.3f * thickness, true, true, true, true);
    g.setColour (kWhite.withAlpha ((juce::uint8) 0xe6));
    // The pointer is built upright around the origin, as angle 0 points up, so it must be turned
    // before it is moved to the centre.
    g.fillPath (pointer, juce::AffineTransform::rotation (to).translated (cx, cy));

    g.setColour (kPanel);
    // At radius 25 the hub ends 8.5 px out, just short of the pointer's inner end at about 10.3.
    g.fillEllipse (cx - 0.34f * radius, cy - 0.34f * radius, 0.68f * radius, 0.68f * radius);
}

void MelvarLNF::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    g.setColour (kDim);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 4.0f);

    const bool focused = juce::Component::getCurrentlyFocusedComponent() == &box;
    g.setColour (focused ? kAccent.withAlpha ((juce::uint8) 0x99) : kDim.brighter (0.25f));
    // The half-pixel inset puts the 1 px line on whole pixels, inside the box.
    g.drawRoundedRectangle (0.5f, 0.5f, (float) std::max (width - 1, 0), (float) std::max (height - 1, 0), 4.0f, 1.0f);

    const float w = (float) width;
    const float midY = (float) height / 2.0f;
    juce::Path arrow;
    arrow.addTriangle (w - 18.0f, midY - 2.0f, w - 10.0f, midY - 2.0f, w - 14.0f, midY + 3.0f);
    g.setColour (kAccent);
    g.fillPath (arrow);
}

// A label 14 px high gets a 12 px font, and from 17 px up it stays at 15. The font set on the
// label itself is not consulted.
juce::Font MelvarLNF::getLabelFont (juce::Label& label)
{
    // Every label, caption, text box and combo text: as tall as its box
    // allows, never more than 15 px.
    return plainFont ((float) (std::min (label.getHeight(), 17) - 2));
}
