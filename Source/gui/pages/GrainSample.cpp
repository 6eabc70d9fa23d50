#include "gui/pages/GrainSample.h"

#include "core/debug.h"
#include "engine/DrumSlot.h"
#include "engine/PevraSynthesizer.h"
#include "gui/EditorOwner.h"
#include "gui/controls/ThumpChooserMultiChoice.h"

namespace grain_sample
{
namespace
{
DrumSlot* slotOf(EditorOwner* processor, int slot)
{
    if (processor == nullptr || slot < 0 || slot >= TAPLO_NUM_SLOTS)
        return nullptr;
    auto synth = processor->getSynth();
    return synth != nullptr ? &synth->getDrumSlot(slot) : nullptr;
}

bool sameSample(const ThumpData& a, const ThumpData& b)
{
    return a.name == b.name && a.path == b.path;
}
} // namespace

LoadResult load(EditorOwner* processor, int slot, const ThumpData& sample, const char* noBufferWarning,
                int requiredType)
{
    auto* drumSlot = slotOf(processor, slot);
    if (drumSlot == nullptr)
    {
        DBG2("WARNING: no drum slot %i", slot);
        return LoadResult::noBuffer;
    }
    // The buffer is looked up through the slot's getter, not under the slot's lock
    // (the renderer skips a locked slot), and the load reads a whole file. The buffer
    // builds the new texture outside every lock and swaps it in under the slot's lock.
    // A rebuild of the slot meanwhile leaves the load in a buffer on its way out.
    std::shared_ptr<GranularBuffer> buffer;
    if (requiredType < 0 || (int) drumSlot->getDrumType() == requiredType)
        buffer = drumSlot->getGranularBuffer();
    else
        DBG2("WARNING: slot %i is %s now, nothing loaded", slot, drumTypeToName(drumSlot->getDrumType()).toRawUTF8());
    if (buffer == nullptr)
    {
        if (noBufferWarning != nullptr)
            DBG2("%s", noBufferWarning);
        return LoadResult::noBuffer;
    }
    if (sameSample(buffer->getLastLoadedThump(), sample))
        return LoadResult::unchanged;
    buffer->loadFromThumpData(sample);
    if (!sameSample(buffer->getLastLoadedThump(), sample))
    {
        DBG2("WARNING: could not load the sample %s, the slot keeps its sound", sample.name.c_str());
        return LoadResult::failed;
    }
    return LoadResult::loaded;
}

bool playing(EditorOwner* processor, int slot, ThumpData& sample)
{
    sample = ThumpData();
    auto* drumSlot = slotOf(processor, slot);
    if (drumSlot == nullptr)
        return false;
    auto buffer = drumSlot->getGranularBuffer();
    if (buffer == nullptr)
        return false;
    sample = buffer->getLastLoadedThump();
    return true;
}

void show(ThumpChooserMultiChoice& chooser, const ThumpData& sample)
{
    auto selectEqual = [&chooser, &sample] {
        const auto& entries = chooser.getThumps();
        for (size_t i = 0; i < entries.size(); ++i)
            if (sameSample(entries[i], sample))
            {
                chooser.setIntValue((int) i);
                return true;
            }
        return false;
    };
    if (selectEqual())
        return;
    if (!sample.path.empty())
    {
        // A user file no longer listed (a folder opened later replaced the user entries).
        chooser.addThumpData(sample);
        if (selectEqual())
            return;
    }
    chooser.selectBestMatchingName(sample.name);
}
} // namespace grain_sample
