#pragma once

// The sample library: ThumpData describes one sample (a built-in WAV image in
// the resource catalogue, or a WAV file on disk), and the free functions below
// build the lists of built-in samples that the drums and their choosers offer.
// The cached lists are built once, under thumpDataLock, and then shared by every
// plug-in instance of the process: callers must not change them.

#include <JuceHeader.h>

#include <list>
#include <memory>
#include <string>

class ThumpData
{
public:
    // Stores the four values (ownsData false); an empty name is filled in from
    // the path's file name without extension.
    ThumpData(std::string name = "", const char* data = nullptr, int size = 0, std::string path = "");
    // Copies name, data, size and path; the copy refers to the same bytes and
    // does not own them.
    ThumpData(const ThumpData& other);
    // As the copy, after releasing a block this descriptor owns; when the other
    // descriptor refers into that block, this one keeps a private copy of the
    // other's bytes instead (and owns it).
    ThumpData& operator=(const ThumpData& other);
    ~ThumpData();

    // The sample's name; an empty name is first filled in from the path.
    std::string getName();
    // The same text, without storing it.
    std::string getName() const;

    // With a name and a size above 0 the data pointer must be set; otherwise a
    // path is needed.
    bool sanityCheckOk() const;
    // True when there are neither bytes nor a path.
    bool isEmpty() const;
    // One line for the log; "bad ThumpData" when the sanity check fails.
    std::string str() const;
    // Gives target the name, size and path and a private copy of the bytes,
    // which the target then owns and releases.
    void deepCopyTo(ThumpData& target) const;

    std::string name;
    const char* data = nullptr; // first byte of a complete WAV image, or null
    int size = 0;               // bytes at data
    std::string path;           // WAV file on disk; empty for a built-in sample
    bool ownsData = false;      // data was allocated by deepCopyTo and is released here
};

bool operator==(const ThumpData& a, const ThumpData& b);
bool operator!=(const ThumpData& a, const ThumpData& b);

// The 45 resource names offered as kick thumps, in the order of the chooser.
constexpr int NUMBER_OF_KICK_THUMPS = 45;
extern const char* const kickThumps[NUMBER_OF_KICK_THUMPS];

// Guards the five cached lists below while they are tested and built.
extern juce::CriticalSection thumpDataLock;

// Every resource of the catalogue, in catalogue order, names not pruned. Cached.
std::shared_ptr<std::list<ThumpData>> getAllThumps();
// The 45 kick thumps of kickThumps, in table order, names not pruned. Cached.
std::shared_ptr<std::list<ThumpData>> getKickThumps();
// Resources whose names contain "hihatthump", "snarethump", "cymbalthump", in
// catalogue order, names pruned to the part after the first '_'. Cached.
std::shared_ptr<std::list<ThumpData>> getHihatThumps();
std::shared_ptr<std::list<ThumpData>> getSnareThumps();
std::shared_ptr<std::list<ThumpData>> getCymbalThumps();
// A new list (not cached) of every resource whose name contains namePart
// (case-sensitive), in catalogue order, names not pruned.
std::shared_ptr<std::list<ThumpData>> getTypeThumps(std::string namePart);

// The descriptor of one resource: "kick_16_wav" with name "" becomes "kick_16".
// A resource that is missing gives a descriptor without data (and two warnings).
ThumpData filenameToThumpData(std::string resourceName, std::string name);
// Shortens every name of the list in place to its part after the first '_'.
void pruneThumpNames(std::shared_ptr<std::list<ThumpData>> list);
// Logs "WARNING: list is empty" when the list has no entry.
void warnIfEmpty(std::shared_ptr<std::list<ThumpData>> list);
// Corner frequency in Hz of an extra high-pass for a granular sample: 1500 for
// names containing "hat6" or "hat7", otherwise 0 (none).
float extraHighPass(std::string sampleName);
