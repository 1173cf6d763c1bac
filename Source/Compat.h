#pragma once

// The few places where JUCE 7 and JUCE 8 differ, so that the rest of the code
// compiles unchanged against both.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace mv::compat
{

/** A plain font of the given height in pixels and style flags. */
inline juce::Font makeFont (float height, int styleFlags = juce::Font::plain)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, styleFlags));
#else
    return juce::Font (height, styleFlags);
#endif
}

/** Width in pixels of a line of text set in the given font. */
inline float stringWidth (const juce::Font& font, const juce::String& text)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::GlyphArrangement::getStringWidth (font, text);
#else
    return font.getStringWidthFloat (text);
#endif
}

/** A writer for a WAV file on the given stream; takes the stream on success.
    bitsPerSample 32 writes IEEE float. */
inline std::unique_ptr<juce::AudioFormatWriter> createWavWriter (std::unique_ptr<juce::OutputStream>& stream,
                                                                 double sampleRate, int numChannels, int bitsPerSample)
{
    juce::WavAudioFormat wav;
#if JUCE_MAJOR_VERSION >= 8
    auto options = juce::AudioFormatWriterOptions {}
                       .withSampleRate (sampleRate)
                       .withNumChannels (numChannels)
                       .withBitsPerSample (bitsPerSample);
    if (bitsPerSample == 32)
        options = options.withSampleFormat (juce::AudioFormatWriterOptions::SampleFormat::floatingPoint);
    return wav.createWriterFor (stream, options);
#else
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bitsPerSample, {}, 0));
    if (writer != nullptr)
        stream.release(); // the writer owns the stream now
    return writer;
#endif
}

} // namespace mv::compat
