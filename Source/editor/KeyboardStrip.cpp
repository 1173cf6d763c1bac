#include "KeyboardStrip.h"

#include "Notes.h"
#include "Palette.h"
#include "PluginProcessor.h"
#include "Text.h"

#include <algorithm>
#include <cmath>

KeyboardStrip::KeyboardStrip (MelvarProcessor& processor)
    : proc (&processor)
{
}

juce::Rectangle<float> KeyboardStrip::keyBounds (int pitchClass) const
{
    // Position of each white key among the seven, and of the white-key
    // boundary each black key is centred on; -1 where a row does not apply.
    static constexpr int whiteIdx[12] = { 0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6 };
    static constexpr int blackAfter[12] = { -1, 1, -1, 2, -1, -1, 4, -1, 5, -1, 6, -1 };

    const int i = juce::jlimit (0, 11, pitchClass);
    const float kw = (float) getWidth() / 7.0f;
    const float height = (float) getHeight();

    if (whiteIdx[i] >= 0)
        return { (float) whiteIdx[i] * kw + 1.0f, 0.0f, kw - 2.0f, height };

    return { (float) blackAfter[i] * kw - 0.3f * kw, 0.0f, 0.6f * kw, 0.6f * height };
}

namespace
{
constexpr int whiteKeys[] = { 0, 2, 4, 5, 7, 9, 11 };
constexpr int blackKeys[] = { 1, 3, 6, 8, 10 };
} // namespace

void KeyboardStrip::paint (juce::Graphics& g)
{
    const auto map = proc->currentMap();

    auto drawKey = [&] (int i, bool black)
    {
        const auto r = keyBounds (i);
        const bool lit = inScale (map, i);

        const juce::Colour fill =
            black ? (lit ? kAccent.darker (0.45f) : kBlackKey) : (lit ? kAccent.darker (0.15f) : kWhiteKey);
        g.setColour (fill);
        g.fillRoundedRectangle (r, 3.0f);

        g.setColour (lit ? kAccent.brighter (0.3f) : kDim.brighter (0.3f));
        g.drawRoundedRectangle (r.getX() + 0.5f, 0.5f, std::max (r.getWidth() - 1.0f, 0.0f),
                                std::max (r.getHeight() - 1.0f, 0.0f), 3.0f, 1.0f);

        // A lit black key is too small for a name that would still read.
        if (black && lit)
            return;

        // Halves to even, like the rest of the integer geometry.
        const int x = (int) std::nearbyint (r.getX());
        const int w = (int) std::nearbyint (r.getWidth());
        const int h = (int) std::nearbyint (r.getHeight());
        g.setColour (lit ? juce::Colours::black.withAlpha ((juce::uint8) 0xbf) : kText.withAlpha ((juce::uint8) 0xb2));
        g.setFont (boldFont (10.0f));
        g.drawText (mv::keyNames[(size_t) i], juce::Rectangle<int> (x, 0, w, std::max (h, 4) - 4),
                    juce::Justification::centredBottom, true);
    };

    for (int i : whiteKeys)
        drawKey (i, false);
    for (int i : blackKeys)
        drawKey (i, true);
}

void KeyboardStrip::mouseDown (const juce::MouseEvent& e)
{
    const auto point = e.getPosition().toFloat();

    // Black keys lie on top of the white ones, so they are asked first.
    int clicked = -1;
    for (int i : blackKeys)
        if (keyBounds (i).contains (point))
        {
            clicked = i;
            break;
        }
    for (int i = 0; i < 12 && clicked < 0; ++i)
        if (keyBounds (i).contains (point))
            clicked = i;

    if (clicked < 0)
        return;

    auto& parameters = proc->parameters;

    // The first edit of a fixed scale starts from what the keyboard shows:
    // its notes, already moved to the key, become the custom notes.
    if (! proc->isCustomScale())
    {
        const auto map = proc->currentMap();
        for (int n = 0; n < 12; ++n)
            if (auto* note = parameters.getParameter (mv::noteParamId (n)))
                note->setValueNotifyingHost (inScale (map, n) ? 1.0f : 0.0f);

        if (auto* scale = parameters.getParameter ("scale"))
            scale->setValueNotifyingHost (scale->convertTo0to1 ((float) (mv::scales().size() - 1)));
    }

    if (auto* note = parameters.getParameter (mv::noteParamId (clicked)))
        note->setValueNotifyingHost (note->getValue() > 0.5f ? 0.0f : 1.0f);

    repaint();
    if (onChange)
        onChange();
}
