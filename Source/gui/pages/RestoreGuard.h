#pragma once

// For a page that edits its slot's voice directly (sample player, Zintu). The
// processor counts state restores; once one has come since the page read the
// slot, the page is stale: nothing it does may reach the slot any more, and its
// timer asks the editor (once) to build the slot's page anew.
//
// The count at build is written only while the page is built; the rest is
// message-thread state.

#include "core/debug.h"
#include "gui/EditorOwner.h"

class RestoreGuard
{
public:
    // The page has read the slot at this restore count.
    void builtAt(int restoreCount) { countAtBuild = restoreCount; }

    // The restore count the page read the slot at (-1 when it could not read it).
    int builtCount() const { return countAtBuild; }

    // No restore since the page was built. Any thread: reads only the count.
    bool noRestoreSince(const EditorOwner& processor) const
    {
        return processor.getRestoreCount() == countAtBuild;
    }

    // Stale, or a restore came since. Message thread.
    bool isStale(const EditorOwner* processor) const
    {
        return stale || (processor != nullptr && !noRestoreSince(*processor));
    }

    // The page could not read the slot at build (a state call held it): stale
    // from the start, without the restore warning.
    void markUnread() { stale = true; }

    void markStale()
    {
        if (!stale)
            DBG2("WARNING: a restore came after the page was built: nothing it does reaches the slot any more");
        stale = true;
    }

    // True while the page is not stale and no restore came since; otherwise the
    // page becomes stale. Message thread.
    bool stillCurrent(const EditorOwner* processor)
    {
        if (!stale && processor != nullptr && noRestoreSince(*processor))
            return true;
        markStale();
        return false;
    }

    // stillCurrent, and the slot still holds the page's voice.
    bool reaches(const EditorOwner* processor, bool slotHoldsPageVoice)
    {
        if (!stillCurrent(processor))
            return false;
        if (!slotHoldsPageVoice)
        {
            DBG2("WARNING: the slot has other voices now, the page is left behind");
            markStale();
            return false;
        }
        return true;
    }

    // The page timer: true once, when the page has become stale and may ask for
    // its rebuild (`mayAsk`: not retiring and able to send the event).
    bool takeRebuildRequest(const EditorOwner* processor, bool mayAsk)
    {
        if (processor != nullptr && !stale && !noRestoreSince(*processor))
            markStale();
        if (!stale || rebuildRequested || !mayAsk)
            return false;
        rebuildRequested = true;
        return true;
    }

private:
    int countAtBuild = -1;
    bool stale = false;
    bool rebuildRequested = false;
};
