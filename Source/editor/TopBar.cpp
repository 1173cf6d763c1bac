/*
 * Lays out and paints the editor's top bar from the values in an AnalysisFeed. paintTopBar cuts
 * columns off the left of the inner box one after another, so the order of its removeFromLeft
 * calls is the layout. liveSwitchArea and latencyReadoutArea reach their places by adding up the
 * same widths in rightOfMeters. A new or moved column must therefore go into both, or the switch
 * and the latency text no longer line up with the meters. Nothing is kept between calls.
 */
#include "TopBar.h"

#include "AnalysisFeed.h"
#include "Notes.h"
#include "Palette.h"
#include "Text.h"

#include <algorithm>
#include <cmath>

namespace
{
/** The feed is written by the audio thread; a value that is not a number
    must not reach a path or a rectangle. */
float finiteOrZero (float v) noexcept
{
    // Zero also serves as "no pitch" in paintTopBar: the note name and the cents marker both need
    // a frequency above zero.
    return std::isfinite (v) ? v : 0.0f;
}

/** A pitch in Hz as a fractional MIDI note (440 Hz = 69). */
double hzToNote (double hz)
{
    // The floor keeps log2 finite for zero or negative input. 880 Hz gives 69 + 12 * 1 = 81.
    return 69.0 + 12.0 * std::log2 (std::max (hz, 0.000001) / 440.0);
}

// The columns of the bar, left to right; the Live switch and the latency
// readout share what is left after the meters.
constexpr int nameWidth = 100, subtitleWidth = 92, noteWidth = 86, centsWidth = 260, metersGap = 16, metersWidth = 150,
              switchGap = 12, switchWidth = 60, switchHeight = 18, readoutGap = 8;

/** The bar less its margins, where everything is drawn. */
juce::Rectangle<int> innerOf (juce::Rectangle<int> topBarArea)
{
    return { topBarArea.getX() + 14, topBarArea.getY() + 8, std::max (topBarArea.getWidth() - 28, 0),
             std::max (topBarArea.getHeight() - 16, 0) };
}

/** What is left right of the meters. */
juce::Rectangle<int> rightOfMeters (juce::Rectangle<int> topBarArea)
{
    // The widths add up to 704, so a bar of 732 px or less, margins included, leaves an empty
    // rectangle, not a negative one.
    return innerOf (topBarArea)
        .withTrimmedLeft (nameWidth + subtitleWidth + noteWidth + centsWidth + metersGap + metersWidth);
}
} // namespace

juce::Rectangle<int> liveSwitchArea (juce::Rectangle<int> topBarArea)
{
    auto rest = rightOfMeters (topBarArea);
    rest.removeFromLeft (switchGap);
    // removeFromLeft takes no more than is there: the switch narrows in bars under 804 px and is
    // empty at 744 px or less.
    const auto column = rest.removeFromLeft (switchWidth);
    return column.withSizeKeepingCentre (column.getWidth(), std::min (column.getHeight(), switchHeight));
}

juce::Rectangle<int> latencyReadoutArea (juce::Rectangle<int> topBarArea)
{
    auto rest = rightOfMeters (topBarArea);
    rest.removeFromLeft (switchGap + switchWidth + readoutGap);
    return rest;
}

void paintTopBar (juce::Graphics& g, juce::Rectangle<int> topBarArea, const mv::AnalysisFeed& feed,
                  const juce::String& latencyText)
{
    g.setColour (kPanel);
    g.fillRoundedRectangle (topBarArea.toFloat(), 8.0f);
    g.setColour (kDim);
    // Half a pixel in and one pixel smaller, the 1 px outline covers whole pixels and stays inside
    // the area.
    g.drawRoundedRectangle ((float) topBarArea.getX() + 0.5f, (float) topBarArea.getY() + 0.5f,
                            (float) std::max (topBarArea.getWidth() - 1, 0),
                            (float) std::max (topBarArea.getHeight() - 1, 0), 8.0f, 1.0f);

    auto inner = innerOf (topBarArea);
    const auto innerBox = inner;

    // Each value is loaded once, so a marker and its text agree within one paint. The loads are
    // separate, so the values need not all come from the same moment.
    const bool voiced = feed.feedVoiced.load();
    const float inputHz = finiteOrZero (feed.feedInputHz.load());
    const float targetHz = finiteOrZero (feed.feedTargetHz.load());
    const float outputHz = finiteOrZero (feed.feedOutputHz.load());
    const float clarity = finiteOrZero (feed.feedClarity.load());
    const float pull = finiteOrZero (feed.feedPull.load());

    g.setColour (kAccent);
    g.setFont (boldFont (20.0f));
    g.drawText ("MELVAR", inner.removeFromLeft (nameWidth), juce::Justification::centredLeft, true);

    // The cast picks the withAlpha overload that counts from 0 to 255; 0x80 is about half.
    g.setColour (kText.withAlpha ((juce::uint8) 0x80));
    g.setFont (plainFont (10.0f));
    g.drawText ("pitch correction", inner.removeFromLeft (subtitleWidth), juce::Justification::centredLeft, true);

    const bool showNote = voiced && outputHz > 0.0f;
    g.setColour (voiced ? kWhite : kText.withAlpha ((juce::uint8) 0x66));
    g.setFont (boldFont (26.0f));
    g.drawText (showNote ? noteName ((float) hzToNote (outputHz)) : juce::String ("--"),
                inner.removeFromLeft (noteWidth), juce::Justification::centredLeft, true);

    // Cents meter: 250 px for -50 … +50 cents, centred in its column.
    const auto centsColumn = inner.removeFromLeft (std::min (inner.getWidth(), centsWidth));
    // In the full 260 px column this leaves 5 px on either side of the meter.
    const int x0 = centsColumn.getX() + (centsColumn.getWidth() - 250) / 2;
    const int y0 = innerBox.getY() + (innerBox.getHeight() - 8) / 2;
    g.setColour (kDim);
    g.fillRoundedRectangle ((float) x0, (float) y0, 250.0f, 8.0f, 3.0f);
    // Ticks at -50, -25, 0, +25 and +50 cents, 62.5 px apart, the middle one stronger. Taking off
    // 0.5 centres each 1 px line on its position.
    for (float d : { 0.0f, 62.5f, 125.0f, 187.5f, 250.0f })
    {
        g.setColour (kText.withAlpha ((juce::uint8) (d == 125.0f ? 0x99 : 0x40)));
        g.fillRect (juce::Rectangle<float> ((float) x0 + d - 0.5f, (float) y0 - 4.0f, 1.0f, 16.0f));
    }

    if (voiced && inputHz > 0.0f && targetHz > 0.0f)
    {
        // The distance of the sung input, not of the output, from the target; positive is sharp.
        // 445 Hz against 440 Hz gives about +19.6 cents.
        const double cents =
            1200.0 * std::log2 (std::max ((double) inputHz, 0.000001) / std::max ((double) targetHz, 0.000001));
        // The marker and the printed number both stop at 50 cents, while the colour below is
        // chosen from the unclamped distance.
        const float clamped = (float) juce::jlimit (-50.0, 50.0, cents);
        g.setColour (std::abs (cents) < 5.0 ? kGood : kWarm);
        // 2.5 px per cent from the middle, less half the marker's 6 px width: +20 cents centres it
        // 175 px along the meter.
        g.fillRoundedRectangle ((float) x0 + 125.0f + 2.5f * clamped - 3.0f, (float) y0 - 4.0f, 6.0f, 16.0f, 3.0f);

        g.setColour (kText);
        g.setFont (plainFont (10.0f));
        g.drawText (formatNumber (clamped, 1) + " ct  in", juce::Rectangle<int> (x0, y0 + 13, 120, 12),
                    juce::Justification::centredLeft, true);
        g.drawText (formatNumber (inputHz, 2) + " Hz", juce::Rectangle<int> (x0 + 130, y0 + 13, 120, 12),
                    juce::Justification::centredRight, true);
    }

    inner.removeFromLeft (metersGap);
    const auto meters = inner.removeFromLeft (std::min (inner.getWidth(), metersWidth));
    // Splits the height into two meter rows, the lower one taking the odd pixel. A 56 px bar has
    // an inner height of 40, so the rows are 12 px high and start 12 and 32 px down.
    const int half = innerBox.getHeight() / 2;

    auto drawMeter = [&g] (juce::Rectangle<int> area, float value, juce::Colour colour, const juce::String& text)
    {
        // In the full 150 px column the label takes 46 px and the trough 104; a narrower area
        // shrinks the trough first, and its width never goes negative.
        const int labelWidth = std::min (area.getWidth(), 46);
        g.setColour (kText.withAlpha ((juce::uint8) 0x80));
        g.setFont (plainFont (9.0f));
        g.drawText (text, area.withWidth (labelWidth), juce::Justification::centredLeft, true);

        const float troughX = (float) (area.getX() + labelWidth);
        const float troughY = (float) (area.getY() + (area.getHeight() - 5) / 2);
        const float troughWidth = (float) (area.getWidth() - labelWidth);
        g.setColour (kDim);
        g.fillRoundedRectangle (troughX, troughY, troughWidth, 5.0f, 2.0f);
        // Never thinner than 2 px, so an empty meter still shows where it starts.
        g.setColour (colour);
        // The clamp keeps the fill inside the trough for values outside 0 to 1; a pull of 1
        // semitone arrives as 0.5 and fills 52 px.
        g.fillRoundedRectangle (troughX, troughY, std::max (juce::jlimit (0.0f, 1.0f, value) * troughWidth, 2.0f), 5.0f,
                                2.0f);
    };

    drawMeter ({ meters.getX(), topBarArea.getY() + 12, meters.getWidth(), std::max (half - 8, 0) }, clarity, kAccent,
               "clarity");
    // Full at 2 semitones of correction either way.
    drawMeter ({ meters.getX(), topBarArea.getY() + 12 + half, meters.getWidth(),
                 std::max (innerBox.getHeight() - 8 - half, 0) },
               std::abs (pull) * 0.5f, kWarm, "pull");

    g.setColour (kText);
    g.setFont (plainFont (10.0f));
    g.drawText (latencyText, latencyReadoutArea (topBarArea), juce::Justification::centredRight, true);
}
