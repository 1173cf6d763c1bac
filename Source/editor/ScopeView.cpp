/*
 * Draws the pitch history as three curves over a semitone grid whose vertical range follows the
 * sung notes. advance() refits the shared centre and span; paint() and namedNotes() only read
 * them, both through yOfNote(), so grid lines, names and curves agree on where a note lies.
 * advance() and paint() each take their own copy of the history, so without calls to advance() the
 * curves could still change while the range stood still.
 */
#include "ScopeView.h"

#include "Notes.h"
#include "Palette.h"
#include "PluginProcessor.h"
#include "Text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

ScopeView::ScopeView (MelvarProcessor& processor)
    : proc (&processor)
{
}

void ScopeView::advance()
{
    mv::ScopeHistory history;
    proc->feed.readHistory (history);
    constexpr int length = mv::ScopeHistory::length;

    // Fit the range to the voiced notes a singer can plausibly produce; a
    // stray wrong detection far outside them does not stretch the view.
    int count = 0;
    float lowest = 0.0f, highest = 0.0f;
    for (int i = 0; i < length; ++i)
    {
        // A NaN fails both comparisons, so it never reaches the minimum or maximum.
        const float d = history.input[(size_t) i];
        if (history.voiced[(size_t) i] >= 0.5f && d >= 20.0f && d <= 110.0f)
        {
            // The first accepted note sets both ends; otherwise the initial 0 would stay as the
            // lowest.
            lowest = count == 0 ? d : std::min (lowest, d);
            highest = count == 0 ? d : std::max (highest, d);
            ++count;
        }
    }

    // With fewer than five usable entries the range stays as it was, so the view holds still
    // through silence.
    if (count >= 5)
    {
        // The first fit jumps to the data; after that the view glides 8 % per
        // frame, so a new phrase slides into place instead of jumping.
        const float t = autoRanged ? 0.08f : 1.0f;
        centre += ((highest + lowest) / 2.0f - centre) * t;
        // Notes from 57 to 64 give 7 * 1.6 + 4 = 15.2 semitones. A single held note gives 4,
        // raised to 6, which also keeps the span above zero for the division in yOfNote().
        const float targetSpan = juce::jlimit (6.0f, 36.0f, (highest - lowest) * 1.6f + 4.0f);
        span += (targetSpan - span) * t;
        autoRanged = true;
    }
}

juce::Rectangle<float> ScopeView::plotArea() const
{
    return { 10.0f, 10.0f, std::max ((float) getWidth() - 20.0f, 0.0f), std::max ((float) getHeight() - 20.0f, 0.0f) };
}

// Maps the bottom of the range to the plot's lower edge and the top to its upper edge, since y
// grows downward. Notes outside the range land outside the plot; callers skip or clamp them.
float ScopeView::yOfNote (float note, juce::Rectangle<float> plot) const noexcept
{
    const float top = centre + span / 2.0f;
    const float bottom = centre - span / 2.0f;
    return plot.getBottom() - (note - bottom) / (top - bottom) * plot.getHeight();
}

std::vector<int> ScopeView::namedNotes() const
{
    std::vector<int> notes;
    // Names only while the lines are far enough apart to carry most of them.
    if (! (span < 26.0f))
        return notes;

    const auto plot = plotArea();
    const float top = centre + span / 2.0f;
    const float bottom = centre - span / 2.0f;
    const auto map = proc->currentMap();
    // Infinity lets the first visible scale note pass the spacing test whatever its y.
    float lastNamed = std::numeric_limits<float>::infinity();
    for (int k = (int) std::floor (bottom); k <= (int) std::ceil (top); ++k)
    {
        const float y = yOfNote ((float) k, plot);
        if (y < plot.getY() - 1.0f || y > plot.getBottom() + 1.0f || ! inScale (map, k))
            continue;
        // Notes rise while y falls, so this difference is the distance up from the last name. In a
        // plot 160 pixels high with a span of 20, a semitone is 8 pixels and is skipped, while a
        // whole tone is 16 and is named.
        if (lastNamed - y >= (float) nameHeight)
        {
            notes.push_back (k);
            lastNamed = y;
        }
    }
    return notes;
}

void ScopeView::paint (juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();

    g.setColour (kPanel);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 8.0f);
    g.setColour (kDim);
    g.drawRoundedRectangle (0.5f, 0.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f), 8.0f, 1.0f);

    const auto plot = plotArea();

    // One snapshot of the history, oldest entry first.
    mv::ScopeHistory history;
    proc->feed.readHistory (history);
    constexpr int length = mv::ScopeHistory::length;

    const float top = centre + span / 2.0f;
    const float bottom = centre - span / 2.0f;
    auto yOf = [&] (float v) { return yOfNote (v, plot); };

    const auto map = proc->currentMap();

    g.setFont (plainFont (10.0f));
    for (int k = (int) std::floor (bottom); k <= (int) std::ceil (top); ++k)
    {
        const float y = yOf ((float) k);
        if (y < plot.getY() - 1.0f || y > plot.getBottom() + 1.0f)
            continue;

        const bool scaleNote = inScale (map, k);
        g.setColour (scaleNote ? kDim.brighter (0.55f) : kDim.brighter (0.12f));
        g.fillRect (juce::Rectangle<float> (plot.getX(), y, plot.getWidth(), scaleNote ? 1.0f : 0.6f));
    }

    g.setColour (kText.withAlpha ((juce::uint8) 0x8c));
    for (int k : namedNotes())
    {
        const float y = yOf ((float) k);
        g.drawText (noteName ((float) k),
                    juce::Rectangle<int> ((int) plot.getX() + 3, (int) y - nameHeight, 40, nameHeight),
                    juce::Justification::centredLeft, true);
    }

    struct Trace
    {
        // Refers into the local history copy, which outlives the traces.
        const std::array<float, length>& values;
        juce::Colour colour;
        float width;
    };
    // Corrected pitch last, so it lies on top.
    const Trace traces[] = { { history.target, kWarm.withAlpha ((juce::uint8) 0x59), 1.0f },
                             { history.input, kText.withAlpha ((juce::uint8) 0xbf), 1.2f },
                             { history.output, kAccent, 2.0f } };

    for (const auto& trace : traces)
    {
        juce::Path path;
        bool previousVoiced = false;
        for (int i = 0; i < length; ++i)
        {
            const float v = trace.values[(size_t) i];
            // Unvoiced moments leave a gap; so does a value that is not a number.
            if (! (history.voiced[(size_t) i] >= 0.5f) || ! std::isfinite (v))
            {
                // Forces the next voiced entry to start a new subpath, so no line bridges the gap.
                previousVoiced = false;
                continue;
            }

            const float x = plot.getX() + ((float) i / (float) (length - 1)) * plot.getWidth();
            // A finite pitch beyond the visible range runs along the plot's edge instead of
            // leaving it.
            const float y = juce::jlimit (plot.getY(), plot.getBottom(), yOf (v));
            if (previousVoiced)
                path.lineTo (x, y);
            else
                path.startNewSubPath (x, y);
            previousVoiced = true;
        }

        g.setColour (trace.colour);
        g.strokePath (path,
                      juce::PathStrokeType (trace.width, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    }

    const int legendY = (int) plot.getBottom() - 12;
    const int right = (int) (plot.getX() + plot.getWidth());
    g.setFont (plainFont (10.0f));
    g.setColour (kWarm.withAlpha ((juce::uint8) 0x80));
    g.drawText ("target", juce::Rectangle<int> (right - 196, legendY, 46, 12), juce::Justification::centredRight, true);
    g.setColour (kText.withAlpha ((juce::uint8) 0x8c));
    g.drawText ("input", juce::Rectangle<int> (right - 146, legendY, 46, 12), juce::Justification::centredRight, true);
    g.setColour (kAccent);
    g.drawText ("corrected", juce::Rectangle<int> (right - 96, legendY, 96, 12), juce::Justification::centredRight,
                true);
}
