// Damaged audio, MIDI and state files as the renderer meets them: each is read as far
// as it honestly goes or refused with one line saying why, without asking for
// memory the file does not justify and before a decoder can trip over it.
// A damaged saved state changes nothing in the effect. Every case here is a
// finding of the fuzzers, made small.

#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "render/AudioFiles.h"
#include "render/MidiFiles.h"
#include "support/RendererRun.h"
#include "support/SavedState.h"
#include "testkit/ProcessorHarness.h"

#include <cmath>
#include <cstring>
#include <functional>

namespace
{

/** Bytes written little- or big-endian, as the file formats want them. */
struct Bytes
{
    // Every writer appends here and returns the struct itself, so a chunk reads as one chain in
    // the order its bytes land in the file.
    juce::MemoryOutputStream out;

    Bytes& tag (const char* fourCC)
    {
        // Exactly four bytes go out and no terminator, so shorter names need their padding space,
        // as in "fmt ".
        out.write (fourCC, 4);
        return *this;
    }
    Bytes& le32 (juce::uint32 v)
    {
        out.writeInt ((int) v);
        return *this;
    }
    // Takes an int so that values above 32767, such as the format tag 0xfffe, can be passed as
    // they are; the cast keeps the low 16 bits.
    Bytes& le16 (int v)
    {
        out.writeShort ((short) v);
        return *this;
    }
    Bytes& be32 (juce::uint32 v)
    {
        out.writeIntBigEndian ((int) v);
        return *this;
    }
    // Negative values go out as two's complement: -232 becomes the bytes FF 18.
    Bytes& be16 (int v)
    {
        out.writeShortBigEndian ((short) v);
        return *this;
    }
    Bytes& raw (std::initializer_list<int> bytes)
    {
        for (int b : bytes)
            out.writeByte ((char) b);
        return *this;
    }
    // A sine of amplitude 10000 that advances 0.1 radian a frame, so frame 10 holds 10000 * sin
    // (1.0), about 8414. The audio test looks for that value after reading.
    Bytes& pcm16 (int frames)
    {
        for (int i = 0; i < frames; ++i)
            out.writeShort ((short) (10000.0 * std::sin (0.1 * i)));
        return *this;
    }
    juce::MemoryBlock block() const { return out.getMemoryBlock(); }
};

/** A plain 16-bit PCM WAV: the format chunk with the given channel count,
    then a data chunk claiming dataSize bytes and holding frames mono frames. */
juce::MemoryBlock wav (int channels, juce::uint32 dataSize, int frames, int bits = 16, int formatTag = 1)
{
    Bytes b;
    // The RIFF size follows the frames really written, not dataSize: 4 bytes for "WAVE", 24 for
    // the format chunk and 8 for the data header make 36, so 100 frames give 236. A false dataSize
    // is thus wrong in the data header alone.
    b.tag ("RIFF").le32 (36 + (juce::uint32) frames * 2).tag ("WAVE");
    // The byte rate (88200) and the block size (2) stay those of 16-bit mono whatever channels and
    // bits say, so a case that changes either also makes the format chunk contradict itself.
    b.tag ("fmt ").le32 (16).le16 (formatTag).le16 (channels).le32 (44100).le32 (88200).le16 (2).le16 (bits);
    b.tag ("data").le32 (dataSize).pcm16 (frames);
    return b.block();
}

/** A mono WAV of ten frames with an XML metadata chunk ("axml" or "iXML") holding the text. */
juce::MemoryBlock wavWithXml (const char* chunk, const char* xml)
{
    // The text ends at its first zero byte, so a case can hold any broken bytes except a zero.
    const auto length = (juce::uint32) std::strlen (xml);
    Bytes b;
    // The sum is "WAVE" (4), the format chunk (24), the XML chunk's header (8), its text with any
    // pad byte, and the data chunk (8 + 20).
    b.tag ("RIFF").le32 (4 + 24 + 8 + length + (length & 1) + 28).tag ("WAVE");
    b.tag ("fmt ").le32 (16).le16 (1).le16 (1).le32 (44100).le32 (88200).le16 (2).le16 (16);
    b.tag (chunk).le32 (length);
    b.out.write (xml, length);
    // RIFF chunks start at even offsets. An odd text gets a pad byte that the chunk's own size
    // leaves out but the RIFF size counts; without it the data chunk would be looked for one byte
    // too late.
    if (length & 1)
        b.out.writeByte (0);
    b.tag ("data").le32 (20).pcm16 (10);
    return b.block();
}

/** The 80-bit extended float of 44100, as an AIFF COMM chunk holds its rate. */
void rate44100 (Bytes& b)
{
    // The exponent 0x400E less the bias 0x3FFF is 15, and the top 16 bits of the mantissa, 0xAC44,
    // are 44100. With the binary point after the first bit, that is 44100 / 2^15 * 2^15.
    b.raw ({ 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0 });
}

struct Read
{
    // Empty when the file was read, otherwise the reason for the refusal.
    juce::String problem;
    juce::AudioBuffer<float> audio;
};

Read readAudio (const juce::MemoryBlock& bytes)
{
    Read r;
    double rate = 0.0;
    // The stream refers to the caller's bytes without copying them, so the block has to outlive
    // the call. The rate that comes back is dropped; no case checks it.
    r.problem = audiofile::read (std::make_unique<juce::MemoryInputStream> (bytes, false), "'damaged'", r.audio, rate);
    return r;
}

juce::String readMidi (const juce::MemoryBlock& bytes)
{
    juce::MemoryInputStream in (bytes, false);
    std::vector<midifile::TimedMidi> events;
    // Only the message is handed back. The events are thrown away, so these cases tell whether a
    // file is accepted, not what was read from it.
    return midifile::read (in, "'damaged'", 48000.0, events);
}

} // namespace

TEST (DamagedFiles, AudioIsReadAsFarAsItHonestlyGoesOrRefusedWithTheReason)
{
    struct Case
    {
        const char* name;
        // A function rather than a finished block, so each file is built only when its case runs.
        std::function<juce::MemoryBlock()> bytes;
        const char* says; // empty when the file is read
        int frames;       // what is read when it is
    };

    const Case cases[] = {
        { "a WAV cut short: its data chunk claims 2 GB and holds 100 frames", [] { return wav (1, 0x7ffffff0, 100); },
          "", 100 },
        { "a WAV whose data chunk claims exactly what it holds", [] { return wav (1, 200, 100); }, "", 100 },
        { "a WAV whose format chunk claims 16683 channels", [] { return wav (16683, 200, 100); },
          "'damaged' has 16683 channels", 0 },
        { "a WAV whose first format chunk claims 300 channels and a second one 1",
          []
          {
              Bytes b;
              b.tag ("RIFF").le32 (80).tag ("WAVE");
              // The second format chunk is harmless on its own, yet the refusal must still name
              // the 300 channels of the first: a later chunk does not make up for an earlier one.
              b.tag ("fmt ").le32 (16).le16 (0xfffe).le16 (300).le32 (44100).le32 (88200).le16 (2).le16 (16);
              b.tag ("fmt ").le32 (16).le16 (1).le16 (1).le32 (44100).le32 (88200).le16 (2).le16 (16);
              b.tag ("data").le32 (20).pcm16 (10);
              return b.block();
          },
          "has 300 channels", 0 },
        { "a WAV with 4-bit samples claiming hundreds of megabytes", [] { return wav (2, 0x24000000, 4, 4); },
          "4 bits deep", 0 },
        { "an RF64 WAV whose data header disagrees with its ds64 chunk, then a smpl chunk claiming 4 GB",
          []
          {
              // The decoder sizes the data chunk by ds64 (20 bytes) and goes
              // on to the smpl chunk; the data header's own size is ignored.
              Bytes b;
              b.tag ("RF64").le32 (0xffffffff).tag ("WAVE");
              // The 28 bytes are three 64-bit numbers, each written low half first, and a 32-bit
              // table length: 96 for the whole file, 20 for the data chunk, 10 frames and an empty
              // table.
              b.tag ("ds64").le32 (28).le32 (96).le32 (0).le32 (20).le32 (0).le32 (10).le32 (0).le32 (0);
              b.tag ("fmt ").le32 (16).le16 (1).le16 (1).le32 (44100).le32 (88200).le16 (2).le16 (16);
              b.tag ("data").le32 (0xfa000000).pcm16 (10);
              // Only four bytes follow the header that claims 4294967295.
              b.tag ("smpl").le32 (0xffffffff).le32 (0);
              return b.block();
          },
          "is damaged: its 'smpl' chunk claims 4294967295 bytes", 0 },
        { "a WAV whose axml chunk is not UTF-8",
          [] { return wavWithXml ("axml", "<ebu><core>\xff\xfe\xfd</core></ebu>"); },
          "its 'axml' chunk holds text that is not UTF-8", 0 },
        { "a WAV whose axml chunk holds a processing instruction followed by text",
          []
          {
              // The two literals join to an empty processing instruction. They are split because a
              // question mark pair followed by > is a trigraph, which a compiler that honours
              // trigraphs would turn into a closing brace.
              return wavWithXml ("axml", "<S><?"
                                         "?>T");
          },
          "its 'axml' chunk holds a processing instruction past the declaration", 0 },
        { "a WAV whose iXML chunk is not UTF-8 (found by fuzzing: the parser read past the text)",
          [] { return wavWithXml ("iXML", "\xcc\x02<WIVE\xbe/m\xd8RIFF"); },
          "its 'iXML' chunk holds text that is not UTF-8", 0 },
        { "a WAV whose iXML chunk holds a processing instruction followed by text",
          []
          {
              return wavWithXml ("iXML", "<BWFXML><?"
                                         "?>T");
          },
          "its 'iXML' chunk holds a processing instruction past the declaration", 0 },
        { "a WAV whose iXML chunk ends in a hex character reference (found by fuzzing: the parser stepped over the "
          "end)",
          [] { return wavWithXml ("iXML", "<AVMiXE>\xd7\x84pX&&MM&#X3"); },
          "its 'iXML' chunk holds a character reference cut off by the end of the text", 0 },
        { "a WAV ending in an odd-sized LIST of cue texts without its pad byte (found by fuzzing: the decoder walked "
          "for ever)",
          []
          {
              Bytes b;
              b.tag ("RIFF").le32 (4 + 24 + 28 + 8 + 17).tag ("WAVE");
              b.tag ("fmt ").le32 (16).le16 (1).le16 (1).le32 (44100).le32 (88200).le16 (2).le16 (16);
              b.tag ("data").le32 (20).pcm16 (10);
              // The 17 bytes are "adtl" (4), the "labl" header (8), a cue number (4) and one
              // letter (1). An odd size calls for a pad byte, and the file ends without it.
              b.tag ("LIST").le32 (17).tag ("adtl").tag ("labl").le32 (5).le32 (1).raw ({ 'A' });
              return b.block();
          },
          "its 'LIST' chunk of cue texts runs past the end of the file", 0 },
        { "the same LIST with its pad byte is read",
          []
          {
              Bytes b;
              b.tag ("RIFF").le32 (4 + 24 + 28 + 8 + 18).tag ("WAVE");
              b.tag ("fmt ").le32 (16).le16 (1).le16 (1).le32 (44100).le32 (88200).le16 (2).le16 (16);
              b.tag ("data").le32 (20).pcm16 (10);
              // The extra zero is the pad byte. The LIST size stays 17, and only the RIFF size
              // above grows, from 17 to 18 in its last term.
              b.tag ("LIST").le32 (17).tag ("adtl").tag ("labl").le32 (5).le32 (1).raw ({ 'A', 0 });
              return b.block();
          },
          "", 10 },
        { "a WAV with a well-formed iXML chunk is read",
          [] { return wavWithXml ("iXML", "<BWFXML><ASWG><project>p&#x41;</project></ASWG></BWFXML>"); }, "", 10 },
        { "a WAV whose LIST chunk claims 4 GB",
          []
          {
              Bytes b;
              b.tag ("RIFF").le32 (60).tag ("WAVE");
              b.tag ("fmt ").le32 (16).le16 (1).le16 (1).le32 (44100).le32 (88200).le16 (2).le16 (16);
              b.tag ("LIST").le32 (0xfffffff0).tag ("INFO");
              return b.block();
          },
          "is damaged: its 'LIST' chunk claims 4294967280 bytes", 0 },
        { "an AIFF whose INST chunk claims 3.6 GB",
          []
          {
              Bytes b;
              b.tag ("FORM").be32 (100).tag ("AIFF");
              b.tag ("COMM").be32 (18).be16 (2).be32 (32).be16 (24);
              rate44100 (b);
              b.tag ("INST").be32 (0xd6d6d6d6).raw ({ 60, 0, 0, 127, 1, 127 });
              return b.block();
          },
          "is damaged: its 'INST' chunk claims", 0 },
        { "an AIFF claiming a depth of billions of bits and no sample data",
          []
          {
              Bytes b;
              b.tag ("FORM").be32 (46).tag ("AIFF");
              // The expected text leaves the number out, so this case fixes only that the depth is
              // the reason given, not how the depth is printed.
              b.tag ("COMM").be32 (18).be16 (2).be32 (231).be16 (-232);
              rate44100 (b);
              return b.block();
          },
          "bits deep", 0 },
        { "an AIFF with no sample data",
          []
          {
              Bytes b;
              // This size is exact: "AIFF" (4) and the COMM chunk (8 + 18) make 30. Nothing is
              // wrong with the sizes, so the refusal has to come from the missing sound chunk,
              // although COMM claims 500 frames.
              b.tag ("FORM").be32 (30).tag ("AIFF");
              b.tag ("COMM").be32 (18).be16 (1).be32 (500).be16 (16);
              rate44100 (b);
              return b.block();
          },
          "holds no audio", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = readAudio (c.bytes());
        if (juce::String (c.says).isEmpty())
        {
            EXPECT_EQ (r.problem, "");
            EXPECT_EQ (r.audio.getNumSamples(), c.frames);
            // The ten-frame files have no frame 10, and the check above does not stop the test
            // when the count is wrong, so this keeps the index in range.
            if (r.audio.getNumSamples() > 10)
            {
                // About 0.2568. Writing the sine as 16-bit cut off its fraction, which costs up to
                // 1 / 32768, or 0.00003, and the tolerance leaves room for that.
                EXPECT_NEAR (r.audio.getSample (0, 10), 10000.0f / 32768.0f * (float) std::sin (1.0), 1.0e-4f);
            }
        }
        else
        {
            EXPECT_TRUE (r.problem.contains (c.says)) << r.problem;
            EXPECT_FALSE (r.problem.containsChar ('\n'));
        }
    }
}

TEST (DamagedFiles, MidiWithNoWayToTimeItsEventsIsRefused)
{
    auto file = [] (int division)
    {
        Bytes b;
        b.tag ("MThd").be32 (6).be16 (0).be16 (1).be16 (division);
        // A sound track of 12 bytes: after 69 ticks note 40 starts, 16 ticks later it ends, then
        // comes the end-of-track event. Only the division in the header can therefore decide the
        // outcome.
        b.tag ("MTrk").be32 (12).raw ({ 0x45, 0x90, 0x28, 0x40, 0x10, 0x80, 0x28, 0x40, 0x00, 0xff, 0x2f, 0x00 });
        return b.block();
    };

    struct Case
    {
        const char* name;
        int division;
        const char* says;
    };
    // With the top bit clear, the division is ticks per beat. With it set, the high byte is the
    // negated frame rate and the low byte the ticks per frame: 0xe728 is -25 and 40. 0xe700 and
    // 0x8000 are not zero as a whole but still give no ticks, so testing the whole word for zero
    // would miss them.
    const Case cases[] = {
        { "zero ticks per beat", 0, "its time division is zero" },
        { "25 frames a second with zero ticks per frame", 0xe700, "its time division is zero" },
        { "-128 frames a second with zero ticks per frame", 0x8000, "its time division is zero" },
        { "96 ticks per beat", 96, "" },
        { "25 frames a second of 40 ticks", 0xe728, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The whole message is compared here, prefix included, while the audio cases look only for
        // a part of it.
        EXPECT_EQ (readMidi (file (c.division)), juce::String (c.says).isEmpty()
                                                     ? juce::String()
                                                     : "cannot read 'damaged': " + juce::String (c.says));
    }
}

TEST (DamagedFiles, AStateTheXmlParserCannotTakeIsRefusedAndChangesNothing)
{
    struct Case
    {
        const char* name;
        std::string xml;
        const char* says;
    };
    const Case cases[] = {
        // The parser read past the end of this text.
        { "bytes that are not UTF-8 inside an element name",
          "<PARAMS><PARAM id=\"speed\" value=\"45\"/><PARAM" + std::string (40, '\xff') +
              " id=\"range\" value=\"5\"/></PARAMS>",
          "its settings hold text that is not UTF-8" },
        // The parser looped for ever on this one.
        { "a processing instruction followed by text",
          "<PARAMS><PARAM id=\"range\" value=\"5\"/><?"
          "?>T</PARAMS>",
          "its settings hold a processing instruction past the declaration" },
        // The parser stepped over the end of this text and read on.
        { "a hex character reference at the very end", "<PARAMS><PARAM id=\"range\" value=\"5\"/></PARAMS>&#x3",
          "its settings hold a character reference cut off by the end of the text" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MelvarProcessor processor;
        // A value that differs from the 45 in the first case's XML, where the speed setting stands
        // intact before the damage. Settings applied up to the broken spot would show as 45.
        testing_support::setParameter (processor, "speed", 123.0f);

        // A saved state around the XML, as a damaged disk or a careless host might leave it.
        const auto blob = testing_support::stateBlob (c.xml);
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_FLOAT_EQ (processor.rawValue ("speed"), 123.0f);
        // Nothing here sets this parameter, so it must still have its starting value and not the 5
        // that each XML text carries.
        EXPECT_EQ (processor.rawValue ("range"), 0.0f);

        // The renderer says so, in one line, and writes nothing.
        const auto folder = juce::File::createTempFile ("melvar-damaged-state");
        // createTempFile only picks an unused name; the folder has to exist before the state can
        // be written into it.
        folder.createDirectory();
        folder.getChildFile ("broken.state").replaceWithData (blob.getData(), blob.getSize());
        const auto run =
            testing_support::runRenderer (folder, { "--state", "broken.state", "--save-state", "out.state" });
        // These checks are EXPECT and not ASSERT, so a failure still reaches the line that deletes
        // the folder.
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.err.contains ("broken.state' is a damaged Melvar state: " + juce::String (c.says))) << run.err;
        // The run asks for a saved state only so that its absence can show that the refusal came
        // before any output.
        EXPECT_FALSE (folder.getChildFile ("out.state").exists());
        folder.deleteRecursively();
    }
}
