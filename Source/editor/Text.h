#pragma once

#include "Compat.h"

#include <juce_graphics/juce_graphics.h>

#include <cmath>

inline juce::Font plainFont (float height)
{
    return mv::compat::makeFont (height, juce::Font::plain);
}
inline juce::Font boldFont (float height)
{
    return mv::compat::makeFont (height, juce::Font::bold);
}

/** A number as fixed-point text with the given decimals; with none, in
    the plain notation that prints whole numbers without a point. A value
    that rounds to zero reads as zero, never as "-0.0". */
inline juce::String formatNumber (double value, int decimals)
{
    if (std::abs (value) < 0.5 * std::pow (10.0, -decimals))
        value = 0.0;
    return juce::String (value, decimals);
}
