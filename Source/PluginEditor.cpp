/*
 * Draws the plug-in's editor window and ties its controls to the processor's parameters. Control
 * values travel both ways through JUCE parameter attachments, while live pitch data flows one way,
 * from the processor's feed to the screen. A timer tick moves the scope's view and requests
 * repaints of the scope and top bar, whose paint routines then read the feed again for themselves.
 * The scope grid and the keyboard both take the active notes from the processor's currentMap(), so
 * a change of key, scale or note has to repaint both. Knobs are addressed by index during layout,
 * which ties their creation order to resized().
 */
#include "PluginEditor.h"

#include "Compat.h"
#include "PluginProcessor.h"
#include "Presets.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// The palette: one dark scheme shared by every drawing routine.
const juce::Colour kBg { 0xff101317 };     // editor background
const juce::Colour kPanel { 0xff0a0c0f };  // top bar, scope, popup menus, knob caps
const juce::Colour kAccent { 0xff4dd0c0 }; // value arcs, title, scale notes, corrected pitch
const juce::Colour kWarm { 0xffe8a74b };   // target pitch, out-of-tune marker, pull
const juce::Colour kGood { 0xff7fd9a6 };   // in-tune marker
const juce::Colour kText { 0xff7d8894 };   // captions and secondary text
const juce::Colour kDim { 0xff1c222a };    // tracks, outlines, troughs

const juce::Colour kWhite { 0xffffffff };

juce::Font plainFont (float height)
{
    return mv::compat::makeFont (height, juce::Font::plain);
}
juce::Font boldFont (float height)
{
    return mv::compat::makeFont (height, juce::Font::bold);
}

/** The feed is written by the audio thread; a value that is not a number
    must not reach a path or a rectangle. */
float finiteOrZero (float v) noexcept
{
    // Infinities become 0 as well as NaN. The callers then treat 0 Hz as "no pitch" through their
    // "> 0" tests.
    return std::isfinite (v) ? v : 0.0f;
}

/** A pitch in Hz as a fractional MIDI note (440 Hz = 69). */
double hzToNote (double hz)
{
    // 880 Hz gives 69 + 12 * 1 = 81. The floor of a millionth of a hertz keeps log2 away from zero
    // and negative input: 0 Hz comes out as a finite note near -276 instead of minus infinity.
    return 69.0 + 12.0 * std::log2 (std::max (hz, 0.000001) / 440.0);
}

/** Whether the absolute pitch class belongs to the note map. */
bool inScale (const mv::NoteMap& map, int pitchClass)
{
    // The keyboard passes 0 to 11, but the scope grid passes whole MIDI note numbers, so this
    // relies on allows() accepting both.
    return map.allows (pitchClass);
}

/** A number as fixed-point text with the given decimals; with none, in
    the plain notation that prints whole numbers without a point. A value
    that rounds to zero reads as zero, never as "-0.0". */
juce::String formatNumber (double value, int decimals)
{
    // The threshold is half of the last printed digit. With one decimal it is 0.05, so -0.04 is
    // replaced by 0 before the minus sign can be printed.
    if (std::abs (value) < 0.5 * std::pow (10.0, -decimals))
        value = 0.0;
    return juce::String (value, decimals);
}
} // namespace

//==============================================================================
juce::String noteName (float note)
{
    const auto n = (int) std::round (note); // halves away from zero
    // In C++ the remainder keeps the sign of the dividend: -1 % 12 is -1, which the correction
    // below turns into 11, a valid index into the twelve names.
    int pitchClass = n % 12;
    if (pitchClass < 0)
        pitchClass += 12;
    // Note 69 has pitch class 9 and 69 / 12 - 1 = 4, so it reads as keyNames[9] followed by 4.
    // Middle C, note 60, gets octave 4 as well.
    return juce::String (mv::keyNames[(size_t) pitchClass]) + juce::String (n / 12 - 1);
}

//==============================================================================
MelvarLNF::MelvarLNF()
{
    // Popup menus, toggles and combo text have no drawing routine in this class, so they take
    // their colours from these IDs. Knobs and combo frames are painted further down straight from
    // the palette.
    setColour (juce::ComboBox::backgroundColourId, kDim);
    setColour (juce::ComboBox::textColourId, kWhite);
    setColour (juce::ComboBox::outlineColourId, kDim.brighter (0.2f));
    setColour (juce::ComboBox::arrowColourId, kAccent);
    setColour (juce::PopupMenu::backgroundColourId, kPanel);
    // Alpha 0x40 is about a quarter opaque, which leaves the white item text readable on the
    // accent colour.
    setColour (juce::PopupMenu::highlightedBackgroundColourId, kAccent.withAlpha ((juce::uint8) 0x40));
    setColour (juce::PopupMenu::textColourId, kWhite);
    setColour (juce::ToggleButton::textColourId, kText);
    setColour (juce::ToggleButton::tickColourId, kAccent);
    setColour (juce::ToggleButton::tickDisabledColourId, kDim.brighter (0.4f));
}

// Paints in layers: the full track, the value arc over it, then the pointer and the centre cap.
// Angles are in radians, clockwise from twelve o'clock, as JUCE passes them. For a 60 px knob the
// radius is 30 and the stroke 5.1, so the arc runs at radius 24.9, the pointer reaches from about
// 28 down to 12.4 and the cap ends at 10.2.
void MelvarLNF::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                                  float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // The knob sits in the largest square that fits inside a 5-pixel margin.
    const float w = (float) std::max (width - 10, 0);
    // Clamping at 0 keeps a very small component from producing a negative size. An area of 100 x
    // 70 leaves 90 x 60, so the size is 60 and the centre falls at x + 50, y + 35.
    const float h = (float) std::max (height - 10, 0);
    const float size = std::min (w, h);
    const float cx = (float) x + 5.0f + (w - size) / 2.0f + size / 2.0f;
    const float cy = (float) y + 5.0f + (h - size) / 2.0f + size / 2.0f;
    const float radius = size / 2.0f;

    // The stroke is 8.5 % of the knob, and the 2.5 px floor takes over below about 29 px. Pulling
    // the arc in by a whole thickness leaves its outer edge, half a stroke further out, still
    // inside the square.
    const float thickness = std::max (0.085f * size, 2.5f);
    const float arcRadius = radius - thickness;
    const juce::PathStrokeType stroke (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (kDim.brighter (0.15f));
    g.strokePath (track, stroke);

    // A range that straddles zero grows its arc from the middle of the sweep,
    // so a knob at 0 shows nothing and either direction reads as a deviation.
    const float to = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    // The 0.001 margin stops a limit that is zero apart from rounding from counting as the far
    // side of zero. The middle of the sweep matches the value 0 for a range that is symmetric and
    // unskewed, such as -12 to 12.
    const bool bipolar = slider.getMinimum() < -0.001 && slider.getMaximum() > 0.001;
    const float from = bipolar ? rotaryStartAngle + (rotaryEndAngle - rotaryStartAngle) / 2.0f : rotaryStartAngle;

    juce::Path value;
    // Sorting the two ends lets the arc run forwards on either side of the middle. With a sweep of
    // 0 to 4 radians and a range of -12 to 12, a value of -6 puts "to" at 1 and "from" at 2, so
    // the arc covers 1 to 2.
    value.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, std::min (to, from), std::max (to, from), true);
    g.setColour (slider.isEnabled() ? kAccent : kText);
    g.strokePath (value, stroke);

    juce::Path pointer;
    // The pointer is built around the origin, pointing straight up, because angle 0 is twelve
    // o'clock. It has to be rotated first and moved to the knob's centre second; the other way
    // round it would swing about the component's corner.
    pointer.addRoundedRectangle (-0.32f * thickness, -radius + 0.4f * thickness, 0.64f * thickness, 0.52f * radius,
                                 0.3f * thickness, 0.3f * thickness, true, true, true, true);
    g.setColour (kWhite.withAlpha ((juce::uint8) 0xe6));
    g.fillPath (pointer, juce::AffineTransform::rotation (to).translated (cx, cy));

    g.setColour (kPanel);
    g.fillEllipse (cx - 0.34f * radius, cy - 0.34f * radius, 0.68f * radius, 0.68f * radius);
}

// Paints just the frame and the arrow. The chosen text is a Label child of the box, which JUCE
// draws on top afterwards.
void MelvarLNF::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    g.setColour (kDim);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 4.0f);

    const bool focused = juce::Component::getCurrentlyFocusedComponent() == &box;
    g.setColour (focused ? kAccent.withAlpha ((juce::uint8) 0x99) : kDim.brighter (0.25f));
    // The half-pixel inset puts the centre of the 1 px line in the middle of a pixel, so it stays
    // sharp and inside the bounds. The other outlines here use the same offset.
    g.drawRoundedRectangle (0.5f, 0.5f, (float) std::max (width - 1, 0), (float) std::max (height - 1, 0), 4.0f, 1.0f);

    const float w = (float) width;
    const float midY = (float) height / 2.0f;
    juce::Path arrow;
    // The arrow hangs from the right edge whatever the width: in a 150 px box it spans x = 132 to
    // 140 with its tip at 136.
    arrow.addTriangle (w - 18.0f, midY - 2.0f, w - 10.0f, midY - 2.0f, w - 14.0f, midY + 3.0f);
    g.setColour (kAccent);
    g.fillPath (arrow);
}

// A 15 px text box gets a 13 px font and a 16 px caption 14 px. From a height of 17 the font stays
// at 15.
juce::Font MelvarLNF::getLabelFont (juce::Label& label)
{
    // Every label, caption, text box and combo text: as tall as its box
    // allows, never more than 15 px.
    return plainFont ((float) (std::min (label.getHeight(), 17) - 2));
}

//==============================================================================
ScopeView::ScopeView (MelvarProcessor& processor)
    : proc (&processor)
{
}

// Moves the visible pitch range, held in centre and span, towards the recent input. It is kept
// apart from paint() so that the glide advances once per timer tick, not once per repaint, which
// the system may request at other moments.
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
        const float d = history.input[(size_t) i];
        // Comparisons with NaN are false, so an entry whose flag or pitch is not a number is
        // skipped without a separate test. The limits are MIDI notes, both inclusive.
        if (history.voiced[(size_t) i] >= 0.5f && d >= 20.0f && d <= 110.0f)
        {
            // The first accepted entry sets both extremes, otherwise the initial 0 would count as
            // the lowest note.
            lowest = count == 0 ? d : std::min (lowest, d);
            highest = count == 0 ? d : std::max (highest, d);
            ++count;
        }
    }

    // With fewer than five usable entries the range is left as it was, so the view holds still
    // through silence instead of falling back to a default.
    if (count >= 5)
    {
        // The first fit jumps to the data; after that the view glides 8 % per
        // frame, so a new phrase slides into place instead of jumping.
        const float t = autoRanged ? 0.08f : 1.0f;
        // From a centre of 60, data spanning 62 to 70 has its middle at 66, so one frame moves the
        // centre by 0.48 to 60.48. At this rate about half the distance is covered in eight
        // frames.
        centre += ((highest + lowest) / 2.0f - centre) * t;
        // The spread is widened by 60 % plus 4 semitones of headroom: 62 to 70 gives 8 * 1.6 + 4 =
        // 16.8. A single held note would give 4 and is raised to 6; a spread of 20 or more reaches
        // the ceiling of 36.
        const float targetSpan = juce::jlimit (6.0f, 36.0f, (highest - lowest) * 1.6f + 4.0f);
        span += (targetSpan - span) * t;
        autoRanged = true;
    }
}

juce::Rectangle<float> ScopeView::plotArea() const
{
    // Grid, names and traces share this rectangle, a 10 px margin inside the component, so they
    // line up. A component narrower or lower than 20 px gives an empty plot, not a negative one.
    return { 10.0f, 10.0f, std::max ((float) getWidth() - 20.0f, 0.0f), std::max ((float) getHeight() - 20.0f, 0.0f) };
}

// Linear map from MIDI note to pixel row, with higher notes further up. With centre 60, span 12
// and a plot from y = 10 to 170, note 60 lands at 170 - 6 / 12 * 160 = 90. Nothing is clamped
// here, so callers skip or limit notes outside the range. The division needs a span other than
// zero; advance() aims for at least 6.
float ScopeView::yOfNote (float note, juce::Rectangle<float> plot) const noexcept
{
    const float top = centre + span / 2.0f;
    const float bottom = centre - span / 2.0f;
    return plot.getBottom() - (note - bottom) / (top - bottom) * plot.getHeight();
}

// Picks the notes that get a name, lowest first. A note qualifies if it is on screen, in the scale
// and at least nameHeight pixels above the last one chosen, so names do not overlap. From a span
// of 26 semitones the list is empty; on a 160 px high plot that is about 6 px per semitone.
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
    // Starting at infinity lets the first visible scale note pass the spacing test.
    float lastNamed = std::numeric_limits<float>::infinity();
    // Rounding outwards includes the notes just past both edges; the pixel test then drops those
    // more than 1 px outside the plot.
    for (int k = (int) std::floor (bottom); k <= (int) std::ceil (top); ++k)
    {
        const float y = yOfNote ((float) k, plot);
        if (y < plot.getY() - 1.0f || y > plot.getBottom() + 1.0f || ! inScale (map, k))
            continue;
        if (lastNamed - y >= (float) nameHeight)
        {
            notes.push_back (k);
            // Updated for chosen notes only, so the spacing is measured from the last name shown
            // and a skipped note does not push the next one away.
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
    // Pitches and voiced flags for the three traces come from this one copy, so they stay matched
    // even if new data arrives during drawing.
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
        // The 0.6 px height is blended by anti-aliasing, which makes lines outside the scale
        // fainter than their colour alone would.
        g.fillRect (juce::Rectangle<float> (plot.getX(), y, plot.getWidth(), scaleNote ? 1.0f : 0.6f));
    }

    g.setColour (kText.withAlpha ((juce::uint8) 0x8c));
    for (int k : namedNotes())
    {
        const float y = yOf ((float) k);
        // The text box ends on the note's line and rises nameHeight above it, the same distance
        // namedNotes() keeps between names.
        g.drawText (noteName ((float) k),
                    juce::Rectangle<int> ((int) plot.getX() + 3, (int) y - nameHeight, 40, nameHeight),
                    juce::Justification::centredLeft, true);
    }

    struct Trace
    {
        // A reference into the local history, so the arrays are not copied. It is valid because
        // the traces and the history live in the same call.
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
                previousVoiced = false;
                continue;
            }

            // Dividing by length - 1 puts the oldest entry on the left edge of the plot and the
            // newest on the right edge.
            const float x = plot.getX() + ((float) i / (float) (length - 1)) * plot.getWidth();
            // A pitch outside the visible range runs along the plot's border instead of leaving
            // the panel. The finite check has to come first, since limiting does not turn NaN into
            // a number.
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

    // Three right-aligned boxes share the bottom line, with 4 px between them, in the hues of the
    // traces they name.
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

//==============================================================================
KeyboardStrip::KeyboardStrip (MelvarProcessor& processor)
    : proc (&processor)
{
}

// Gives the rectangle of a key for both drawing and hit testing, so a click lands on what is seen.
// At a width of 430 a white key is about 61.4 px wide: pitch class 0 covers roughly 1 to 60.4, and
// pitch class 1 is centred on the boundary at 61.4, covering 43 to 79.9. Black keys are 60 % as
// wide and as high.
juce::Rectangle<float> KeyboardStrip::keyBounds (int pitchClass) const
{
    // Position of each white key among the seven, and of the white-key
    // boundary each black key is centred on; -1 where a row does not apply.
    static constexpr int whiteIdx[12] = { 0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6 };
    static constexpr int blackAfter[12] = { -1, 1, -1, 2, -1, -1, 4, -1, 5, -1, 6, -1 };

    // Keeps both table lookups in bounds: an argument of 12 is treated as 11.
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

        const juce::Colour fill = black ? (lit ? kAccent.darker (0.45f) : juce::Colour (0xff15191e))
                                        : (lit ? kAccent.darker (0.15f) : juce::Colour (0xff232a31));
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
        // The box stops 4 px above the key's lower edge so the name does not touch the outline.
        // Taking the larger of h and 4 first keeps its height from going negative.
        g.drawText (mv::keyNames[(size_t) i], juce::Rectangle<int> (x, 0, w, std::max (h, 4) - 4),
                    juce::Justification::centredBottom, true);
    };

    // White keys go first because the black ones overlap them and must be painted on top.
    for (int i : whiteKeys)
        drawKey (i, false);
    for (int i : blackKeys)
        drawKey (i, true);
}

// Toggles the clicked note in the custom scale, first turning a fixed scale into a custom one if
// necessary. The changes go through the parameters with host notification, so the host and
// attached controls learn of them.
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
    // Black keys have already failed their test here, so in effect this finds the white key under
    // the pointer. The loop stops at the first hit.
    for (int i = 0; i < 12 && clicked < 0; ++i)
        if (keyBounds (i).contains (point))
            clicked = i;

    // White keys are inset by 1 px on both sides, so a click in the 2 px gap between two of them
    // hits nothing and changes nothing.
    if (clicked < 0)
        return;

    auto& parameters = proc->parameters;

    // The first edit of a fixed scale starts from what the keyboard shows:
    // its notes, already moved to the key, become the custom notes.
    if (! proc->isCustomScale())
    {
        // The map is taken before the first write, so the twelve notes are copied from the fixed
        // scale and not from a half-updated one.
        const auto map = proc->currentMap();
        for (int n = 0; n < 12; ++n)
            if (auto* note = parameters.getParameter (mv::noteParamId (n)))
                note->setValueNotifyingHost (inScale (map, n) ? 1.0f : 0.0f);

        // The last entry of mv::scales() is the custom scale. setValueNotifyingHost expects a
        // value from 0 to 1, hence the conversion from the choice index.
        if (auto* scale = parameters.getParameter ("scale"))
            scale->setValueNotifyingHost (scale->convertTo0to1 ((float) (mv::scales().size() - 1)));
    }

    // The toggle comes after the copy. Clicking a lit note of a fixed scale therefore keeps the
    // other notes and turns this one off, instead of starting from an old custom set.
    if (auto* note = parameters.getParameter (mv::noteParamId (clicked)))
        note->setValueNotifyingHost (note->getValue() > 0.5f ? 0.0f : 1.0f);

    repaint();
    if (onChange)
        onChange();
}

//==============================================================================
MelvarEditor::MelvarEditor (MelvarProcessor& p)
    : juce::AudioProcessorEditor (p),
      proc (p),
      scope (p),
      keyboard (p)
{
    // The children set no look of their own and find this one through their parent, so a single
    // call styles the window.
    setLookAndFeel (&lnf);

    addAndMakeVisible (scope);
    // Fits the view to whatever the feed already holds, so the first frame does not begin at the
    // default range and glide away from it.
    scope.advance();
    addAndMakeVisible (keyboard);
    // The keyboard repaints itself on a click; the scope is the other view that depends on the
    // notes.
    keyboard.onChange = [this] { scope.repaint(); };

    tuneHeader = addHeader ("TUNE");
    vibratoHeader = addHeader ("VIBRATO");
    detectionHeader = addHeader ("DETECTION");
    formantHeader = addHeader ("FORMANT");
    outputHeader = addHeader ("OUTPUT");

    // The order of these calls is the index into knobs that resized() uses: 0 to 6 tune, 7 to 14
    // vibrato, 15 to 19 detection, 20 to 22 formant, 23 to 27 output. A knob inserted or moved
    // here shifts the later indices, so the placeKnobs ranges must change with it.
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
    // JUCE notifies a combo box's listeners, the attachment among them, before it calls onChange.
    // The parameter therefore already holds the new choice when the repaint is requested.
    scaleCombo->box.onChange = showNewScale;
    keyCombo->box.onChange = showNewScale;

    presetLabel.setText ("Preset", juce::dontSendNotification);
    presetLabel.setColour (juce::Label::textColourId, kText);
    addAndMakeVisible (presetLabel);

    int itemId = 1;
    // IDs start at 1 because JUCE reserves 0 for "nothing selected". applyPreset() receives this
    // ID, so it counts from 1 too.
    for (const auto& preset : mv::presets())
        presetBox.addItem (preset.name, itemId++);
    // Shown as chosen without applying it: opening the editor changes nothing.
    presetBox.setSelectedId (1, juce::dontSendNotification);
    // Knobs, selectors and toggles follow the preset through their attachments. The keyboard and
    // scope have no attachment and need the repaint.
    presetBox.onChange = [this]
    {
        mv::applyPreset (proc.parameters, presetBox.getSelectedId());
        keyboard.repaint();
        repaint();
    };
    addAndMakeVisible (presetBox);

    addAndMakeVisible (hardTuneButton);
    // On creation the attachment sets the button to the parameter's current state, then keeps the
    // two in step.
    hardTuneAttachment = std::make_unique<APVTS::ButtonAttachment> (proc.parameters, "hardMode", hardTuneButton);
    addAndMakeVisible (midiOutButton);
    midiOutAttachment = std::make_unique<APVTS::ButtonAttachment> (proc.parameters, "midiOut", midiOutButton);

    // Setting the size calls resized() at once, and that uses the headers, selectors and knobs up
    // to index 27. It has to stay after the code that creates them.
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
    // The vector owns the label on the heap, so the returned pointer stays valid when later
    // additions make the vector reallocate.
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

    // The attachment gives the slider the parameter's range and step and installs its own text
    // functions. It must come before getInterval() is read below, and before the text functions
    // are replaced, or it would overwrite them.
    knob->attachment = std::make_unique<APVTS::SliderAttachment> (proc.parameters, parameterId, slider);

    // The knob's own text: the unit always shown, and as many decimals as
    // the parameter's step can change.
    const auto* parameter = proc.parameters.getParameter (parameterId);
    const juce::String unit = parameter != nullptr ? parameter->getLabel() : juce::String();
    const double step = slider.getInterval();
    // A step of 1 gives no decimals, 0.1 gives one and 0.01 gives two. A step of 0, meaning
    // continuous, also ends up with two.
    const int decimals = step >= 0.5 ? 0 : (step >= 0.05 ? 1 : 2);

    // Unit and decimals are captured by value because the slider calls this long after addKnob()
    // has returned. With the unit "ms" and a step of 0.1, 35.26 reads "35.3 ms".
    slider.textFromValueFunction = [unit, decimals] (double value)
    {
        auto text = formatNumber (value, decimals);
        if (unit.isNotEmpty())
            text << " " << unit;
        return text;
    };
    // The leading number of what was typed: "120 ms" is 120, a word is 0.
    slider.valueFromTextFunction = [] (const juce::String& text) { return text.getDoubleValue(); };
    // The attachment has already filled the text box with its own format, so the text is rebuilt
    // with the new function.
    slider.updateText();

    knobs.push_back (std::move (knob));
}

MelvarEditor::Combo* MelvarEditor::addCombo (const juce::String& parameterId, const juce::String& caption)
{
    auto combo = std::make_unique<Combo>();

    // The items are the parameter's own choices, in their order: the
    // attachment maps item ID n to choice index n - 1.
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (proc.parameters.getParameter (parameterId));
    // The cast yields null if the ID is unknown or the parameter is not a choice. Debug builds
    // stop here; release builds go on with an empty box.
    jassert (choice != nullptr);
    if (choice != nullptr)
        combo->box.addItemList (choice->choices, 1);
    combo->box.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (combo->box);

    combo->label.setText (caption, juce::dontSendNotification);
    combo->label.setJustificationType (juce::Justification::centredLeft);
    combo->label.setColour (juce::Label::textColourId, kText);
    addAndMakeVisible (combo->label);

    // Created after the items are in place, because the attachment selects the current choice
    // straight away and needs an item to select.
    combo->attachment = std::make_unique<APVTS::ComboBoxAttachment> (proc.parameters, parameterId, combo->box);

    combos.push_back (std::move (combo));
    // The selectors are owned by the vector through unique pointers, so pointers handed out
    // earlier survive its growth.
    return combos.back().get();
}

// Lays out the window by slicing strips off the top of one shrinking rectangle, so the order of
// the calls is the order on screen. Bars, gaps and four knob rows add up to 816 px, or 840 with
// the margins. In a lower window removeFromTop() hands out what is left, and the bottom rows
// shrink to nothing.
void MelvarEditor::resized()
{
    auto area = juce::Rectangle<int> (14, 12, std::max (getWidth() - 28, 0), std::max (getHeight() - 24, 0));
    const int innerWidth = area.getWidth();

    topBarArea = area.removeFromTop (56);
    area.removeFromTop (8);

    scope.setBounds (area.removeFromTop (180));
    area.removeFromTop (10);

    // Keyboard row: the keyboard, then the selectors in columns of caption over box.
    const auto keyboardRow = area.removeFromTop (70);
    const int rowHeight = keyboardRow.getHeight();
    const int keyboardWidth = std::min (innerWidth, 430);
    keyboard.setBounds (14, keyboardRow.getY() + 6, keyboardWidth, std::max (rowHeight - 12, 0));

    // The 24 px gap gives way when the keyboard leaves less room than that. With an inner width of
    // 976 the selectors start at 468 and have 522 px, exactly what the four columns and three gaps
    // below take.
    const int selectorsX = 14 + keyboardWidth + std::min (innerWidth - keyboardWidth, 24);
    const int columnHeight = std::max (rowHeight - 10, 0);
    auto selectors = juce::Rectangle<int> (selectorsX, keyboardRow.getY() + 10,
                                           std::max (14 + innerWidth - selectorsX, 0), columnHeight);

    // The remaining space is captured by reference, so successive calls move rightwards. With the
    // normal column height of 60 a caption gets 16 px and its box 28.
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

    // Eight columns, because the vibrato row and the combined formant and output row hold eight
    // knobs. Rows with fewer use the same width, which keeps knobs aligned vertically. Integer
    // division can leave up to 7 px free on the right.
    const int columnWidth = innerWidth / 8;
    auto placeKnob = [columnWidth] (Knob* knob, int column, juce::Rectangle<int> knobArea)
    {
        const int r = knobArea.getHeight();
        // The caption takes the bottom 16 px and the slider the rest: a 98 px area splits into 82
        // and 16. The slider is inset 6 px on both sides of its column, while the caption uses the
        // full width.
        const int sliderHeight = std::max (r - 16, 0);
        knob->slider.setBounds (20 + column * columnWidth, knobArea.getY(), std::max (columnWidth, 12) - 12,
                                sliderHeight);
        knob->label.setBounds (14 + column * columnWidth, knobArea.getY() + sliderHeight, columnWidth,
                               std::min (r, 16));
    };
    // Both ends of the index range are included. placeKnobs (23, 27, 3, ...) puts knob 25 in
    // column 3 + 2 = 5.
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
        // Growing by 2 px above and below keeps the box centred on its strip: 18 px becomes 22.
        combo->box.setBounds (space.withY (space.getY() - 2).withHeight (space.getHeight() + 4));
    };

    struct Row
    {
        juce::Rectangle<int> strip, knobArea;
    };
    // Takes the next 120 px of the window: a 4 px gap, an 18 px header strip and 98 px for knobs.
    // It shortens the shared area, so rows must be requested from top to bottom.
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
    // Kept for the last row, whose toggle reuses this x and width so that the two line up.
    const auto toggleBounds = row1.strip.removeFromRight (110);
    hardTuneButton.setBounds (toggleBounds);
    placeKnobs (0, 6, 0, row1.knobArea);

    auto row2 = takeRow();
    vibratoHeader->setBounds (row2.strip.removeFromLeft (std::min (innerWidth, 200)));
    placeStripSelector (shapeCombo, row2.strip.removeFromRight (190), 46);
    placeKnobs (7, 14, 0, row2.knobArea);

    auto row3 = takeRow();
    detectionHeader->setBounds (row3.strip.removeFromLeft (std::min (innerWidth, 200)));
    // Space is taken from the right, so the selector placed first ends up outermost: Quality at
    // the edge, then a 16 px gap, then Range.
    placeStripSelector (qualityCombo, row3.strip.removeFromRight (200), 52);
    row3.strip.removeFromRight (16);
    placeStripSelector (rangeCombo, row3.strip.removeFromRight (210), 46);
    placeKnobs (15, 19, 0, row3.knobArea);

    auto row4 = takeRow();
    formantHeader->setBounds (14, row4.strip.getY(), 200, row4.strip.getHeight());
    // Column 3 is also the first column of knobs 23 to 27, so the header sits above its own group.
    outputHeader->setBounds (3 * columnWidth + 14, row4.strip.getY(), 200, row4.strip.getHeight());
    midiOutButton.setBounds (toggleBounds.getX(), row4.strip.getY(), toggleBounds.getWidth(), row4.strip.getHeight());
    placeKnobs (20, 22, 0, row4.knobArea);
    placeKnobs (23, 27, 3, row4.knobArea);
}

// Paints the background and the top bar; the rest belongs to child components. The bar is filled
// from left to right by cutting pieces off "inner", so a changed width moves everything after it
// up to the latency text, which is aligned to the right edge. "innerBox" keeps the uncut area for
// that and for vertical centring.
void MelvarEditor::paint (juce::Graphics& g)
{
    g.fillAll (kBg);

    g.setColour (kPanel);
    g.fillRoundedRectangle (topBarArea.toFloat(), 8.0f);
    g.setColour (kDim);
    g.drawRoundedRectangle ((float) topBarArea.getX() + 0.5f, (float) topBarArea.getY() + 0.5f,
                            (float) std::max (topBarArea.getWidth() - 1, 0),
                            (float) std::max (topBarArea.getHeight() - 1, 0), 8.0f, 1.0f);

    auto inner =
        juce::Rectangle<int> (topBarArea.getX() + 14, topBarArea.getY() + 8, std::max (topBarArea.getWidth() - 28, 0),
                              std::max (topBarArea.getHeight() - 16, 0));
    const auto innerBox = inner;

    const auto& feed = proc.feed;
    // The feed values are loaded once into locals, so a test and the drawing that follows it see
    // the same number even if the audio thread writes in between.
    const bool voiced = feed.feedVoiced.load();
    const float inputHz = finiteOrZero (feed.feedInputHz.load());
    const float targetHz = finiteOrZero (feed.feedTargetHz.load());
    const float outputHz = finiteOrZero (feed.feedOutputHz.load());
    const float clarity = finiteOrZero (feed.feedClarity.load());
    const float pull = finiteOrZero (feed.feedPull.load());

    g.setColour (kAccent);
    g.setFont (boldFont (20.0f));
    g.drawText ("MELVAR", inner.removeFromLeft (100), juce::Justification::centredLeft, true);

    g.setColour (kText.withAlpha ((juce::uint8) 0x80));
    g.setFont (plainFont (10.0f));
    g.drawText ("pitch correction", inner.removeFromLeft (92), juce::Justification::centredLeft, true);

    // Besides the voiced flag a positive frequency is required, since finiteOrZero() turns a bad
    // value into 0, which would otherwise be shown as a nonsense note.
    const bool showNote = voiced && outputHz > 0.0f;
    g.setColour (voiced ? kWhite : kText.withAlpha ((juce::uint8) 0x66));
    g.setFont (boldFont (26.0f));
    g.drawText (showNote ? noteName ((float) hzToNote (outputHz)) : juce::String ("--"), inner.removeFromLeft (86),
                juce::Justification::centredLeft, true);

    // Cents meter: 250 px for -50 … +50 cents, centred in its column.
    const auto centsColumn = inner.removeFromLeft (std::min (inner.getWidth(), 260));
    const int x0 = centsColumn.getX() + (centsColumn.getWidth() - 250) / 2;
    const int y0 = innerBox.getY() + (innerBox.getHeight() - 8) / 2;
    g.setColour (kDim);
    g.fillRoundedRectangle ((float) x0, (float) y0, 250.0f, 8.0f, 3.0f);
    // The meter has 2.5 px per cent, so marks 62.5 px apart stand for 25 cents. The centre mark is
    // stronger; comparing floats for equality works because 125 is represented exactly.
    for (float d : { 0.0f, 62.5f, 125.0f, 187.5f, 250.0f })
    {
        g.setColour (kText.withAlpha ((juce::uint8) (d == 125.0f ? 0x99 : 0x40)));
        g.fillRect (juce::Rectangle<float> ((float) x0 + d - 0.5f, (float) y0 - 4.0f, 1.0f, 16.0f));
    }

    if (voiced && inputHz > 0.0f && targetHz > 0.0f)
    {
        // Positive means the input is sharp of the target. 445 Hz against 440 Hz is about 19.6
        // cents, which puts the marker's centre 48.9 px right of the middle.
        const double cents =
            1200.0 * std::log2 (std::max ((double) inputHz, 0.000001) / std::max ((double) targetHz, 0.000001));
        const float clamped = (float) juce::jlimit (-50.0, 50.0, cents);
        // The colour uses the unlimited deviation, while the marker and its text use the limited
        // one, so an input 80 cents sharp reads 50.0 at the end of the scale.
        g.setColour (std::abs (cents) < 5.0 ? kGood : kWarm);
        g.fillRoundedRectangle ((float) x0 + 125.0f + 2.5f * clamped - 3.0f, (float) y0 - 4.0f, 6.0f, 16.0f, 3.0f);

        g.setColour (kText);
        g.setFont (plainFont (10.0f));
        g.drawText (formatNumber (clamped, 1) + " ct  in", juce::Rectangle<int> (x0, y0 + 13, 120, 12),
                    juce::Justification::centredLeft, true);
        g.drawText (formatNumber (inputHz, 2) + " Hz", juce::Rectangle<int> (x0 + 130, y0 + 13, 120, 12),
                    juce::Justification::centredRight, true);
    }

    inner.removeFromLeft (16);
    const auto meters = inner.removeFromLeft (std::min (inner.getWidth(), 150));
    // In the 56 px bar the inner height is 40, so half is 20. The two meters are then 12 px high
    // and start 12 and 32 px below the top of the bar.
    const int half = innerBox.getHeight() / 2;

    auto drawMeter = [&g] (juce::Rectangle<int> area, float value, juce::Colour colour, const juce::String& text)
    {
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
        // The value is a fraction from 0 to 1. With the full 150 px column the trough is 104 px
        // wide, so 0.5 fills 52 px.
        g.fillRoundedRectangle (troughX, troughY, std::max (juce::jlimit (0.0f, 1.0f, value) * troughWidth, 2.0f), 5.0f,
                                2.0f);
    };

    drawMeter ({ meters.getX(), topBarArea.getY() + 12, meters.getWidth(), std::max (half - 8, 0) }, clarity, kAccent,
               "clarity");
    // Full at 2 semitones of correction either way.
    drawMeter ({ meters.getX(), topBarArea.getY() + 12 + half, meters.getWidth(),
                 std::max (innerBox.getHeight() - 8 - half, 0) },
               std::abs (pull) * 0.5f, kWarm, "pull");

    // Limited to what the meters leave over, so in a narrow window the text is shortened instead
    // of running across them.
    const int latencyWidth = std::min (inner.getWidth(), 150);
    g.setColour (kText);
    g.setFont (plainFont (10.0f));
    g.drawText (
        latencyText,
        juce::Rectangle<int> (innerBox.getRight() - latencyWidth, innerBox.getY(), latencyWidth, innerBox.getHeight()),
        juce::Justification::centredRight, true);
}

void MelvarEditor::timerCallback()
{
    const int latency = proc.feed.feedLatency.load();
    // The rate can still be 0 before the host has prepared the plug-in. The negated test also
    // catches NaN, and the 44100 fallback keeps the division below defined.
    double sampleRate = proc.getSampleRate();
    if (! (sampleRate > 0.0))
        sampleRate = 44100.0;

    // 512 samples at 44100 Hz read "latency 512 smp  (11.6 ms)". The text is stored because
    // paint() draws it later, when the repaint requested below is carried out.
    latencyText =
        "latency " + juce::String (latency) + " smp  (" + formatNumber (latency * 1000.0 / sampleRate, 1) + " ms)";

    // The range moves first, so the repaint that follows shows the new view.
    scope.advance();
    scope.repaint();
    // The bar is the one part the editor itself paints from live data, so the background and the
    // other children are spared a redraw on these ticks.
    repaint (topBarArea.getIntersection (getLocalBounds()));
}
