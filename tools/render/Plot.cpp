#include "Plot.h"

#include "WriteBeside.h"

#include "Compat.h"
#include "dsp/MidiState.h"
#include "dsp/Modes.h"
#include "dsp/Scales.h"
#include "editor/Notes.h"
#include "editor/Palette.h"
#include "editor/Text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace renderer
{

namespace
{

// Time runs across at 100 pixels a second up to 4000 pixels; a longer take
// is fitted into 4000. A short one still gets room for the header.
constexpr double pixelsPerSecond = 100.0;
constexpr double widestPlot = 4000.0, narrowestPlot = 360.0;

// Pitch runs up at 14 pixels a semitone over the sung range and two
// semitones either side of it, an octave at least; a wider range is
// squeezed into 640 pixels.
constexpr float semitonePixels = 14.0f, tallestPlot = 640.0f;
constexpr int marginSemitones = 2, narrowestSpan = 12;

// Around the plot: the header above, the note names left, the time axis below.
constexpr int leftMargin = 44, rightMargin = 16, topMargin = 44, bottomMargin = 28;
constexpr float smallText = 10.0f, captionText = 12.0f;

// Note names stay at least this far apart.
constexpr float labelSpacing = 11.0f;

// A sung note this far from its target, in or out, is marked with its deviation.
constexpr float largeCents = 15.0f;

/** One thing drawn, in pixels. The PNG and the SVG draw exactly these. */
struct Shape
{
    enum class Kind
    {
        fill,  // the box filled
        frame, // a line of width `size` just inside the box
        line,  // the points joined, `size` wide
        text   // at points[0]: its left, centre or right end, centred vertically
    };
    enum class Align
    {
        left,
        centre,
        right
    };

    Kind kind = Kind::fill;
    juce::Colour colour;
    juce::Rectangle<float> box;
    std::vector<juce::Point<float>> points;
    float size = 1.0f; // line width, or text height
    juce::String text;
    Align align = Align::left;
    bool bold = false;
    bool clipped = false; // to the plot area
    juce::String role;    // what it shows: the SVG's class
};

struct Layout
{
    int width = 0, height = 0;
    juce::Rectangle<float> plot;
    std::vector<Shape> shapes;
};

/** How a curve is drawn, and where the data keeps it. */
struct CurveStyle
{
    PlotCurve PlotData::*curve;
    const char* name;
    juce::Colour colour;
    float width;
};

/** The curves in the order drawn: the target a broad band beneath, the
    output on top. */
const std::array<CurveStyle, 3>& curveStyles()
{
    static const std::array<CurveStyle, 3> styles { { { &PlotData::target, "target",
                                                        kWarm.withAlpha ((juce::uint8) 0x99), 5.0f },
                                                      { &PlotData::input, "input", kText, 1.5f },
                                                      { &PlotData::output, "output", kAccent, 2.0f } } };
    return styles;
}

juce::Font fontOf (const Shape& s)
{
    return s.bold ? boldFont (s.size) : plainFont (s.size);
}

float widthOf (const juce::String& text, float size, bool bold = false)
{
    return mv::compat::stringWidth (bold ? boldFont (size) : plainFont (size), text);
}

juce::String signedCents (float cents)
{
    const auto rounded = (int) std::lround (cents);
    return (rounded > 0 ? "+" : "") + juce::String (rounded);
}

/** The lowest and the highest whole note of the grid: the sung range without
    the odd stray detection, two semitones either side, an octave at least. */
std::pair<int, int> noteSpan (const PlotData& data)
{
    std::vector<float> notes;
    for (const auto* curve : { &data.input, &data.target, &data.output })
        for (const auto& stretch : *curve)
            for (const auto& p : stretch)
                if (p.note >= 12.0f && p.note <= 120.0f)
                    notes.push_back (p.note);

    int low = 60 - narrowestSpan / 2, high = 60 + narrowestSpan / 2;
    if (! notes.empty())
    {
        std::sort (notes.begin(), notes.end());
        const auto at = [&notes] (double q) { return notes[(size_t) std::lround (q * (double) (notes.size() - 1))]; };
        low = (int) std::floor (at (0.005)) - marginSemitones;
        high = (int) std::ceil (at (0.995)) + marginSemitones;
    }
    while (high - low < narrowestSpan)
    {
        --low;
        if (high - low < narrowestSpan)
            ++high;
    }
    return { low, high };
}

/** Places everything the picture shows. */
class LayoutBuilder
{
public:
    explicit LayoutBuilder (const PlotData& d)
        : data (d)
    {
        std::tie (lowNote, highNote) = noteSpan (data);
        const int rows = highNote - lowNote + 1;
        rowPixels = std::min (semitonePixels, tallestPlot / (float) rows);

        const double seconds = std::max (data.seconds, 0.0);
        secondPixels = seconds * pixelsPerSecond > widestPlot ? widestPlot / seconds : pixelsPerSecond;
        const auto plotWidth = std::max (narrowestPlot, std::ceil (seconds * secondPixels));
        const auto plotHeight = std::ceil ((float) rows * rowPixels);

        layout.plot = { (float) leftMargin, (float) topMargin, (float) plotWidth, plotHeight };
        layout.width = leftMargin + (int) plotWidth + rightMargin;
        layout.height = topMargin + (int) plotHeight + bottomMargin;
    }

    Layout build()
    {
        const auto& plot = layout.plot;
        box (Shape::Kind::fill, { 0.0f, 0.0f, (float) layout.width, (float) layout.height }, kBg, "background");
        box (Shape::Kind::fill, plot, kPanel, "plot");
        box (Shape::Kind::frame, plot.expanded (1.0f), kDim, "frame");

        addTimeAxis();
        addNoteGrid();
        for (const auto& style : curveStyles())
            addCurve (data.*style.curve, style);
        addDeviations();
        addHeader();
        return std::move (layout);
    }

private:
    float xOf (double seconds) const { return layout.plot.getX() + (float) (seconds * secondPixels); }

    float yOf (float note) const { return layout.plot.getBottom() - (note - ((float) lowNote - 0.5f)) * rowPixels; }

    /** A box filled, or framed by a line one pixel wide. */
    void box (Shape::Kind kind, juce::Rectangle<float> area, juce::Colour colour, const juce::String& role)
    {
        Shape s;
        s.kind = kind;
        s.box = area;
        s.colour = colour;
        s.role = role;
        layout.shapes.push_back (std::move (s));
    }

    void line (std::vector<juce::Point<float>> points, juce::Colour colour, float width, const juce::String& role,
               bool clipped)
    {
        Shape s;
        s.kind = Shape::Kind::line;
        s.points = std::move (points);
        s.colour = colour;
        s.size = width;
        s.role = role;
        s.clipped = clipped;
        layout.shapes.push_back (std::move (s));
    }

    void text (juce::Point<float> at, const juce::String& t, juce::Colour colour, float size, Shape::Align align,
               const juce::String& role, bool bold = false, bool clipped = false)
    {
        Shape s;
        s.kind = Shape::Kind::text;
        s.points = { at };
        s.text = t;
        s.colour = colour;
        s.size = size;
        s.align = align;
        s.bold = bold;
        s.role = role;
        s.clipped = clipped;
        layout.shapes.push_back (std::move (s));
    }

    /** Seconds along the bottom, every 1, 2, 5, 10 ... seconds, whichever
        first leaves 60 pixels between the labels, with a faint line up
        through the plot at each. */
    void addTimeAxis()
    {
        const auto& plot = layout.plot;
        double step = 1.0;
        for (const double s : { 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 1200.0 })
        {
            step = s;
            if (s * secondPixels >= 60.0)
                break;
        }
        const double last = (double) plot.getWidth() / secondPixels;
        for (int i = 0; (double) i * step <= last + 1.0e-9; ++i)
        {
            const double t = (double) i * step;
            const float x = std::floor (xOf (t)) + 0.5f;
            if (i > 0)
                line ({ { x, plot.getY() }, { x, plot.getBottom() } }, kDim, 1.0f, "time-grid", true);
            line ({ { x, plot.getBottom() + 1.0f }, { x, plot.getBottom() + 5.0f } }, kText, 1.0f, "time-tick", false);
            text ({ x, plot.getBottom() + 15.0f }, formatNumber (t, 0) + " s", kText, smallText, Shape::Align::centre,
                  "time");
        }
    }

    /** A line for every semitone, brighter on the allowed notes, and their
        names at the left: the allowed ones in the accent colour, the others
        dimmer, and only while there is room for them. */
    void addNoteGrid()
    {
        const auto& plot = layout.plot;
        const bool roomForAll = rowPixels >= labelSpacing;
        float lastLabel = std::numeric_limits<float>::infinity();
        for (int k = lowNote; k <= highNote; ++k)
        {
            const bool allowed = data.allowed[(size_t) (((k % 12) + 12) % 12)];
            const float y = std::floor (yOf ((float) k)) + 0.5f;
            line ({ { plot.getX(), y }, { plot.getRight(), y } },
                  allowed ? kDim.brighter (0.55f) : kDim.brighter (0.12f), 1.0f, allowed ? "row allowed" : "row", true);
            if ((allowed || roomForAll) && lastLabel - y >= labelSpacing)
            {
                text ({ plot.getX() - 6.0f, y }, noteName ((float) k),
                      allowed ? kAccent : kText.withAlpha ((juce::uint8) 0x80), smallText, Shape::Align::right,
                      allowed ? "note allowed" : "note");
                lastLabel = y;
            }
        }
    }

    /** A curve's voiced stretches as lines, a point per half pixel across
        (the mean of the points that fall in it), so a long take draws no
        more than the picture can show. */
    void addCurve (const PlotCurve& curve, const CurveStyle& style)
    {
        for (const auto& stretch : curve)
        {
            std::vector<juce::Point<float>> points;
            long bucket = 0;
            float sumX = 0.0f, sumY = 0.0f;
            int count = 0;
            auto flush = [&]
            {
                if (count > 0)
                    points.push_back ({ sumX / (float) count, sumY / (float) count });
                sumX = sumY = 0.0f;
                count = 0;
            };
            for (const auto& p : stretch)
            {
                const float x = xOf (p.seconds), y = yOf (p.note);
                const auto b = (long) std::floor (x * 2.0f);
                if (b != bucket)
                    flush();
                bucket = b;
                sumX += x;
                sumY += y;
                ++count;
            }
            flush();
            if (points.size() == 1)
                points.push_back (points.front() + juce::Point<float> (0.5f, 0.0f));
            if (! points.empty())
                line (std::move (points), style.colour, style.width, style.name, true);
        }
    }

    /** Each sung note far from its target, marked at its start by how far it
        was sung (green where the output came out in tune) and how far the
        output is (amber where it did not), on the side of the target line
        away from the curve. A mark that would cover an earlier one is left
        out, the amber ones placed first. */
    void addDeviations()
    {
        std::vector<juce::Rectangle<float>> placed;
        for (const bool stillOff : { true, false })
            for (const auto& n : data.notes)
            {
                const bool sungOff = std::abs (n.inputCents) >= largeCents;
                const bool outputOff = std::abs (n.outputCents) >= largeCents;
                if (outputOff != stillOff || ! (sungOff || outputOff))
                    continue;

                juce::StringArray parts;
                if (sungOff)
                    parts.add (signedCents (n.inputCents));
                if (outputOff)
                    parts.add ("out " + signedCents (n.outputCents));
                const auto label = parts.joinIntoString (" ");

                const float side = (sungOff ? n.inputCents : n.outputCents) > 0.0f ? 1.0f : -1.0f;
                const float x = xOf (n.startSeconds) + 5.0f;
                const float y = yOf (n.targetNote) + side * 10.0f;
                const juce::Rectangle<float> box (x, y - smallText / 2.0f, widthOf (label, smallText), smallText);
                if (std::any_of (placed.begin(), placed.end(),
                                 [&box] (const auto& other) { return other.expanded (2.0f).intersects (box); }))
                    continue;
                placed.push_back (box);
                text ({ x, y }, label, stillOff ? kWarm : kGood, smallText, Shape::Align::left,
                      stillOff ? "deviation off" : "deviation", false, true);
            }
    }

    /** The key and scale at the left; at the right what the curves are and
        what the marks say. */
    void addHeader()
    {
        const auto& plot = layout.plot;
        const float top = 15.0f, second = 32.0f;
        text ({ plot.getX(), top }, data.caption, kAccent, captionText, Shape::Align::left, "caption", true);
        const auto summary = formatNumber (data.seconds, 1) + " s, " + juce::String ((int) data.notes.size()) +
                             (data.notes.size() == 1 ? " note" : " notes");
        text ({ plot.getX() + widthOf (data.caption, captionText, true) + 10.0f, top }, summary, kText, smallText,
              Shape::Align::left, "summary");

        // Right-aligned from the last curve drawn, each name after a short
        // stroke of its curve.
        float right = plot.getRight();
        const auto& styles = curveStyles();
        for (auto style = styles.rbegin(); style != styles.rend(); ++style)
        {
            text ({ right, top }, style->name, kText, smallText, Shape::Align::right, "legend");
            right -= widthOf (style->name, smallText) + 5.0f;
            line ({ { right - 16.0f, top }, { right, top } }, style->colour, style->width, "legend", false);
            right -= 30.0f;
        }

        right = plot.getRight();
        const std::pair<juce::String, juce::Colour> marks[] = { { "still off", kText },
                                                                { "+n out +m", kWarm },
                                                                { "corrected,", kText },
                                                                { "+n", kGood },
                                                                { "cents off as sung:", kText } };
        for (const auto& [words, colour] : marks)
        {
            text ({ right, second }, words, colour, smallText, Shape::Align::right, "legend");
            right -= widthOf (words, smallText) + 4.0f;
        }
    }

    const PlotData& data;
    Layout layout;
    int lowNote = 0, highNote = 0;
    float rowPixels = semitonePixels;
    double secondPixels = pixelsPerSecond;
};

Layout layOut (const PlotData& data)
{
    return LayoutBuilder (data).build();
}

/** Extends a curve by a point where the voice is voiced and ends its
    stretch where it is not. */
void extend (PlotCurve& curve, bool& open, bool voiced, double seconds, float note)
{
    if (! voiced)
    {
        open = false;
        return;
    }
    if (! open)
        curve.emplace_back();
    open = true;
    curve.back().push_back ({ seconds, note });
}

/** The curve without its slips: a point more than a semitone from the
    median of the 120 ms around it (the first or last 120 ms of its stretch
    near either end) is left out. A detector that picks up a voice as it
    starts or fades can land an octave off for several hops, too briefly to
    be heard as a pitch (a listener's tracker hears none there), and would
    draw a spike across the picture. A real note change keeps its points:
    each lies on the side of the change that holds most of its window. */
PlotCurve withoutSlips (const PlotCurve& curve)
{
    constexpr double span = 0.12;
    constexpr float slip = 1.0f;
    PlotCurve kept;
    std::vector<float> around;
    for (const auto& stretch : curve)
    {
        std::vector<PlotPoint> points;
        const double start = stretch.front().seconds, end = stretch.back().seconds;
        size_t first = 0, last = 0; // the window: stretch[first] up to before stretch[last]
        for (const auto& p : stretch)
        {
            const double from = std::max (start, std::min (p.seconds - span / 2.0, end - span));
            while (stretch[first].seconds < from)
                ++first;
            while (last < stretch.size() && stretch[last].seconds <= from + span)
                ++last;
            around.clear();
            for (size_t j = first; j < last; ++j)
                around.push_back (stretch[j].note);
            const auto middle = around.begin() + (std::ptrdiff_t) (around.size() / 2);
            std::nth_element (around.begin(), middle, around.end());
            if (std::abs (p.note - *middle) <= slip)
                points.push_back (p);
        }
        if (! points.empty())
            kept.push_back (std::move (points));
    }
    return kept;
}

juce::String number (float v)
{
    auto s = juce::String (v, 1);
    return s.endsWith (".0") ? s.dropLastCharacters (2) : s;
}

juce::String hex (juce::Colour c)
{
    return "#" + c.toDisplayString (false).toLowerCase();
}

void setColour (juce::XmlElement& e, const juce::String& attribute, juce::Colour c)
{
    e.setAttribute (attribute, hex (c));
    if (c.getAlpha() < 255)
        e.setAttribute (attribute + "-opacity", juce::String (c.getFloatAlpha(), 2));
}

} // namespace

PlotData gatherPlot (const std::vector<MelvarProcessor::HopReport>& hops, const analysis::PitchTrack& measuredOutput,
                     std::vector<renderanalysis::SungNote> notes, const std::vector<midifile::TimedMidi>& midiIn,
                     const MelvarProcessor& processor, int latency, int length, double sampleRate)
{
    PlotData data;
    data.seconds = (double) length / sampleRate;
    const double shift = (double) latency / sampleRate;
    const auto mode = mv::targetModeOf ((int) processor.rawValue ("targetMode"));

    // The keys held, replayed from the MIDI as the processor heard it: the
    // MIDI target is only a target while a key is down.
    mv::MidiState keys;
    size_t nextEvent = 0;

    PlotCurve input, target, output;
    bool inputOpen = false, targetOpen = false;
    for (const auto& h : hops)
    {
        for (; nextEvent < midiIn.size() && midiIn[nextEvent].sample <= h.sample; ++nextEvent)
            keys.handleEvent (midiIn[nextEvent].message.getRawData(), midiIn[nextEvent].message.getRawDataSize());

        const double t = (double) h.sample / sampleRate - shift;
        const bool inTake = t >= 0.0 && t <= data.seconds;
        const bool held = mode != mv::TargetMode::midi || keys.targetNote (mode) >= 0.0f;
        extend (input, inputOpen, inTake && h.voiced && h.hz > 0.0f, t, h.note);
        extend (target, targetOpen, inTake && h.voiced && held, t, h.targetNote);
    }

    // The output as measured, each hop at the middle of the window it heard.
    bool outputOpen = false;
    for (const auto& h : measuredOutput.hops)
    {
        const auto centre = h.windowLength > 0 ? h.windowEnd - h.windowLength / 2 : h.sampleIndex;
        extend (output, outputOpen, h.voiced && h.hz > 0.0f, (double) centre / sampleRate, h.note);
    }
    data.input = withoutSlips (input);
    data.target = withoutSlips (target);
    data.output = withoutSlips (output);

    for (auto& n : notes)
    {
        n.startSeconds -= shift;
        n.endSeconds -= shift;
    }
    data.notes = std::move (notes);

    const auto map = processor.currentMap();
    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
        data.allowed[(size_t) pitchClass] = mode != mv::TargetMode::scale || inScale (map, pitchClass);

    if (mode == mv::TargetMode::midi)
        data.caption = "MIDI target";
    else if (mode == mv::TargetMode::chromatic)
        data.caption = "Chromatic";
    else if (processor.isCustomScale())
        data.caption = "Custom scale";
    else
    {
        const auto key = juce::jlimit (0, 11, (int) processor.rawValue ("key"));
        const auto scale = juce::jlimit (0, (int) mv::scales().size() - 1, (int) processor.rawValue ("scale"));
        data.caption = juce::String (mv::keyNames[(size_t) key]) + " " + mv::scales()[(size_t) scale].name;
    }
    return data;
}

std::optional<Failure> checkPlotDestination (const juce::File& file)
{
    if (! file.hasFileExtension ("png;svg"))
        return Failure { "cannot write the plot '" + file.getFullPathName() + "': a plot is a .png or an .svg file" };
    if (auto problem = midifile::checkWritable (file); problem.isNotEmpty())
        return Failure { problem };
    return {};
}

juce::String plotSvg (const PlotData& data)
{
    const auto layout = layOut (data);
    const auto& plot = layout.plot;

    juce::XmlElement svg ("svg");
    svg.setAttribute ("xmlns", "http://www.w3.org/2000/svg");
    svg.setAttribute ("width", layout.width);
    svg.setAttribute ("height", layout.height);
    svg.setAttribute ("viewBox", "0 0 " + juce::String (layout.width) + " " + juce::String (layout.height));
    // The typeface the PNG is set in, whose widths the layout measured.
    svg.setAttribute ("font-family", plainFont (smallText).getTypefacePtr()->getName() + ", sans-serif");

    auto* area = svg.createNewChildElement ("defs")->createNewChildElement ("clipPath");
    area->setAttribute ("id", "plot-area");
    auto* areaBox = area->createNewChildElement ("rect");
    areaBox->setAttribute ("x", number (plot.getX()));
    areaBox->setAttribute ("y", number (plot.getY()));
    areaBox->setAttribute ("width", number (plot.getWidth()));
    areaBox->setAttribute ("height", number (plot.getHeight()));

    for (const auto& s : layout.shapes)
    {
        juce::XmlElement* e = nullptr;
        switch (s.kind)
        {
            case Shape::Kind::fill:
            case Shape::Kind::frame:
            {
                // An SVG stroke lies across the edge: move it inside, as drawn in the PNG.
                const auto box = s.kind == Shape::Kind::fill ? s.box : s.box.reduced (s.size / 2.0f);
                e = svg.createNewChildElement ("rect");
                e->setAttribute ("x", number (box.getX()));
                e->setAttribute ("y", number (box.getY()));
                e->setAttribute ("width", number (box.getWidth()));
                e->setAttribute ("height", number (box.getHeight()));
                if (s.kind == Shape::Kind::fill)
                    setColour (*e, "fill", s.colour);
                else
                {
                    e->setAttribute ("fill", "none");
                    setColour (*e, "stroke", s.colour);
                    e->setAttribute ("stroke-width", number (s.size));
                }
                break;
            }
            case Shape::Kind::line:
            {
                juce::String points;
                points.preallocateBytes (s.points.size() * 12);
                for (const auto& p : s.points)
                    points << number (p.x) << "," << number (p.y) << " ";
                e = svg.createNewChildElement ("polyline");
                e->setAttribute ("points", points.trimEnd());
                e->setAttribute ("fill", "none");
                setColour (*e, "stroke", s.colour);
                e->setAttribute ("stroke-width", number (s.size));
                e->setAttribute ("stroke-linejoin", "round");
                break;
            }
            case Shape::Kind::text:
            {
                e = svg.createNewChildElement ("text");
                e->setAttribute ("x", number (s.points.front().x));
                e->setAttribute ("y", number (s.points.front().y));
                // A JUCE font's height spans its ascent and descent; an SVG's size is its em.
                e->setAttribute ("font-size", number (fontOf (s).getHeightInPoints()));
                if (s.bold)
                    e->setAttribute ("font-weight", "bold");
                e->setAttribute ("text-anchor", s.align == Shape::Align::left     ? "start"
                                                : s.align == Shape::Align::centre ? "middle"
                                                                                  : "end");
                e->setAttribute ("dominant-baseline", "central");
                setColour (*e, "fill", s.colour);
                e->addTextElement (s.text);
                break;
            }
        }
        e->setAttribute ("class", s.role);
        if (s.clipped)
            e->setAttribute ("clip-path", "url(#plot-area)");
    }

    // One element a line, however long its points.
    juce::XmlElement::TextFormat format;
    format.newLineChars = "\n";
    format.lineWrapLength = std::numeric_limits<int>::max();
    return svg.toString (format) + "\n";
}

juce::Image plotImage (const PlotData& data)
{
    const auto layout = layOut (data);
    juce::Image image (juce::Image::RGB, layout.width, layout.height, true);
    juce::Graphics g (image);

    for (const auto& s : layout.shapes)
    {
        juce::Graphics::ScopedSaveState state (g);
        if (s.clipped)
            g.reduceClipRegion (layout.plot.toNearestInt());
        g.setColour (s.colour);
        switch (s.kind)
        {
            case Shape::Kind::fill: g.fillRect (s.box); break;
            case Shape::Kind::frame: g.drawRect (s.box, s.size); break;
            case Shape::Kind::line:
            {
                juce::Path path;
                path.startNewSubPath (s.points.front());
                for (size_t i = 1; i < s.points.size(); ++i)
                    path.lineTo (s.points[i]);
                g.strokePath (path,
                              juce::PathStrokeType (s.size, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
                break;
            }
            case Shape::Kind::text:
            {
                // A box wide enough for any label, set against the anchor.
                constexpr float reach = 400.0f;
                const auto at = s.points.front();
                const float left = s.align == Shape::Align::left     ? at.x
                                   : s.align == Shape::Align::centre ? at.x - reach / 2.0f
                                                                     : at.x - reach;
                g.setFont (fontOf (s));
                g.drawText (s.text, juce::Rectangle<float> (left, at.y - s.size, reach, 2.0f * s.size),
                            s.align == Shape::Align::left     ? juce::Justification::centredLeft
                            : s.align == Shape::Align::centre ? juce::Justification::centred
                                                              : juce::Justification::centredRight,
                            false);
                break;
            }
        }
    }
    return image;
}

std::optional<Failure> writePlot (const juce::File& file, const PlotData& data)
{
    const bool svg = file.hasFileExtension ("svg");
    const auto outcome =
        writeStreamBesideThenRename (file,
                                     [&] (juce::OutputStream& stream)
                                     {
                                         if (svg)
                                             return stream.writeText (plotSvg (data), false, false, "\n");
                                         juce::PNGImageFormat png;
                                         return png.writeImageToStream (plotImage (data), stream);
                                     });
    if (outcome != WriteOutcome::written)
        return Failure { "cannot write the plot '" + file.getFullPathName() + "'" };
    return {};
}

} // namespace renderer
