/*
 * Turns parameter numbers into host names, start values and an automation flag, using n / 50 as
 * the section and n % 50 as the local index. Names depend on the drum type a slot holds at the
 * moment of the call, so the same number can be named differently after a kit change. Start values
 * are built in two layers: a rule per parameter number fills the whole bank, then a table per drum
 * type overwrites part of each slot. Nothing here keeps state of its own; the caller owns the bank
 * and the setup.
 */
#include <algorithm>
#include "core/ParameterLabels.h"

#include "core/debug.h"

#include <cmath>

namespace
{
struct LocalName
{
    int local;
    const char* name;
};

// Locals may be left out of a list: local 12 has no entry, so a kick in slot 0 shows it as
// "1.kick_12".
const LocalName kickNames[] = {
    {0, "start pitch"}, {1, "end pitch"},   {2, "pitch speed"}, {3, "time"},        {4, "dist"},
    {5, "noise vol"},   {6, "noise length"}, {7, "noise color"}, {8, "click"},       {9, "thump vol"},
    {10, "thump length"}, {11, "thump color"}, {13, "invert phase"}, {14, "lock to note"}, {15, "low eq"},
    {16, "mid eq"},     {17, "high eq"},    {23, "velocity"},    {26, "body type"},
};

// The hi-hat's own locals; after these it shares the cymbal's list.
const LocalName hihatNames[] = {
    {0, "open decay"}, {1, "o. d. random"}, {2, "closed decay"}, {3, "close d. random"},
};

// Also searched for the hi-hat, but only after its own list, so entries 0 and 1 here never reach a
// hi-hat.
const LocalName cymbalNames[] = {
    {0, "decay"},     {1, "decay random"},       {4, "grain mix"}, {5, "analog mix"},
    {6, "noise mix"}, {7, "analog complexity"}, {8, "noise"},     {9, "noise color"},
};

// The snare's own locals; after these it shares the tom's list.
const LocalName snareNames[] = {
    {29, "clap tone"},   {30, "rattle noise"}, {31, "grain level"},    {32, "grain"},
    {33, "grain env"},   {34, "body level"},   {35, "low eq"},         {36, "mid eq"},
    {37, "high eq"},     {40, "nr of claps"},  {41, "clap length"},    {42, "clap l. random"},
    {43, "clap spacing"}, {44, "clap volume"}, {45, "clap sp. random"},
};

const LocalName tomNames[] = {
    {1, "decay"}, {2, "decay random"}, {3, "FM"},   {4, "FM random"}, {5, "tune"},
    {6, "tune random"}, {7, "dist"},   {8, "dist type"}, {9, "noise"}, {10, "pitch"},
};

// The array size is deduced from the list, so entries can be added without updating a count. The
// first match wins, and null tells the caller to try another list or give up.
template <size_t N>
const char* find(const LocalName (&list)[N], int local)
{
    for (const auto& entry : list)
        if (entry.local == local)
            return entry.name;
    return nullptr;
}
} // namespace

juce::String drumSpecificName(int local, DRUM_TYPE type)
{
    const char* name = nullptr;
    switch (type)
    {
    case DRUM_TYPE_KICK:
        name = find(kickNames, local);
        break;
    // The own list must be searched first: local 0 is in both, and a hi-hat has to get "open
    // decay", not "decay". Local 4 is only in the cymbal's list and becomes "grain mix".
    case DRUM_TYPE_HIHAT:
        name = find(hihatNames, local);
        if (name == nullptr)
            name = find(cymbalNames, local);
        break;
    case DRUM_TYPE_CYMBAL:
        name = find(cymbalNames, local);
        break;
    case DRUM_TYPE_SNARE:
        name = find(snareNames, local);
        if (name == nullptr)
            name = find(tomNames, local);
        break;
    case DRUM_TYPE_TOM:
        name = find(tomNames, local);
        break;
    default:
        break;
    }
    return name != nullptr ? juce::String(name) : juce::String();
}

juce::String getTaploParameterName(int n, const DrumSetup& setup)
{
    const int s = n / TAPLO_PARAMS_PER_SECTION;
    const int l = n % TAPLO_PARAMS_PER_SECTION;

    // Integer division truncates toward zero, so n = -1 would give section 0 with local -1; the
    // sign test keeps negative numbers out of this branch and away from the drumType array. For n
    // = 64, s is 1 and l is 14, which a kick names "lock to note" with the prefix "2.".
    if (n >= 0 && s <= 9)
    {
        const auto type = static_cast<DRUM_TYPE>(setup.drumType[s].load());
        juce::String text = juce::String(s + 1) + "." + drumTypeToName(type);
        const juce::String role = drumSpecificName(l, type);
        if (role.isNotEmpty())
            return text + " " + role;
        if (l == 39)
            return text + "stereo";
        if (l == 46)
            return text + "pan";
        if (l == 47)
            return text + "volume";
        if (l == 49)
            return text + "group";
        return text + "_" + juce::String(l);
    }
    if (n >= 0 && (s == 15 || s == 16))
    {
        const juce::String text = "param" + juce::String(s) + "_" + juce::String(l);
        DBG2("setting defaultText %s", text.toRawUTF8());
        return text;
    }
    if (n >= 0 && s == 20)
        return "group 1 " + juce::String(l);
    if (n >= 0 && s == 21)
        return "group 2 " + juce::String(l);

    DBG2("unkown sectionNr %i", s);
    return "empty param";
}

juce::String getthename(int, DrumSetup&)
{
    return {};
}

bool sanityCheckParams(const ParamValue* params, int first, int count)
{
    bool ok = true;
    // Clamps the range to the bank at both ends: first = 2000 with count = 100 checks 2000 to
    // 2047, and first = -10 with count = 20 checks 0 to 9.
    const int last = std::min(TAPLO_NUM_PARAMS, first + count);
    for (int i = std::max(0, first); i < last; ++i)
    {
        // Read once into a local, so the value tested is the value logged even if another thread
        // writes the bank meanwhile.
        const double v = params[i];
        if (v > 1.0 || v < -1.0)
        {
            DBG2("WARNING, bad param %i - %f", i, v);
            ok = false;
        }
    }
    return ok;
}

double standardParameterValue(int n)
{
    if (n < 0 || n >= TAPLO_NUM_PARAMS)
        return 0.5;
    // Local 39 ("stereo") of every drum slot.
    if (n < 12 * TAPLO_PARAMS_PER_SECTION && n % TAPLO_PARAMS_PER_SECTION == 39)
        return 0.01;
    // The two group strips share one rule: g = 0 is section 20, g = 1 section 21.
    if (n >= 1000 && n < 1100 && n % TAPLO_PARAMS_PER_SECTION <= 5)
    {
        // Parameter 1002 gives 0.2 + 0.2 = 0.4, while its counterpart 1052 gives 0.2. Locals above
        // 5 of both strips fall through to the final 0.5.
        const double g = n >= 1050 ? 1.0 : 0.0;
        switch (n % TAPLO_PARAMS_PER_SECTION)
        {
        case 0: return 0.05 + 0.1 * g;
        case 1: return 0.0;
        case 2: return 0.2 + 0.2 * (1.0 - g);
        case 3: return 0.02;
        case 4: return 0.55;
        case 5: return 0.25;
        default: break;
        }
    }
    switch (n)
    {
    case 750: return 0.2;
    case 751: return 0.4;
    case 752: return 0.0;
    case 753: return 0.45;
    case 1102: return 0.1;
    case 1103: return 0.02;
    case 1105: return 0.1;
    case 1106: return 0.1;
    default: return 0.5;
    }
}

void writeStandardParameters(ParamValue* params)
{
    for (int i = 0; i < TAPLO_NUM_PARAMS; ++i)
        params[i] = standardParameterValue(i);
}

// Expects a pointer to the slot's first value, not to the bank. Locals a case doesn't write keep
// their contents, so changing a slot's type through this call alone leaves values of the former
// type behind.
void writeDrumTypeDefaults(DRUM_TYPE type, int slot, ParamValue* p)
{
    switch (type)
    {
    case DRUM_TYPE_KICK:
    {
        // The cast comes before the division to keep the fraction: slot 2 gives x = 0.5, so p[0]
        // becomes 0.325 and p[8] becomes 0.375. Slot 0 gets the plain base values.
        const double x = static_cast<double>(static_cast<float>(slot) / 4.0f);
        p[5] = 0.05 + 0.05 * x;
        p[4] = 0.1 + 0.05 * x;
        p[24] = 0.01 * x;
        p[0] = 0.35 - 0.05 * x;
        p[1] = 0.2;
        p[2] = 0.3 + 0.1 * x;
        p[7] = 0.1;
        p[6] = 0.3;
        p[9] = 0.3 - 0.15 * x;
        p[13] = 0.0;
        p[14] = 0.0;
        p[18] = 0.0;
        p[19] = 0.0;
        p[23] = 0.0;
        p[25] = 0.15 * x;
        p[26] = 0.01;
        p[27] = 0.0;
        p[8] = 0.5 - 0.25 * x;
        break;
    }
    case DRUM_TYPE_HIHAT:
        p[4] = 0.15;
        p[5] = 0.75;
        p[7] = 0.8;
        p[8] = 0.2;
        p[9] = 0.65;
        p[39] = 0.01;
        p[46] = 0.5;
        p[47] = 0.5;
        break;
    case DRUM_TYPE_TOM:
        p[7] = 0.0;
        p[8] = 0.02;
        p[9] = 0.2;
        p[2] = 0.25;
        p[4] = 0.4;
        p[6] = 0.2;
        p[5] = 0.4;
        p[3] = 0.4;
        p[47] = 0.5;
        p[46] = 0.5;
        p[39] = 0.01;
        break;
    // Leaves locals 46 and 47 untouched; on a freshly filled bank they already hold the 0.5 that
    // other types write explicitly.
    case DRUM_TYPE_SNARE:
        p[7] = 0.0;
        p[8] = 0.0;
        p[9] = 0.5;
        p[30] = 0.4;
        p[2] = 0.25;
        p[4] = 0.4;
        p[6] = 0.25;
        p[5] = 0.55;
        p[3] = 0.4;
        p[1] = 0.25;
        p[34] = 0.3;
        p[39] = 0.01;
        p[43] = 0.25;
        p[41] = 0.65;
        p[44] = 0.3;
        p[42] = 0.25;
        p[45] = 0.6;
        break;
    case DRUM_TYPE_CYMBAL:
        p[4] = 0.15;
        p[7] = 0.8;
        p[8] = 0.2;
        p[9] = 0.75;
        p[39] = 0.01;
        p[46] = 0.5;
        p[47] = 0.5;
        break;
    case DRUM_TYPE_SAMPLE:
    case DRUM_TYPE_ZINTU:
        p[0] = 0.5;
        p[1] = 0.5;
        p[2] = 0.5;
        p[3] = 0.0;
        p[4] = 0.02;
        p[39] = 0.01;
        p[46] = 0.5;
        p[47] = 0.5;
        if (type == DRUM_TYPE_ZINTU)
            p[5] = 0.5;
        break;
    case DRUM_TYPE_DUMMY:
    default: break;
    }
}

void writeKitDefaults(ParamValue* params, const DrumSetup& setup)
{
    // Has to come first, since it writes the entire bank and would wipe out the drum-type values.
    // Slot 3 then overwrites its part from params + 150.
    writeStandardParameters(params);
    for (int slot = 0; slot < DrumSetup::numSlots; ++slot)
        writeDrumTypeDefaults(static_cast<DRUM_TYPE>(setup.drumType[slot].load()), slot,
                              params + TAPLO_PARAMS_PER_SECTION * slot);
}

// Covers locals 12, 13, 14 and 26 of slots 0, 1 and 2, for example 62 = 50 + 12. The answer rests
// on the number alone, so it stays the same when a slot changes its drum type.
bool isTaploParameterAutomatable(int n)
{
    switch (n)
    {
    case 12: case 13: case 14: case 26:
    case 62: case 63: case 64: case 76:
    case 112: case 113: case 114: case 126:
        return false;
    default:
        return true;
    }
}
