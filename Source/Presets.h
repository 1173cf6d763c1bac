#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace mv
{

/** One setting of a factory preset, in the parameter's own units
    (ms, Hz, %, st, ct; a switch as 0 or 1). */
struct PresetVal
{
    const char* paramId;
    float paramValue;
};

/** A factory preset: a name for the menu and the settings it changes on top
    of the defaults. */
struct Preset
{
    const char* name;
    std::vector<PresetVal> values;
};

/** The twelve factory presets in menu order; a preset's menu item ID is its
    position counted from 1. Built on first use and never changed. */
const std::vector<Preset>& presets();

/** Applies the preset with the given menu item ID (1 = "Init") to the
    parameters, telling the host about every change.

    Every correction, vibrato, formant and detector-character setting first
    returns to its default, then the preset's own values are set, so each
    preset starts from the same base. The key, scale and custom notes, the
    target mode, range, quality, gate, maximum pull, mix, gains and MIDI
    output are the user's session and are never touched. An ID outside
    1 … 12 (no item selected) changes nothing.

    Call on the message thread. */
void applyPreset (juce::AudioProcessorValueTreeState& parameters, int menuItemId);

/** The menu item ID of the preset with this name (any case, surrounding
    spaces ignored), or 0 when there is none. */
int presetMenuId (const juce::String& name);

} // namespace mv
