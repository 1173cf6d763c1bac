#pragma once

// Audio files for melvar-render: a mono or stereo WAV, AIFF, FLAC or Ogg
// Vorbis file read whole into memory, from a file or from any stream.

#include "state/XmlScreen.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <limits>
#include <memory>

namespace audiofile
{

/** What walking the chunks of a WAV or AIFF file found before any decoder
    sees it. The framework's readers believe every length a header states: a
    chunk that claims gigabytes makes them allocate gigabytes, and a data
    chunk longer than the file makes them report audio that is not there. */
struct ChunkScan
{
    juce::String problem;       // why the file cannot be read; empty when it can
    bool wavOrAiff = false;     // the stream is one of the two; nothing else is scanned
    juce::int64 audioBytes = 0; // bytes of sample data really present
};

/** A four-character chunk name as text, anything unprintable as '?'. */
inline juce::String fourCC (const char* bytes)
{
    juce::String name;
    for (int i = 0; i < 4; ++i)
        name << (bytes[i] >= 0x20 && bytes[i] < 0x7f ? bytes[i] : '?');
    return name;
}

/** Walks the chunks of a RIFF or RF64 WAVE file or an AIFF/AIFC FORM, the
    way the framework's decoders walk them, and leaves the stream where it
    found it; any other stream is left to the decoders. A chunk that claims
    more bytes than follow it is damage, except the sample data itself, which
    is read as far as it goes (a recording cut short is still worth hearing). */
inline ChunkScan scanChunks (juce::InputStream& in, const juce::String& name)
{
    ChunkScan scan;
    const auto start = in.getPosition();
    const auto total = in.getTotalLength();
    if (total < 12)
        return scan;

    char header[12];
    if (in.read (header, 12) != 12)
    {
        in.setPosition (start);
        return scan;
    }

    const auto id = fourCC (header), type = fourCC (header + 8);
    const bool riff = (id == "RIFF" || id == "RF64") && type == "WAVE";
    const bool form = id == "FORM" && (type == "AIFF" || type == "AIFC");
    if (! riff && ! form)
    {
        in.setPosition (start);
        return scan;
    }
    scan.wavOrAiff = true;

    auto readSize = [&] { return (juce::int64) (juce::uint32) (riff ? in.readInt() : in.readIntBigEndian()); };

    // An RF64 file opens with a ds64 chunk holding the length of its sample
    // data, and the decoder takes that length for every data chunk after it
    // (whatever their own headers say), so the walk must too.
    const bool rf64 = id == "RF64";
    juce::int64 rf64DataBytes = 0;
    bool firstChunk = true;

    for (juce::int64 position = start + 12; position + 8 <= total; firstChunk = false)
    {
        in.setPosition (position);
        char chunkId[4];
        if (in.read (chunkId, 4) != 4)
            break;
        const auto chunk = fourCC (chunkId);
        auto size = readSize();
        const auto body = position + 8;
        const auto remaining = total - body;

        if (rf64 && firstChunk && chunk == "ds64" && size >= 28 && size <= remaining)
        {
            in.skipNextBytes (8); // the whole file's size
            rf64DataBytes = in.readInt64();
        }
        if (rf64 && chunk == "data" && rf64DataBytes > 0)
            size = rf64DataBytes;

        const bool sampleData = riff ? chunk == "data" : chunk == "SSND";
        if (sampleData)
        {
            scan.audioBytes =
                juce::jmax ((juce::int64) 0,
                            juce::jmin (size, remaining) - (riff ? 0 : 8)); // SSND starts with offset and block size
            if (size >= remaining)
                break; // nothing can follow data that runs to the end
        }
        else if (size > remaining)
        {
            scan.problem = name + " is damaged: its '" + chunk + "' chunk claims " + juce::String (size) +
                           " bytes where the file holds " + juce::String (remaining);
            break;
        }

        // The WAV decoder walks the cue texts of a LIST 'adtl' chunk until
        // it reaches the chunk's padded end; where that lies past the end of
        // the data (an odd-sized last chunk without its pad byte) a stream
        // that stops at its end keeps it walking for ever.
        if (riff && chunk == "LIST" && size + (size & 1) > remaining && size >= 4)
        {
            char listType[4];
            if (in.read (listType, 4) == 4 && fourCC (listType) == "adtl")
            {
                scan.problem = name + " is damaged: its 'LIST' chunk of cue texts runs past the end of the file";
                break;
            }
        }

        // The WAV decoder hands these chunks to the framework's XML parser.
        if (riff && (chunk == "axml" || chunk == "iXML"))
        {
            juce::MemoryBlock text;
            in.readIntoMemoryBlock (text, (ssize_t) size);
            if (const auto xmlProblem =
                    mv::xmlTextProblem (static_cast<const char*> (text.getData()), (int) text.getSize());
                xmlProblem.isNotEmpty())
            {
                scan.problem = name + " is damaged: its '" + chunk + "' chunk holds " + xmlProblem;
                break;
            }
        }

        // Every format chunk counts: the decoders act on each one they meet.
        if ((riff && chunk == "fmt " && size >= 4) || (form && chunk == "COMM" && size >= 2))
        {
            if (riff)
                in.skipNextBytes (2); // the format tag
            const int channels = riff ? (int) (juce::uint16) in.readShort() : (int) in.readShortBigEndian();
            if (channels < 1 || channels > 2)
            {
                scan.problem = name + " has " + juce::String (channels) +
                               " channels; melvar-render supports mono and stereo files";
                break;
            }
        }

        // The walk must meet the chunks the decoders will: WAV chunks are
        // padded to an even length, and the AIFF decoder skips no pad byte.
        position = body + size + (riff ? (size & 1) : 0);
    }

    in.setPosition (start);
    return scan;
}

/** Reads the whole stream; name is how messages call it (quoted). Returns an
    empty string on success, else the reason in one line naming it. */
inline juce::String read (std::unique_ptr<juce::InputStream> stream, const juce::String& name,
                          juce::AudioBuffer<float>& audio, double& sampleRate)
{
    if (stream == nullptr)
        return "cannot read " + name + ": permission denied or not a regular file";

    // Refused before a decoder sees it: the framework's WAV reader builds a
    // channel layout for however many channels the header claims, and its
    // readers allocate whatever a chunk header asks for.
    const auto scan = scanChunks (*stream, name);
    if (scan.problem.isNotEmpty())
        return scan.problem;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
    if (reader == nullptr)
        return "cannot read " + name + ": not a WAV, AIFF, FLAC or Ogg Vorbis file this tool understands";

    if (reader->numChannels < 1 || reader->numChannels > 2)
        return name + " has " + juce::String (reader->numChannels) +
               " channels; melvar-render supports mono and stereo files";

    auto length = reader->lengthInSamples;
    if (scan.wavOrAiff)
    {
        // Other depths are no PCM the decoders know: they would read silence,
        // or loop for ever on a depth of billions of bits.
        const auto bits = reader->bitsPerSample;
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
            return "cannot read " + name + ": its samples are " + juce::String (bits) +
                   " bits deep; 8, 16, 24 and 32 are understood";

        // Uncompressed audio holds no more frames than its bytes make up.
        length = juce::jmin (length, scan.audioBytes / (juce::int64) (reader->numChannels * (bits / 8)));
    }

    if (length <= 0)
        return name + " holds no audio";

    if (length > (juce::int64) std::numeric_limits<int>::max() / 2)
        return name + " is too long to render in one piece";

    if (! (reader->sampleRate >= 8000.0 && reader->sampleRate <= 384000.0))
        return name + " has an unsupported sample rate of " + juce::String (reader->sampleRate) + " Hz";

    sampleRate = reader->sampleRate;
    audio.setSize ((int) reader->numChannels, (int) length);
    if (! reader->read (&audio, 0, (int) length, 0, true, true))
        return "cannot read " + name + ": the file is damaged";

    return {};
}

inline juce::String read (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate)
{
    const auto name = "'" + file.getFullPathName() + "'";
    if (! file.existsAsFile())
        return "cannot read " + name + ": no such file";
    return read (file.createInputStream(), name, audio, sampleRate);
}

} // namespace audiofile
