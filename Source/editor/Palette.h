#pragma once

#include <juce_graphics/juce_graphics.h>

// The palette: one dark scheme shared by every drawing routine.
inline const juce::Colour kBg { 0xff101317 };     // editor background
inline const juce::Colour kPanel { 0xff0a0c0f };  // top bar, scope, popup menus, knob caps
inline const juce::Colour kAccent { 0xff4dd0c0 }; // value arcs, title, scale notes, corrected pitch
inline const juce::Colour kWarm { 0xffe8a74b };   // target pitch, out-of-tune marker, pull
inline const juce::Colour kGood { 0xff7fd9a6 };   // in-tune marker
inline const juce::Colour kText { 0xff7d8894 };   // captions and secondary text
inline const juce::Colour kDim { 0xff1c222a };    // tracks, outlines, troughs

inline const juce::Colour kWhite { 0xffffffff };

inline const juce::Colour kWhiteKey { 0xff232a31 }; // a white key outside the scale
inline const juce::Colour kBlackKey { 0xff15191e }; // a black key outside the scale
