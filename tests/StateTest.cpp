/*
 * These tests check how the processor turns its settings into a byte blob and reads them back.
 * Helpers build blobs by hand, sound or damaged, and parse saved ones. A typical test moves the
 * settings away from their defaults, loads a blob, then compares the raw values and often what a
 * second save writes. A blob that cannot be read as a state must change nothing, while a readable
 * one is repaired value by value. Since a test that starts from the expected result would prove
 * little, the order of set-up, snapshot and load matters in many of them.
 */
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "support/SavedState.h"
#include "testkit/ProcessorHarness.h"

#include <climits>
#include <cstring>
#include <cmath>
#include <map>
#include <set>

#if JUCE_LINUX || JUCE_MAC
#include <sys/mman.h>
#include <unistd.h>
#endif

using namespace testing_support;

namespace
{

// JUCE's writeInt puts the low byte first, so this number lands in the blob as 56 43 32 21, which
// reads "VC2!" in order.
constexpr juce::uint32 magic = 0x21324356; // "VC2!"
// The trailing space belongs to the expected text: the root tag must follow it directly, with no
// line break between.
const char* const declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

/** A blob laid out by hand: header fields as given, then the text and a zero byte. */
juce::MemoryBlock rawBlob (juce::uint32 magicField, juce::int32 lengthField, const juce::String& text)
{
    // The two header fields are written just as passed and never checked against the text, so a
    // test can make them disagree with it.
    juce::MemoryOutputStream out;
    out.writeInt ((int) magicField);
    out.writeInt (lengthField);
    // The UTF-8 byte count leaves out the terminator, so the zero byte is added separately below.
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

/** A blob whose root holds one PARAM per (id, value) pair; a null value leaves the attribute out. */
juce::MemoryBlock blobWith (std::initializer_list<std::pair<const char*, const char*>> values,
                            const char* root = "PARAMS")
{
    // Ids and values are pasted in without escaping, so they must not hold quotes or markup
    // characters.
    juce::String xml;
    xml << "<" << root << ">";
    for (const auto& [id, value] : values)
    {
        xml << "<PARAM id=\"" << id << "\"";
        if (value != nullptr)
            xml << " value=\"" << value << "\"";
        xml << "/>";
    }
    xml << "</" << root << ">";
    return stateBlob (xml.toStdString());
}

// Parses a blob with JUCE's own reader rather than by loading it into a processor, so what was
// saved can be inspected directly. The caller owns the tree, and the pointer is null when the
// header or the XML cannot be read.
std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& blob)
{
    return juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
}

// Gives the first direct child with this id, or null when there is none. The element still belongs
// to the root, so the root must outlive the pointer.
juce::XmlElement* paramElement (juce::XmlElement& root, const char* id)
{
    return root.getChildByAttribute ("id", id);
}

/** A session far from the defaults, touching every kind of parameter. */
void setUpASession (MelvarProcessor& processor)
{
    setParameter (processor, "key", 9);
    setParameter (processor, "scale", 15);
    setParameter (processor, "targetMode", 2);
    // Notes 0, 3, 6 and 9 go on and the other eight off. The save-and-load test relies on this
    // when it expects note3 on and note4 off.
    for (int n = 0; n < 12; ++n)
        setParameter (processor, mv::noteParamId (n), (n % 3 == 0) ? 1.0f : 0.0f);
    setParameter (processor, "amount", 55.5f);
    setParameter (processor, "speed", 123.4f);
    setParameter (processor, "hardMode", 1);
    setParameter (processor, "vibShape", 2);
    setParameter (processor, "formant", 3.25f);
    setParameter (processor, "range", 3);
    setParameter (processor, "quality", 2);
    setParameter (processor, "clarity", 0.777f);
    setParameter (processor, "gate", -45.0f);
    setParameter (processor, "transpose", -7);
    setParameter (processor, "midiOut", 1);
}

// Counts parameter notifications without regard to which parameter moved. The second override is
// empty only because the listener interface requires it. The count is a plain int, so
// notifications must not arrive from several threads at once.
struct ChangeCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    int changes = 0;
};

} // namespace

// Pins down the byte layout of a saved session: 4 bytes of magic number, 4 of length, the text,
// then one zero byte. A change here would affect sessions that hosts have already stored.
TEST (State, SavedBlobIsHeaderThenOneLineOfXmlWith48ParametersThenAZeroByte)
{
    MelvarProcessor processor;
    const auto blob = saveState (processor);
    const auto* bytes = static_cast<const juce::uint8*> (blob.getData());
    const auto size = (int) blob.getSize();

    // This has to stop the test, because the lines below index into the header and take size - 9
    // as a text length.
    ASSERT_GT (size, 9);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // The length counts the text alone, without the 8 header bytes or the closing zero: a blob of
    // 109 bytes must say 100.
    EXPECT_EQ ((int) juce::ByteOrder::littleEndianInt (bytes + 4), size - 9);
    EXPECT_EQ (bytes[size - 1], 0);

    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), size - 9);
    EXPECT_TRUE (text.startsWith (juce::String (declaration) + "<PARAMS>")) << text.substring (0, 80);
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    auto xml = xmlOf (blob);
    ASSERT_NE (xml, nullptr);
    // The count and the id set work together. If one id were written twice and another left out,
    // the count would still match but the set would come out one short.
    ASSERT_EQ (xml->getNumChildElements(), mv::numParameters);
    std::set<juce::String> ids;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_TRUE (child->hasAttribute ("value"));
        ids.insert (child->getStringAttribute ("id"));
    }
    std::set<juce::String> expectedIds;
    for (const auto& [id, value] : parameterValues (processor))
        expectedIds.insert (id);
    EXPECT_EQ (ids, expectedIds);
    // The stored numbers are in the parameter's own units, not the 0 to 1 scale hosts use, so a
    // default amount is written as 100 and not as 1.
    EXPECT_EQ (paramElement (*xml, "amount")->getDoubleAttribute ("value"), 100.0);
    EXPECT_EQ (paramElement (*xml, "speed")->getDoubleAttribute ("value"), 20.0);
}

TEST (State, RootIsFoundWhateverItsCaseAndParametersWhateverTheirOrder)
{
    MelvarProcessor processor;
    // The root is in lower case and the blob holds just three parameters.
    loadState (processor, blobWith ({ { "speed", "75" }, { "key", "5" }, { "amount", "42" } }, "params"));

    EXPECT_FLOAT_EQ (processor.rawValue ("speed"), 75.0f);
    EXPECT_EQ (processor.rawValue ("key"), 5.0f);
    EXPECT_FLOAT_EQ (processor.rawValue ("amount"), 42.0f);

    // Saving does not copy the loaded form: the root is back in upper case and the parameters the
    // blob lacked are there too.
    auto xml = xmlOf (saveState (processor));
    EXPECT_EQ (xml->getTagName(), "PARAMS");
    EXPECT_EQ (xml->getNumChildElements(), mv::numParameters);
}

TEST (State, AMissingParameterOrValueReturnsToItsDefaultAndTheRestLoads)
{
    MelvarProcessor processor;
    // Both start away from their defaults, so finding 20 and 0 afterwards shows that the load put
    // them back.
    setParameter (processor, "speed", 200);
    setParameter (processor, "flex", 50);

    // The two kinds of gap differ: speed has no element at all, while flex has an element without
    // a value.
    loadState (processor, blobWith ({ { "amount", "70" }, { "key", "5" }, { "flex", nullptr } }));

    EXPECT_FLOAT_EQ (processor.rawValue ("speed"), 20.0f);
    EXPECT_EQ (processor.rawValue ("flex"), 0.0f);
    EXPECT_FLOAT_EQ (processor.rawValue ("amount"), 70.0f);
    EXPECT_EQ (processor.rawValue ("key"), 5.0f);

    // The parameters the blob lacked are saved again, with their values.
    auto xml = xmlOf (saveState (processor));
    ASSERT_EQ (xml->getNumChildElements(), mv::numParameters);
    // The fallback of -1 tells a missing value from a stored one. With a fallback of 0, a missing
    // flex would pass for its default of 0.
    EXPECT_EQ (paramElement (*xml, "speed")->getDoubleAttribute ("value", -1.0), 20.0);
    EXPECT_EQ (paramElement (*xml, "flex")->getDoubleAttribute ("value", -1.0), 0.0);

    // ... also when they were at their defaults already, so nothing moved.
    loadState (processor, blobWith ({ { "amount", "70" }, { "flex", nullptr } }));
    xml = xmlOf (saveState (processor));
    for (auto* child : xml->getChildIterator())
        EXPECT_TRUE (child->hasAttribute ("value")) << child->toString();
}

// Checks the repair of readable but unsuitable numbers: text becomes a number, which is then
// rounded to the parameter's step and held within its range. So "2.6" gives 3 semitones, and "abc"
// reads as 0 and rises to clarity's lowest value, 0.2.
TEST (State, StoredValuesAreSnappedToTheirStepAndClampedToTheirRange)
{
    struct Case
    {
        // Kept as text because some entries are not numbers.
        const char* id;
        const char* stored;
        float expected;
    };
    const Case cases[] = {
        { "speed", "900", 500.0f },                               // beyond the slowest correction
        { "transpose", "2.6", 3.0f },                             // whole semitones only
        { "vibDelay", "250.4", 250.0f }, { "gate", "0", -20.0f }, // the gate never opens at full scale
        { "smooth", "-5", 0.5f },        { "key", "14", 11.0f },     { "scale", "3.6", 4.0f },
        { "hardMode", "0.7", 1.0f },     { "amount", "loud", 0.0f }, // not a number reads as 0
        { "clarity", "abc", 0.2f },                                  // ... and then clamps
        { "detune", "-1e300", -100.0f },                             // finite but beyond any float
    };

    MelvarProcessor processor;
    juce::String xml ("<PARAMS>");
    for (const auto& c : cases)
        xml << "<PARAM id=\"" << c.id << "\" value=\"" << c.stored << "\"/>";
    // The whole table goes in as one blob, so each id may appear in it only once.
    loadState (processor, stateBlob ((xml + "</PARAMS>").toStdString()));

    // Near 500 neighbouring floats lie about 0.00003 apart, so this tolerance asks for exactly 500
    // there and allows rounding only for the smaller values.
    for (const auto& c : cases)
        EXPECT_NEAR (processor.rawValue (c.id), c.expected, 1e-5f) << c.id << " stored as " << c.stored;
}

TEST (State, ABlobThatIsNotAStateLeavesEverySettingAsItWas)
{
    MelvarProcessor processor;
    setUpASession (processor);
    const auto before = parameterValues (processor);
    // The saved bytes are kept as well as the values, since a rejected blob must not leave a trace
    // in the next save either.
    const auto savedBefore = saveState (processor);

    // Both values differ from the session's 123.4 and 9, so a blob applied even in part would
    // show.
    const auto valid = blobWith ({ { "speed", "300" }, { "key", "1" } });
    // Works on a copy, so the sound blob stays intact for the other cases.
    auto withByte = [&] (int offset, juce::uint8 value)
    {
        auto b = valid;
        static_cast<juce::uint8*> (b.getData())[offset] = value;
        return b;
    };

    struct Case
    {
        const char* what;
        juce::MemoryBlock blob;
        // The size reported to the loader; -1 stands for the blob's real size. A smaller number
        // hides the rest of an otherwise sound blob, as with "the header alone".
        int size;
    };
    // Most entries break one thing and leave the rest sound. The text that is not XML, for
    // instance, is 22 bytes long and its length field says so, which means only the parser can
    // turn it down.
    const Case cases[] = {
        { "nothing at all", {}, 0 },
        { "four bytes", valid, 4 },
        { "the header alone", valid, 8 },
        { "a wrong magic number", withByte (0, 'X'), -1 },
        { "a length of 0", withLengthField (valid, 0), -1 },
        { "a negative length", withLengthField (valid, -1), -1 },
        { "the most negative length", withLengthField (valid, INT_MIN), -1 },
        { "text that is not XML", rawBlob (magic, 22, "this is not xml at all"), -1 },
        { "XML cut short", stateBlob ("<PARAMS><PARAM id=\"speed\" value=\"300\"/><PARAM id="), -1 },
        { "another plug-in's root", blobWith ({ { "speed", "300" } }, "PLUGIN_STATE"), -1 },
    };

    // One processor serves the whole table, so a setting changed by one case would also fail the
    // cases after it.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        processor.setStateInformation (c.blob.getData(), c.size < 0 ? (int) c.blob.getSize() : c.size);
        EXPECT_EQ (parameterValues (processor), before);
        EXPECT_EQ (saveState (processor), savedBefore);
    }

    // The size alone looks plausible here, so the loader has to test the pointer as well.
    processor.setStateInformation (nullptr, 100);
    EXPECT_EQ (parameterValues (processor), before);
}

// A value that reads as NaN or infinity is damage, not a setting: it takes the
// default, as a missing value would, and can never reach the sound.
TEST (State, NanAndInfiniteValuesFallBackToDefaultsAndTheRestLoads)
{
    MelvarProcessor processor;
    // None of these is the parameter's default, so the fallbacks expected below can only come from
    // the load.
    for (auto [id, v] : { std::pair { "amount", 50.0f },
                          { "speed", 200.0f },
                          { "gate", -30.0f },
                          { "flex", 40.0f },
                          { "clarity", 0.8f },
                          { "vibRate", 9.0f } })
        setParameter (processor, id, v);

    // The spellings vary on purpose. "1e999" looks like an ordinary number but is too large for a
    // double and turns into infinity. The last two entries are sound and must load despite their
    // neighbours.
    loadState (processor, blobWith ({ { "amount", "nan" },
                                      { "speed", "inf" },
                                      { "gate", "-inf" },
                                      { "flex", "NaN" },
                                      { "clarity", "1e999" },
                                      { "vibRate", "-nan" },
                                      { "key", "7" },
                                      { "humanise", "33" } }));

    EXPECT_EQ (processor.rawValue ("amount"), 100.0f);
    EXPECT_NEAR (processor.rawValue ("speed"), 20.0f, 1e-5f);
    EXPECT_NEAR (processor.rawValue ("gate"), -60.0f, 1e-5f);
    EXPECT_EQ (processor.rawValue ("flex"), 0.0f);
    EXPECT_NEAR (processor.rawValue ("clarity"), 0.55f, 1e-6f);
    EXPECT_NEAR (processor.rawValue ("vibRate"), 5.0f, 1e-5f);
    EXPECT_EQ (processor.rawValue ("key"), 7.0f);
    EXPECT_FLOAT_EQ (processor.rawValue ("humanise"), 33.0f);

    for (auto* base : processor.getParameters())
    {
        // Only the ranged type has an id to look up, so this loop needs each parameter of the
        // processor to be of that type.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (base);
        EXPECT_TRUE (std::isfinite (p->getValue())) << p->getParameterID();
        EXPECT_TRUE (std::isfinite (processor.rawValue (p->getParameterID()))) << p->getParameterID();
    }

    // Nor is the damage written back.
    auto xml = xmlOf (saveState (processor));
    // Reads the saved text back as a number, so a stored "nan" or "inf" would show up here as not
    // finite.
    for (auto* child : xml->getChildIterator())
        EXPECT_TRUE (std::isfinite (child->getStringAttribute ("value").getDoubleValue())) << child->toString();
}

namespace
{
/** Calls the loader with the blob's last byte at the very end of readable
    memory, where the next byte would fault: whatever the length field
    claims, the loader must stay inside the bytes it was given. */
void loadAtTheEdgeOfReadableMemory (MelvarProcessor& processor, const juce::MemoryBlock& blob)
{
#if JUCE_LINUX || JUCE_MAC
    const auto page = (size_t) sysconf (_SC_PAGESIZE);
    // Rounds up to whole pages, since protection works by the page. With pages of 4096 bytes, a
    // blob of 5000 needs (5000 + 4095) / 4096 = 2, and one more page is mapped as the fence.
    const size_t dataPages = (blob.getSize() + page - 1) / page;
    auto* region = static_cast<char*> (
        mmap (nullptr, (dataPages + 1) * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // mmap reports failure with MAP_FAILED, not null. A failed assertion leaves only this helper,
    // and the calling test carries on.
    ASSERT_NE (region, MAP_FAILED);
    auto* fence = region + dataPages * page;
    ASSERT_EQ (mprotect (fence, page, PROT_NONE), 0);
    // The blob is pushed against the fence rather than placed at the start of the region: with 2
    // pages of 4096 and 5000 bytes it begins at offset 3192. The address is therefore often
    // unaligned.
    auto* start = fence - blob.getSize();
    std::memcpy (start, blob.getData(), blob.getSize());
    processor.setStateInformation (start, (int) blob.getSize());
    // The pages vanish as soon as the loader returns, so it must not hold on to the pointer.
    munmap (region, (dataPages + 1) * page);
#else
    // There is no fence on other platforms, so there this checks the resulting settings but may
    // not notice a read past the end.
    loadState (processor, blob);
#endif
}
} // namespace

// The length field is only a claim. When it promises more than was handed over, the bytes present
// decide: complete XML loads in full, and cut XML changes nothing.
TEST (State, ATruncatedBlobIsReadOnlyAsFarAsItGoesThenStandsOrFallsOnItsXml)
{
    MelvarProcessor source;
    setUpASession (source);
    const auto full = saveState (source);
    const auto session = parameterValues (source);
    // Without its closing zero the text ends right at the fence, so a search for a terminator
    // would run into it.
    const auto withoutZero = juce::MemoryBlock (full.getData(), full.getSize() - 1);

    {
        SCOPED_TRACE ("complete XML, length field 1000 bytes too long");
        MelvarProcessor processor;
        loadAtTheEdgeOfReadableMemory (processor, withLengthField (withoutZero, (juce::int64) full.getSize() + 1000));
        EXPECT_EQ (parameterValues (processor), session);
    }
    {
        SCOPED_TRACE ("complete XML, length field at its largest");
        MelvarProcessor processor;
        // Adding the 8 header bytes to this length would overflow an int, so the loader cannot
        // simply compare that sum with the blob's size.
        loadAtTheEdgeOfReadableMemory (processor, withLengthField (withoutZero, INT_MAX));
        EXPECT_EQ (parameterValues (processor), session);
    }

    // The length field still gives the full length, so both the header and the XML are wrong about
    // where this blob ends.
    auto cut = juce::MemoryBlock (full.getData(), full.getSize() / 2);
    auto cutAtALeadByte = cut;
    cutAtALeadByte.append ("\xf0", 1); // the first byte of a four-byte UTF-8 character, and nothing after it

    // A decoder that trusts the lead byte would want three more bytes and find the fence instead.
    for (const auto& blob : { cut, cutAtALeadByte })
    {
        SCOPED_TRACE ("XML cut in half");
        MelvarProcessor processor;
        const auto before = parameterValues (processor);
        loadAtTheEdgeOfReadableMemory (processor, blob);
        EXPECT_EQ (parameterValues (processor), before);
    }
}

TEST (State, SavingChangingAndLoadingBringsBackEverySettingIncludingNotesKeyAndScale)
{
    MelvarProcessor processor;
    setUpASession (processor);
    const auto session = parameterValues (processor);
    const auto blob = saveState (processor);

    // Sends each setting across the middle of its 0 to 1 scale. A switch that is on gets 0.1 and
    // snaps to off; one that is off gets 0.9 and snaps to on.
    for (auto* base : processor.getParameters())
        base->setValueNotifyingHost (base->getValue() > 0.5f ? 0.1f : 0.9f);
    int differing = 0;
    for (const auto& [id, value] : parameterValues (processor))
        differing += value != session.at (id) ? 1 : 0;
    // Guards the test itself: if few settings had moved, bringing them back would prove little.
    ASSERT_GT (differing, 40);

    ChangeCounter counter;
    // Added only now, so that the changes made above are not counted, and removed before the
    // counter goes out of scope.
    processor.addListener (&counter);
    loadState (processor, blob);
    processor.removeListener (&counter);

    EXPECT_EQ (parameterValues (processor), session);
    EXPECT_EQ (processor.rawValue ("key"), 9.0f);
    EXPECT_EQ (processor.rawValue ("scale"), 15.0f);
    EXPECT_EQ (processor.rawValue ("note3"), 1.0f);
    EXPECT_EQ (processor.rawValue ("note4"), 0.0f);
    // The count must match exactly. Resetting to defaults before applying the stored values could
    // notify twice for one parameter, and notifying for unmoved ones would also push it too high.
    EXPECT_EQ (counter.changes, differing) << "the host hears each parameter that moved, once";
}

TEST (State, ABlobFromOneProcessorSetsUpAFreshOneIdentically)
{
    MelvarProcessor first;
    setUpASession (first);
    const auto blob = saveState (first);

    MelvarProcessor second;
    loadState (second, blob);

    EXPECT_EQ (parameterValues (second), parameterValues (first));
    // Equal bytes ask for more than equal values: the order of the parameters and the way numbers
    // are written must match too.
    EXPECT_EQ (saveState (second), blob);
}

// A later version may store more parameters and more attributes; this one loads
// what it knows and hands the rest back untouched, so a round trip through an
// older copy loses nothing.
TEST (State, UnknownChildrenAndAttributesAreKeptAndWrittenBack)
{
    MelvarProcessor processor;
    loadState (processor, stateBlob ("<PARAMS>"
                                     "<PARAM id=\"speed\" value=\"45\" automation=\"latch\"/>"
                                     "<PARAM id=\"breathMode\" value=\"2\"/>"
                                     "<EDITOR width=\"1200\" theme=\"dark\"/>"
                                     "<PARAM id=\"key\" value=\"3\"/>"
                                     "</PARAMS>"));

    EXPECT_FLOAT_EQ (processor.rawValue ("speed"), 45.0f);
    EXPECT_EQ (processor.rawValue ("key"), 3.0f);

    auto xml = xmlOf (saveState (processor));
    ASSERT_NE (xml, nullptr);
    // Speed and key take their usual places, so only breathMode and EDITOR come on top of the
    // known parameters.
    EXPECT_EQ (xml->getNumChildElements(), mv::numParameters + 2);
    // The extra attribute sits on a parameter this version does know, so saving has to update that
    // element's value without dropping the rest of it.
    EXPECT_EQ (paramElement (*xml, "speed")->getStringAttribute ("automation"), "latch");
    ASSERT_NE (paramElement (*xml, "breathMode"), nullptr);
    EXPECT_EQ (paramElement (*xml, "breathMode")->getStringAttribute ("value"), "2");
    ASSERT_NE (xml->getChildByName ("EDITOR"), nullptr);
    EXPECT_EQ (xml->getChildByName ("EDITOR")->getStringAttribute ("theme"), "dark");
}

// Live came after every other parameter. A session saved before it has no
// "live" child and must load with Live off, whatever the processor had before,
// and write it out again; one saved with Live on or off comes back so.
TEST (State, LiveIsOffInASessionSavedBeforeItAndComesBackAsSavedOtherwise)
{
    MelvarProcessor source;
    setUpASession (source);
    // Taken before Live is switched below. The comparison further down skips Live, so this one
    // snapshot serves the blobs saved with it on and off.
    const auto session = parameterValues (source);

    auto withoutLive = xmlOf (saveState (source));
    ASSERT_NE (withoutLive, nullptr);
    auto* liveChild = paramElement (*withoutLive, "live");
    ASSERT_NE (liveChild, nullptr);
    // The true also deletes the element, so liveChild must not be used after this line.
    withoutLive->removeChildElement (liveChild, true);
    ASSERT_EQ (withoutLive->getNumChildElements(), mv::numParameters - 1);
    const auto beforeLive =
        stateBlob (withoutLive->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString());

    juce::MemoryBlock firstVersion;
    ASSERT_TRUE (juce::File (MELVAR_SOURCE_DIR "/tests/fixtures/state-v1.bin").loadFileAsData (firstVersion));

    setParameter (source, "live", 1);
    const auto savedOn = saveState (source);
    setParameter (source, "live", 0);
    const auto savedOff = saveState (source);

    struct Case
    {
        const char* what;
        juce::MemoryBlock blob;
        bool liveBefore, liveAfter;
        bool restIsTheSession; // every other parameter as setUpASession left it
    };
    // In four of the five cases Live starts opposite to what is expected, so the load has to move
    // it. In the second it is already off, which checks that it is written out even when nothing
    // changed.
    const Case cases[] = {
        { "the session as saved before Live, loaded with Live on", beforeLive, true, false, true },
        { "the session as saved before Live, loaded with Live off", beforeLive, false, false, true },
        { "the first version's saved session, loaded with Live on", firstVersion, true, false, false },
        { "saved with Live on", savedOn, false, true, true },
        { "saved with Live off, loaded with Live on", savedOff, true, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MelvarProcessor processor;
        setParameter (processor, "live", c.liveBefore ? 1.0f : 0.0f);
        loadState (processor, c.blob);

        EXPECT_EQ (processor.rawValue ("live"), c.liveAfter ? 1.0f : 0.0f);
        if (c.restIsTheSession)
        {
            for (const auto& [id, value] : parameterValues (processor))
            {
                // Live has its own check above, and in the saved-with-Live-on case it rightly
                // differs from the snapshot.
                if (id == "live")
                    continue;
                EXPECT_EQ (value, session.at (id)) << id;
            }
        }

        // Saved again, Live is written out with the value it loaded with.
        auto xml = xmlOf (saveState (processor));
        ASSERT_NE (xml, nullptr);
        ASSERT_NE (paramElement (*xml, "live"), nullptr);
        EXPECT_EQ (paramElement (*xml, "live")->getDoubleAttribute ("value", -1.0), c.liveAfter ? 1.0 : 0.0);
    }
}

// A session saved by the first version, kept as it was written: whatever changes
// inside Melvar, loading it must always give the same settings.
TEST (State, TheFirstVersionsSavedSessionStillLoadsTheSameSettings)
{
    juce::MemoryBlock blob;
    ASSERT_TRUE (juce::File (MELVAR_SOURCE_DIR "/tests/fixtures/state-v1.bin").loadFileAsData (blob));

    MelvarProcessor processor;
    setParameter (processor, "vibDepth", 50); // a default in the file, so the load must bring it back
    loadState (processor, blob);

    // These are in the parameters' own units. One left out of the table must load at its default,
    // so a parameter added later is covered without an entry here.
    const std::map<juce::String, float> saved {
        { "key", 2 },        { "scale", 15 },   { "targetMode", 1 },  { "note0", 1 },     { "note1", 1 },
        { "note2", 1 },      { "note3", 0 },    { "note4", 0 },       { "note5", 1 },     { "note6", 0 },
        { "note7", 1 },      { "note8", 0 },    { "note9", 1 },       { "note10", 1 },    { "note11", 1 },
        { "amount", 85.5f }, { "speed", 75 },   { "hardMode", 1 },    { "vibShape", 1 },  { "formant", 2.25f },
        { "range", 3 },      { "quality", 2 },  { "clarity", 0.62f }, { "gate", -48.5f }, { "transpose", -5 },
        { "midiOut", 1 },    { "outGain", -3 },
    };

    for (auto* base : processor.getParameters())
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (base);
        const auto id = p->getParameterID();
        // Listed parameters are compared by raw value, the others on the 0 to 1 scale, where
        // getValue and getDefaultValue can be compared directly.
        if (auto it = saved.find (id); it != saved.end())
            EXPECT_NEAR (processor.rawValue (id), it->second, 1e-5f) << id;
        else
            EXPECT_EQ (p->getValue(), p->getDefaultValue()) << id;
    }
}
