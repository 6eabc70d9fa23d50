// Lists the built-in sample library as the plug-in sees it: every resource of
// the catalogue in catalogue order, with its size and, for WAV files, the
// format read from its header (channels, bits, rate, plain PCM or extensible).

#include "BinaryData.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
// Bytes are combined one by one, so the result depends on neither the byte order nor the alignment
// of the machine. The bytes 0x44 0xAC give 68 + 172 * 256 = 44100.
uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// Describes a WAV image, or says why it is not one.
std::string describe(const char* bytes, int size)
{
    const auto* b = reinterpret_cast<const uint8_t*>(bytes);
    // The size is tested first, so a shorter image is turned away before any byte is compared.
    if (size < 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0)
        return "not a WAV file";

    uint32_t tag = 0, channels = 0, rate = 0, bits = 0, blockAlign = 0, dataBytes = 0;
    bool haveFormat = false, haveData = false;
    size_t pos = 12;
    // Walks the chunks after the 12-byte file header. Each needs 8 bytes for its name and length,
    // so a shorter remainder ends the walk.
    while (pos + 8 <= size_t(size))
    {
        const uint8_t* chunk = b + pos;
        const uint32_t len = le32(chunk + 4);
        if (pos + 8 + len > size_t(size))
            return "WAV with a broken chunk";
        // The fields read here end at byte 24 of the chunk, its 8-byte header plus 16, hence the
        // minimum length.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && len >= 16)
        {
            haveFormat = true;
            tag = le16(chunk + 8);
            channels = le16(chunk + 10);
            rate = le32(chunk + 12);
            blockAlign = le16(chunk + 20);
            bits = le16(chunk + 22);
        }
        else if (std::memcmp(chunk, "data", 4) == 0)
        {
            haveData = true;
            dataBytes = len;
        }
        // RIFF pads odd chunks to an even size: a length of 5 moves on by 8 + 5 + 1 = 14 bytes.
        pos += 8 + len + (len & 1);
    }
    // The two zero tests also protect the divisions below.
    if (!haveFormat || !haveData || blockAlign == 0 || rate == 0)
        return "WAV without format or data";

    // The integer division counts whole frames first: 88200 bytes at 2 bytes per frame are 44100
    // frames, or 1.000 s at 44100 Hz.
    const double seconds = double(dataBytes / blockAlign) / double(rate);
    char text[128];
    std::snprintf(text, sizeof(text), "WAV %-10s %s %2u-bit %5u Hz %7.3f s",
                  tag == 0xFFFE ? "extensible" : (tag == 1 ? "PCM" : "other"),
                  channels == 1 ? "mono  " : (channels == 2 ? "stereo" : "multi "), bits, rate, seconds);
    return text;
}
} // namespace

int main()
{
    std::printf("Built-in sample library: the plug-in's embedded resource catalogue, in catalogue order.\n");
    long total = 0;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const char* name = BinaryData::namedResourceList[i];
        int size = 0;
        const char* data = BinaryData::getNamedResource(name, size);
        // A listed name without data ends the run with exit code 1, before the totals are printed.
        if (data == nullptr)
        {
            std::printf("%2d  %-34s  MISSING\n", i + 1, name);
            return 1;
        }
        const std::string kind = std::strcmp(name, "files_txt") == 0 ? "text note" : describe(data, size);
        std::printf("%2d  %-34s %8d bytes  %s\n", i + 1, name, size, kind.c_str());
        total += size;
    }
    std::printf("%d embedded resources, %ld bytes in all.\n", BinaryData::namedResourceListSize, total);
    return 0;
}
