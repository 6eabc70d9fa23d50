/*
 * Describes samples held in memory or on disk, and turns the resources compiled into the program
 * into lists of such descriptors. A lookup by resource name yields a descriptor that borrows the
 * catalogue's bytes; five lists are built from these lookups on first request, kept in file-level
 * pointers under one lock and handed out as shared pointers. Here a descriptor comes to own bytes
 * through deepCopyTo, while ordinary copies just borrow and must not outlive the block they refer
 * to.
 */
#include "voices/allThumps.h"

#include "BinaryData.h"
#include "core/debug.h"

#include <cstdio>
#include <cstring>
#include <functional>

// ---------------------------------------------------------------------------
// ThumpData

ThumpData::ThumpData(std::string name_, const char* data_, int size_, std::string path_)
    : name(std::move(name_)), data(data_), size(size_), path(std::move(path_)), ownsData(false)
{
    // Stores the name derived from the path, so code reading the field directly sees it too.
    getName();
}

// Leaves ownsData false so that two descriptors never free one block; the copied pointer is usable
// only as long as the bytes' owner keeps them.
ThumpData::ThumpData(const ThumpData& other)
    : name(other.name), data(other.data), size(other.size), path(other.path), ownsData(false)
{
}

ThumpData& ThumpData::operator=(const ThumpData& other)
{
    if (this == &other)
        return *this;
    // The other descriptor may refer into the block this one owns (a plain copy
    // of this one): its bytes are then copied before that block goes, and this
    // descriptor owns the copy, so nothing is left pointing at freed bytes.
    const std::less_equal<const char*> notAfter;
    // std::less gives a total order even for pointers into unrelated blocks, where the built-in <
    // makes no such promise.
    const std::less<const char*> before;
    // For a block at address 1000 with size 200, addresses 1000 to 1199 take this branch; 1200 is
    // one past the end and does not.
    if (ownsData && data != nullptr && other.data != nullptr && notAfter(data, other.data)
        && before(other.data, data + size))
    {
        other.deepCopyTo(*this);
        return *this;
    }
    // A block this descriptor owns would be lost once the pointer is overwritten.
    if (ownsData && data != nullptr)
        delete[] data;
    name = other.name;
    data = other.data;
    size = other.size;
    path = other.path;
    ownsData = false;
    return *this;
}

ThumpData::~ThumpData()
{
    if (!ownsData)
        return;
    // deepCopyTo allocates only for a size of at least 1, so a block it handed over passes this
    // test.
    if (data != nullptr && size >= 1)
    {
        delete[] data;
        return;
    }
    DBG2("WARNING: marked to delete data but data seems empty, data %p, size %i", (const void*) data, size);
}

std::string ThumpData::getName()
{
    if (name.empty() && !path.empty())
        name = juce::File(path).getFileNameWithoutExtension().toStdString();
    return name;
}

std::string ThumpData::getName() const
{
    if (name.empty() && !path.empty())
        return juce::File(path).getFileNameWithoutExtension().toStdString();
    return name;
}

bool ThumpData::sanityCheckOk() const
{
    // A named descriptor with size 100 and null data fails here even if it has a path; with size 0
    // the path decides.
    if (!name.empty() && size > 0)
        return data != nullptr;
    return !path.empty();
}

bool ThumpData::isEmpty() const
{
    if (data != nullptr && size != 0)
        return false;
    return path.empty();
}

std::string ThumpData::str() const
{
    if (!sanityCheckOk())
        return "bad ThumpData";
    std::string s = "name " + name + " - path " + path;
    if (data != nullptr && size != 0)
    {
        char pointerText[32];
        std::snprintf(pointerText, sizeof(pointerText), "%p", (const void*) data);
        s += " size " + std::to_string(size) + " data " + pointerText;
    }
    return s;
}

void ThumpData::deepCopyTo(ThumpData& target) const
{
    // Copy the bytes before the target lets go of its own block, so that a copy
    // into itself keeps them.
    char* block = nullptr;
    // Decided before the target changes: when the target is this same object, data is already null
    // by the time this result is used again below.
    const bool hasData = data != nullptr && size > 0;
    if (hasData)
    {
        block = new char[(size_t) size];
        std::memcpy(block, data, (size_t) size);
    }

    const std::string newName = name;
    const std::string newPath = path;
    const int newSize = size;

    // Only a block the target allocated itself is released; a pointer into the
    // resource catalogue or into another descriptor is merely dropped.
    if (target.ownsData && target.data != nullptr)
        delete[] target.data;
    target.data = nullptr;
    target.name = newName;
    target.size = newSize;
    target.path = newPath;

    if (!hasData)
        return;
    target.data = block;
    target.ownsData = true;
}

// One match is enough, tried in the order name, bytes, path: two descriptors called "kick_1" are
// equal whatever their data, and so are two with empty names. Bytes are compared by address, not
// by content.
bool operator==(const ThumpData& a, const ThumpData& b)
{
    if (a.name == b.name)
        return true;
    if (a.data != nullptr && b.data != nullptr && a.size != 0 && b.size != 0 && a.data == b.data)
        return true;
    if (a.path.empty() || b.path.empty())
        return false;
    return a.path == b.path;
}

bool operator!=(const ThumpData& a, const ThumpData& b)
{
    return !(a == b);
}

// ---------------------------------------------------------------------------
// The library

const char* const kickThumps[NUMBER_OF_KICK_THUMPS] = {
    "hihat_1_wav", "hihat_2_wav", "hihat_3_wav", "hihat_4_wav", "hihat_5_wav",
    "kick_1_wav",  "kick_2_wav",  "kick_3_wav",  "kick_4_wav",  "kick_5_wav",
    "kick_6_wav",  "kick_7_wav",  "kick_8_wav",  "kick_9_wav",  "kick_10_wav",
    "kick_11_wav", "kick_12_wav", "kick_13_wav", "kick_14_wav", "kick_15_wav",
    "kick_16_wav", "kick_17_wav", "kick_18_wav", "kick_19_wav", "kick_20_wav",
    "kick_21_wav", "kick_22_wav", "misc_1_wav",  "misc_2_wav",  "misc_3_wav",
    "misc_4_wav",  "misc_5_wav",  "misc_6_wav",  "misc_7_wav",  "snare_1_wav",
    "snare_2_wav", "snare_3_wav", "snare_4_wav", "snare_5_wav", "snare_6_wav",
    "snare_7_wav", "snare_8_wav", "snare_9_wav", "snare_10_wav", "snare_11_wav",
};

juce::CriticalSection thumpDataLock;

namespace
{
std::shared_ptr<std::list<ThumpData>> ptr_allThumps;
std::shared_ptr<std::list<ThumpData>> ptr_kickThumps;
std::shared_ptr<std::list<ThumpData>> ptr_hihatThumps;
std::shared_ptr<std::list<ThumpData>> ptr_snareThumps;
std::shared_ptr<std::list<ThumpData>> ptr_cymbalThumps;

// Builds a cached list from resource names the first time it is asked for.
std::shared_ptr<std::list<ThumpData>> cachedList(std::shared_ptr<std::list<ThumpData>>& cache,
                                                 const char* const* names, int count)
{
    const juce::ScopedLock lock(thumpDataLock);
    // Null means not built yet; a list that came out empty is kept and not built again.
    if (cache == nullptr)
    {
        cache = std::make_shared<std::list<ThumpData>>();
        for (int i = 0; i < count; ++i)
            cache->push_back(filenameToThumpData(names[i], ""));
    }
    warnIfEmpty(cache);
    return cache;
}

std::shared_ptr<std::list<ThumpData>> cachedTypeList(std::shared_ptr<std::list<ThumpData>>& cache,
                                                     const std::string& namePart)
{
    // Held through building and pruning, so no other caller receives a list whose names are still
    // unpruned.
    const juce::ScopedLock lock(thumpDataLock);
    if (cache == nullptr)
    {
        cache = getTypeThumps(namePart);
        // Pruning belongs inside the one-time build: a second pass would cut further, "a_b_c" to
        // "b_c" and then to "c".
        pruneThumpNames(cache);
    }
    return cache;
}
} // namespace

ThumpData filenameToThumpData(std::string resourceName, std::string name)
{
    int numBytes = 0;
    const char* bytes = BinaryData::getNamedResource(resourceName.c_str(), numBytes);
    // A missing resource is only logged; the descriptor returned has neither bytes nor a path, so
    // isEmpty gives true and sanityCheckOk false.
    if (bytes == nullptr || numBytes == 0)
    {
        DBG2("WARNING, no data!");
        DBG2("WARNING WARNING");
    }

    std::string cut = resourceName;
    // Cuts at the first "_wav", wherever it stands, and keeps the whole name when there is none.
    const auto wavAt = cut.find("_wav");
    if (wavAt != std::string::npos)
        cut = cut.substr(0, wavAt);
    if (name.empty())
        name = cut;
    return ThumpData(name, bytes, numBytes, "");
}

std::shared_ptr<std::list<ThumpData>> getAllThumps()
{
    return cachedList(ptr_allThumps, BinaryData::namedResourceList, BinaryData::namedResourceListSize);
}

std::shared_ptr<std::list<ThumpData>> getKickThumps()
{
    // A table name without a resource still gets an entry, so list positions match the indexes of
    // kickThumps.
    return cachedList(ptr_kickThumps, kickThumps, NUMBER_OF_KICK_THUMPS);
}

std::shared_ptr<std::list<ThumpData>> getHihatThumps()
{
    // Names such as "hihat_1_wav" in the kick table do not contain this text, so they stay out of
    // this list.
    return cachedTypeList(ptr_hihatThumps, "hihatthump");
}

std::shared_ptr<std::list<ThumpData>> getSnareThumps()
{
    return cachedTypeList(ptr_snareThumps, "snarethump");
}

std::shared_ptr<std::list<ThumpData>> getCymbalThumps()
{
    return cachedTypeList(ptr_cymbalThumps, "cymbalthump");
}

std::shared_ptr<std::list<ThumpData>> getTypeThumps(std::string namePart)
{
    auto list = std::make_shared<std::list<ThumpData>>();
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const std::string resourceName = BinaryData::namedResourceList[i];
        if (resourceName.find(namePart) != std::string::npos)
            list->push_back(filenameToThumpData(resourceName, ""));
    }
    warnIfEmpty(list);
    return list;
}

void pruneThumpNames(std::shared_ptr<std::list<ThumpData>> list)
{
    if (list == nullptr)
    {
        DBG2("WARNING: no list to prune");
        return;
    }
    for (auto& thump : *list)
    {
        // "hihatthump_3" becomes "3"; a name without '_' stays whole.
        const auto underscore = thump.name.find('_');
        if (underscore != std::string::npos)
            thump.name = thump.name.substr(underscore + 1);
    }
}

void warnIfEmpty(std::shared_ptr<std::list<ThumpData>> list)
{
    if (list == nullptr || list->empty())
        DBG2("WARNING: list is empty");
}

float extraHighPass(std::string sampleName)
{
    // The digit must follow "hat" directly: "hihat_6" gives 0, while "hat60" gives 1500.
    if (sampleName.find("hat6") != std::string::npos || sampleName.find("hat7") != std::string::npos)
        return 1500.0f;
    return 0.0f;
}
