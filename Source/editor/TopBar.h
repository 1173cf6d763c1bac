#pragma once

#include <juce_graphics/juce_graphics.h>

namespace mv
{
class AnalysisFeed;
}

/** Paints the top bar into the given area of the editor: the name, the note
    being sung, the cents meter, the clarity and pull meters and the latency
    text. It reads the feed's latest values and keeps nothing. */
void paintTopBar (juce::Graphics& g, juce::Rectangle<int> topBarArea, const mv::AnalysisFeed& feed,
                  const juce::String& latencyText);

/** Where the Live switch sits in the top bar: right of the meters, beside
    the latency readout. Empty when the bar is too small for it. */
juce::Rectangle<int> liveSwitchArea (juce::Rectangle<int> topBarArea);

/** Where the latency text is drawn, right-aligned: the rest of the bar right
    of the Live switch. */
juce::Rectangle<int> latencyReadoutArea (juce::Rectangle<int> topBarArea);
