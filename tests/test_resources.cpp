// The embedded resource catalogue: names and order, lookup, and the WAV format
// of every built-in sample read back from its bytes.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "BinaryData.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{
// The expected names in the order of BinaryData::namedResourceList, since the first test compares
// index by index. An added, removed or reordered resource needs the same change here and, for a
// new WAV, a rule in expectedFormat.
const std::vector<std::string> kCatalogue = {
    "cymbalthump_cymbal_11_wav", "cymbalthump_cymbal1_stretched_wav", "cymbalthump_cymbal2_stretched_wav",
    "cymbalthump_cymbal3_stretched_wav", "cymbalthump_cymbal4_stretched_wav", "cymbalthump_cymbal5_stretched_wav",
    "cymbalthump_cymbal6_wav", "cymbalthump_cymbal7_stretched_wav", "cymbalthump_cymbal8_wav",
    "cymbalthump_cymbal9_wav", "cymbalthump_cymbal10_wav", "ZB_Hat4_wav", "ZB_Hat6_wav", "ZB_Hat36_wav",
    "ZB_Hat45_wav", "files_txt", "hihatthump_hat1_wav", "hihatthump_hat2_wav", "hihatthump_hat3_wav",
    "hihatthump_hat4_wav", "hihatthump_hat5_wav", "hihatthump_hat6_wav", "hihatthump_hat7_wav", "hihat_1_wav",
    "hihat_2_wav", "hihat_3_wav", "hihat_4_wav", "hihat_5_wav", "kick_1_wav", "kick_2_wav", "kick_3_wav",
    "kick_4_wav", "kick_5_wav", "kick_6_wav", "kick_7_wav", "kick_8_wav", "kick_9_wav", "kick_10_wav",
    "kick_11_wav", "kick_12_wav", "kick_13_wav", "kick_14_wav", "kick_15_wav", "kick_16_wav", "kick_17_wav",
    "kick_18_wav", "kick_19_wav", "kick_20_wav", "kick_21_wav", "kick_22_wav", "misc_1_wav", "misc_2_wav",
    "misc_3_wav", "misc_4_wav", "misc_5_wav", "misc_6_wav", "misc_7_wav", "snare_1_wav", "snare_2_wav",
    "snare_3_wav", "snare_4_wav", "snare_5_wav", "snare_6_wav", "snare_7_wav", "snare_8_wav", "snare_9_wav",
    "snare_10_wav", "snare_11_wav", "snarethump_snare1_wav", "snarethump_snare2_wav", "snarethump_snare3_wav",
    "snarethump_snare4_wav", "snarethump_snare5_wav", "snarethump_snare6_wav", "snarethump_snare7_wav",
};

// What a WAV's header has to say. The extensible flag marks files with the longer header form,
// whose format tag is 0xFFFE instead of 1.
struct Format
{
    int channels;
    int bits;
    int rate;
    bool extensible;
};

bool in(const std::string& name, std::initializer_list<const char*> names)
{
    for (auto* n : names)
        if (name == n)
            return true;
    return false;
}

// The caller must already have matched the prefix, because the text is skipped without a check.
// atoi stops at the first non-digit, so "kick_14_wav" after "kick_" gives 14.
int numberAfter(const std::string& name, const std::string& prefix)
{
    return std::atoi(name.c_str() + prefix.size());
}

// The format of each group, written out from the library's format table.
Format expectedFormat(const std::string& name)
{
    // rfind with position 0 tests whether the name starts with the text. No prefix used here is
    // the start of another ("hihat_" does not match "hihatthump_"), so the order of the branches
    // is free.
    if (name.rfind("cymbalthump_", 0) == 0)
    {
        // These four are listed by full name because the first one has an underscore before its
        // number and does not follow the pattern of the others.
        const bool deep = in(name, { "cymbalthump_cymbal_11_wav", "cymbalthump_cymbal8_wav",
                                     "cymbalthump_cymbal9_wav", "cymbalthump_cymbal10_wav" });
        return { 2, deep ? 24 : 16, 44100, false };
    }
    if (name.rfind("ZB_Hat", 0) == 0)
        return { 2, 16, 44100, false };
    if (name.rfind("hihatthump_hat", 0) == 0)
        return { numberAfter(name, "hihatthump_hat") <= 4 ? 2 : 1, 16, 44100, false };
    if (name.rfind("hihat_", 0) == 0)
    {
        const int n = numberAfter(name, "hihat_");
        if (n == 1)
            return { 1, 16, 44100, false };
        if (n == 4)
            return { 2, 24, 44100, true };
        return { 2, 16, 44100, false };
    }
    if (name.rfind("kick_", 0) == 0)
    {
        const int n = numberAfter(name, "kick_");
        // Kicks up to 13 are mono. From 14 on they are stereo, with 14 alone at 48000 and only 20
        // and 22 in 24 bits.
        if (n <= 13)
            return { 1, 16, 44100, false };
        if (n == 14)
            return { 2, 16, 48000, false };
        if (n == 20 || n == 22)
            return { 2, 24, 44100, true };
        return { 2, 16, 44100, false };
    }
    if (name.rfind("misc_", 0) == 0)
        return numberAfter(name, "misc_") <= 2 ? Format { 1, 16, 44100, false } : Format { 2, 24, 44100, true };
    if (name.rfind("snarethump_snare", 0) == 0)
        return { 2, 16, numberAfter(name, "snarethump_snare") == 7 ? 48000 : 44100, false };
    if (name.rfind("snare_", 0) == 0)
    {
        const int n = numberAfter(name, "snare_");
        if (n <= 4)
            return { 1, 16, 44100, false };
        if (n == 9 || n == 10)
            return { 2, 24, 44100, true };
        return { 2, 16, 44100, false };
    }
    // A name without a rule fails here, and the zeroed format then makes the caller's comparisons
    // fail too, so a new resource cannot slip through untested.
    ADD_FAILURE() << "no format for " << name;
    return {};
}

// Built byte by byte, so neither alignment nor the byte order of the machine matters: the bytes 44
// AC (hex) give 0xAC44, which is 44100.
uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// What the RIFF header says, read by hand so that plain PCM and the extensible
// header can be told apart.
struct Header
{
    // Set only after the walk over the chunks has ended with both "fmt " and "data" found; every
    // early return leaves it false.
    bool ok = false;
    uint32_t formatTag = 0;
    uint32_t subFormatTag = 0; // first two bytes of the extensible header's sub-format GUID
    int channels = 0;
    int rate = 0;
    int bits = 0;
    uint32_t blockAlign = 0;
    uint32_t dataBytes = 0;
};

// Walks the chunks from byte 12 on and takes the fields it needs. Unknown chunks are skipped, so
// their presence and order do not matter.
Header readHeader(const char* bytes, int size)
{
    Header h;
    const auto* b = reinterpret_cast<const uint8_t*>(bytes);
    if (size < 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0)
        return h;
    // The RIFF size leaves out its own 8-byte chunk header: a file of 13274 bytes must say 13266.
    // Trailing bytes or a cut file are rejected here.
    if (le32(b + 4) + 8 != uint32_t(size))
        return h;
    bool fmt = false, data = false;
    size_t pos = 12;
    while (pos + 8 <= size_t(size))
    {
        const uint8_t* chunk = b + pos;
        const uint32_t len = le32(chunk + 4);
        // Checked before the chunk's body is read, so that the fields below lie inside the data.
        if (pos + 8 + len > size_t(size))
            return h;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && len >= 16)
        {
            fmt = true;
            // Offsets count from the chunk's start, 8 bytes before its body. The four bytes at 16
            // hold the byte rate, which is not read.
            h.formatTag = le16(chunk + 8);
            h.channels = int(le16(chunk + 10));
            h.rate = int(le32(chunk + 12));
            h.blockAlign = le16(chunk + 20);
            h.bits = int(le16(chunk + 22));
            // The sub-format GUID starts 24 bytes into the body, so at 8 + 24 = 32, and a body of
            // at least 40 bytes contains it in full.
            if (h.formatTag == 0xFFFE && len >= 40)
                h.subFormatTag = le16(chunk + 32);
        }
        else if (std::memcmp(chunk, "data", 4) == 0)
        {
            data = true;
            h.dataBytes = len;
        }
        // RIFF pads a chunk of odd length with one byte that its length does not count: a length
        // of 5 moves on by 8 + 5 + 1 = 14.
        pos += 8 + len + (len & 1);
    }
    h.ok = fmt && data;
    return h;
}

const char* resource(const std::string& name, int& size)
{
    // A value the lookup never returns, so a size of 0 after a miss proves that the lookup wrote
    // it.
    size = -1;
    return BinaryData::getNamedResource(name.c_str(), size);
}
} // namespace

TEST(ResourceCatalogue, ListsTheSeventyFiveNamesInOrderAndFindsEach)
{
    // An assertion and not an expectation, because the loop uses this size to index kCatalogue.
    ASSERT_EQ(BinaryData::namedResourceListSize, 75);
    // A set of const char* orders by address and not by text, so its size counts distinct memory
    // blocks.
    std::set<const char*> pointers;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        SCOPED_TRACE(kCatalogue[size_t(i)]);
        EXPECT_EQ(std::string(BinaryData::namedResourceList[i]), kCatalogue[size_t(i)]);
        int size = 0;
        const char* data = resource(kCatalogue[size_t(i)], size);
        EXPECT_NE(data, nullptr);
        EXPECT_GT(size, 0);
        pointers.insert(data);
    }
    EXPECT_EQ(pointers.size(), 75u) << "two names lead to the same block";

    // The lookup hands out the named arrays themselves, not copies.
    int size = 0;
    EXPECT_EQ(resource("kick_16_wav", size), BinaryData::kick_16_wav);
    EXPECT_EQ(size, BinaryData::kick_16_wavSize);
}

// The hash collision at the end works out as 31 * 97 + 118 = 3125 for "av" and 31 * 98 + 87 = 3125
// for "bW". The text before them is the same, so the whole hash is equal.
TEST(ResourceCatalogue, LookupEdgeCases)
{
    int size = 0;
    const char* kick = resource("kick_1_wav", size);
    ASSERT_NE(kick, nullptr);
    EXPECT_EQ(size, 13274); // 6615 mono 16-bit frames and a 44-byte header
    EXPECT_EQ(std::memcmp(kick, "RIFF", 4), 0);

    // One number past the last kick, an empty name, the file name with its dot, and a different
    // case: none of them is in the list, and the size becomes 0.
    for (const char* missing : { "kick_23_wav", "", "kick_1.wav", "KICK_1_WAV" })
    {
        SCOPED_TRACE(missing);
        EXPECT_EQ(resource(missing, size), nullptr);
        EXPECT_EQ(size, 0);
    }
    // Called directly because the helper takes a std::string, which must not be built from a null
    // pointer.
    size = -1;
    EXPECT_EQ(BinaryData::getNamedResource(nullptr, size), nullptr);
    EXPECT_EQ(size, 0);

    // The lookup decides by the 31 * h hash alone: a different text of the same
    // hash ("av" -> "bW" keeps 31 * c1 + c2) finds the same resource.
    EXPECT_EQ(resource("kick_1_wbW", size), kick);
}

TEST(ResourceCatalogue, TextNoteIsTwoLinesOfText)
{
    int size = 0;
    const char* text = resource("files_txt", size);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(size, 129);
    // Built from pointer and size, so the checks cover the bytes that are counted and do not stop
    // at the first zero.
    const std::string note(text, size_t(size));
    EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(text, size));
    // Trimming the end keeps a closing line break from counting as another line.
    EXPECT_EQ(juce::StringArray::fromLines(juce::String(note).trimEnd()).size(), 2);
    EXPECT_NE(note.find("hihatthump_"), std::string::npos);
    EXPECT_EQ(text[size], '\0') << "every block ends with an uncounted zero byte";
}

TEST(ResourceCatalogue, EveryWavHasTheFormatOfItsGroupAndSounds)
{
    juce::WavAudioFormat wav;
    for (const auto& name : kCatalogue)
    {
        if (name == "files_txt")
            continue;
        SCOPED_TRACE(name);
        int size = 0;
        const char* data = resource(name, size);
        ASSERT_NE(data, nullptr);

        const Format want = expectedFormat(name);
        const Header h = readHeader(data, size);
        // Stops this test for a broken file, since the header fields would be meaningless for the
        // checks that follow.
        ASSERT_TRUE(h.ok) << "broken RIFF structure";
        EXPECT_EQ(h.formatTag, want.extensible ? 0xFFFEu : 1u);
        if (want.extensible)
            EXPECT_EQ(h.subFormatTag, 1u) << "extensible header must carry the PCM sub-format";
        EXPECT_EQ(h.channels, want.channels);
        EXPECT_EQ(h.bits, want.bits);
        EXPECT_EQ(h.rate, want.rate);
        // Bytes per frame: 2 channels * 24 bits / 8 = 6, or 2 for a mono 16-bit file. The data
        // length must be a whole number of frames.
        EXPECT_EQ(h.blockAlign, uint32_t(want.channels * want.bits / 8));
        EXPECT_EQ(h.dataBytes % h.blockAlign, 0u);

        // The consumers read the bytes through JUCE's WAV reader: it must agree,
        // and the sound must not be silence.
        std::unique_ptr<juce::AudioFormatReader> reader(
            wav.createReaderFor(new juce::MemoryInputStream(data, size_t(size), false), true));
        // The reader owns the stream, and the true passed to createReaderFor has the stream
        // deleted on failure too. The stream reads the embedded bytes in place, without a copy.
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(int(reader->numChannels), want.channels);
        EXPECT_EQ(int(reader->bitsPerSample), want.bits);
        EXPECT_EQ(reader->sampleRate, double(want.rate));
        // For kick_1 that is 13230 data bytes / 2 = 6615 frames.
        EXPECT_EQ(reader->lengthInSamples, juce::int64(h.dataBytes / h.blockAlign));

        juce::AudioBuffer<float> audio(int(reader->numChannels), int(reader->lengthInSamples));
        ASSERT_TRUE(reader->read(&audio, 0, audio.getNumSamples(), 0, true, true));
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            // The peak shows that the sample is properly levelled, but a single click would pass
            // it; the RMS asks for energy over the whole length. Both are tested per channel, so a
            // stereo file with one dead side fails.
            EXPECT_GT(audio.getMagnitude(ch, 0, audio.getNumSamples()), 0.5f) << "channel " << ch;
            EXPECT_GT(audio.getRMSLevel(ch, 0, audio.getNumSamples()), 0.01f) << "channel " << ch;
        }

        // Cymbal sources are long washes, the rest short hits or textures.
        const double seconds = double(reader->lengthInSamples) / reader->sampleRate;
        if (name.rfind("cymbalthump_", 0) == 0)
            EXPECT_GE(seconds, 1.5);
        else if (name.rfind("snarethump_", 0) != 0)
            EXPECT_LE(seconds, 1.0);
    }
}

TEST(ResourceCatalogue, HatTwinsAreByteIdentical)
{
    const std::pair<const char*, const char*> twins[] = {
        { "ZB_Hat4_wav", "hihatthump_hat2_wav" },
        { "ZB_Hat6_wav", "hihatthump_hat4_wav" },
        { "ZB_Hat36_wav", "hihatthump_hat1_wav" },
        { "ZB_Hat45_wav", "hihatthump_hat3_wav" },
    };
    for (const auto& [zb, hat] : twins)
    {
        SCOPED_TRACE(zb);
        int zbSize = 0, hatSize = 0;
        const char* a = resource(zb, zbSize);
        const char* b = resource(hat, hatSize);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // Must stop the test on a mismatch: memcmp below reads zbSize bytes from both blocks.
        ASSERT_EQ(zbSize, hatSize);
        EXPECT_EQ(std::memcmp(a, b, size_t(zbSize)), 0);
    }
}
