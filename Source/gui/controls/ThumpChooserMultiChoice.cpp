/*
 * Turns a collection of samples into the entries of a cycling chooser and maps the chosen index
 * back to a sample. New entries arrive through the constructor, addPath or addThumpData, pass
 * removeBadThumps and are turned into texts by updateTexts. The selection is a plain index kept by
 * the base class, so entries and texts must stay in the same order and number. clearPaths and
 * addDirectory change the entries alone, and updateTexts has to follow them. addChosenPath chains
 * the checks, the adding and the selecting, then looks at the selected entry to learn whether it
 * worked.
 */
#include "gui/controls/ThumpChooserMultiChoice.h"

#include "core/debug.h"
#include "core/globalStuff.h"

#include <algorithm>
#include <cstdio>

namespace
{
// Entries made here from files carry a null data pointer and a path, so the pointer alone
// separates the two kinds. clearPaths relies on this.
bool isBuiltIn(const ThumpData& t)
{
    return t.data != nullptr;
}

// The last path component up to its last dot.
std::string fileNameWithoutExtension(const std::string& path)
{
    // Without a slash the whole text counts as the name. "/a/kick.v2.wav" gives "kick.v2", as the
    // cut is at the last dot.
    const auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos)
        name = name.substr(0, dot);
    return name;
}

// "kick_stretched_2" becomes "kick". The cut is at the first occurrence, and whatever follows it
// is dropped too.
std::string cutStretched(const std::string& text)
{
    const auto at = text.find("_stretched");
    return at == std::string::npos ? text : text.substr(0, at);
}

// A relative or empty text gives the empty juce::File, which callers compare against before they
// touch the disk. The check comes first because juce::File expects an absolute path. The bytes are
// read explicitly as UTF-8, so names with accents survive.
juce::File fileFor(const std::string& path)
{
    const juce::String text(juce::CharPointer_UTF8(path.c_str()));
    if (!juce::File::isAbsolutePath(text))
        return {};
    return juce::File(text);
}
} // namespace

// Copies the entries, so later additions to or removals from the shared list do not show up here.
// A null list is treated like an empty one.
ThumpChooserMultiChoice::ThumpChooserMultiChoice(juce::String componentName,
                                                 std::shared_ptr<std::list<ThumpData>> thumpList,
                                                 std::shared_ptr<juce::Font> chooserFont,
                                                 std::shared_ptr<EventAggregator> aggregator)
    : MultiChoice(componentName, std::move(chooserFont), 0, std::move(aggregator))
{
    DBGCLASS_SCOPE();
    if (thumpList == nullptr || thumpList->empty())
        DBG2("thumpList is empty!");
    if (thumpList != nullptr)
        for (const auto& t : *thumpList)
            thumps.push_back(t);
    removeBadThumps();
    updateTexts();
    DBG2("thumps.size() %i", (int) thumps.size());
    if (thumps.empty())
    {
        DBG2("thumps is empty!");
        DBG2("thumpList.size() %i", thumpList == nullptr ? 0 : (int) thumpList->size());
    }
}

ThumpChooserMultiChoice::~ThumpChooserMultiChoice()
{
    leaveEventBus();
}

void ThumpChooserMultiChoice::removeBadThumps()
{
    // Entries behind a dropped one move down, so an index found before this call may stand for
    // another entry after it.
    thumps.erase(std::remove_if(thumps.begin(), thumps.end(), [](const ThumpData& t) { return !t.sanityCheckOk(); }),
                 thumps.end());
}

void ThumpChooserMultiChoice::updateTexts()
{
    DBGCLASS_SCOPE();
    // Filtering has to come before the texts are built, else a text would exist for an entry that
    // is dropped later.
    removeBadThumps();
    texts.clear();
    DBG2("thumps.size %i", (int) thumps.size());
    for (const auto& t : thumps)
    {
        std::string text;
        // The path is used for entries with neither data nor size, which is how addPath and
        // addDirectory create theirs.
        if (t.data != nullptr || t.size != 0)
        {
            text = t.name;
        }
        else
        {
            text = fileNameWithoutExtension(t.path);
            DBG2("tmp %s", text.c_str());
        }
        texts.push_back(juce::String(juce::CharPointer_UTF8(cutStretched(text).c_str())));
    }
    longTexts = texts;
    textsSet = true;
    longTextsSet = true;
}

// Used by addPath before a new folder is read in, so that files of the previous folder do not
// remain. The caller rebuilds the texts.
void ThumpChooserMultiChoice::clearPaths()
{
    thumps.erase(std::remove_if(thumps.begin(), thumps.end(), [](const ThumpData& t) { return !isBuiltIn(t); }),
                 thumps.end());
    removeBadThumps();
    DBG2("thumps.size() %i", (int) thumps.size());
}

void ThumpChooserMultiChoice::addPath(std::string path)
{
    DBGCLASS_SCOPE();
    DBG2("path %s", path.c_str());
    const auto file = fileFor(path);
    if (file == juce::File() || !file.exists())
    {
        DBG2("WARNING: trying to add a path that does not exist!");
        return;
    }
    if (file.isDirectory())
    {
        // The folder is remembered globally and the old user entries go before its files are
        // listed. A folder without WAV files therefore ends with the built-in entries alone;
        // addChosenPath checks for that case before it calls here.
        g_extraThumpDir = path;
        clearPaths();
        addDirectory(path);
    }
    else
    {
        // Null data and size 0 mark the entry as a file on disk, so updateTexts derives its text
        // from the path.
        ThumpData entry("", nullptr, 0, path);
        entry.name = fileNameWithoutExtension(path);
        thumps.push_back(entry);
    }
    removeBadThumps();
    updateTexts();
}

void ThumpChooserMultiChoice::addDirectory(std::string folder)
{
    const auto dir = fileFor(folder);
    if (dir == juce::File() || !dir.isDirectory())
    {
        DBG2("WARNING: not a folder %s", folder.c_str());
        return;
    }
    // Goes through the same listing that addChosenPath tests for emptiness, so both agree on what
    // counts as a WAV file in the folder.
    for (const auto& f : wavFilesIn(dir))
    {
        const std::string path = f.getFullPathName().toStdString();
        thumps.emplace_back(fileNameWithoutExtension(path), nullptr, 0, path);
    }
    removeBadThumps();
}

juce::Array<juce::File> ThumpChooserMultiChoice::wavFilesIn(const juce::File& folder)
{
    // Three spellings are listed because the match is case-sensitive where file names are; there
    // "kick.wAV" would be left out.
    return folder.findChildFiles(juce::File::findFiles, false, "*.wav;*.Wav;*.WAV", juce::File::FollowSymlinks::yes);
}

bool ThumpChooserMultiChoice::addChosenPath(const std::string& path)
{
    const auto chosen = fileFor(path);
    if (chosen == juce::File() || !chosen.exists())
    {
        DBG2("WARNING: the chosen path <%s> does not exist, nothing added", path.c_str());
        return false;
    }
    const bool folder = chosen.isDirectory();
    // Adding a folder replaces the user entries: one without WAV files would leave
    // the list without the files it had and without anything new.
    if (folder && wavFilesIn(chosen).isEmpty())
    {
        DBG2("WARNING: no WAV file to load in <%s>, the list stays as it was", path.c_str());
        return false;
    }
    // The entries must be in the list before the search. For a folder no entry has exactly its
    // path, so the search falls to the first entry whose path contains it.
    addPath(path);
    selectFirstMatchingPath(path);
    const auto selected = getSelectedThumpData();
    const auto entry = fileFor(selected.path);
    // addPath reports nothing, and an entry that fails its sanity check is dropped silently. The
    // index would then still stand for an older entry, so the result is judged by the selected
    // entry's own path.
    if (entry != juce::File() && (folder ? entry.isAChildOf(chosen) : entry == chosen))
        return true;
    DBG2("WARNING: the chosen path <%s> did not make it into the list", path.c_str());
    return false;
}

// An equal entry ends the call before anything changes, so the texts are not rebuilt either.
void ThumpChooserMultiChoice::addThumpData(const ThumpData& entry)
{
    DBG2("%s", "");
    for (const auto& t : thumps)
    {
        if (t == entry)
        {
            DBG2("already have this thump, skip it! %s", entry.getName().c_str());
            return;
        }
    }
    thumps.push_back(entry);
    DBG2("just pushed back thump %s", entry.str().c_str());
    removeBadThumps();
    updateTexts();
}

ThumpData ThumpChooserMultiChoice::getSelectedThumpData()
{
    if (thumps.empty())
    {
        DBG2("WARNING, thumps is empty can not return selected thump!");
        return ThumpData();
    }
    // The index belongs to the base class and is not adjusted when entries are removed, so it is
    // checked against the current size here.
    const int index = intValue();
    if (index >= 0 && index < (int) thumps.size())
        return thumps[(size_t) index];
    DBG2("WARNING, resorting to returning the first thump!!!!!!");
    return thumps.front();
}

void ThumpChooserMultiChoice::selectFirstMatchingPath(std::string text)
{
    // The entry of exactly this path wins over an earlier one that only contains it
    // ("/y/x/a.wav" holds "/x/a.wav").
    auto found = std::find_if(thumps.begin(), thumps.end(), [&text](const ThumpData& t) { return t.path == text; });
    // The looser search runs after the exact one has failed. An empty text is contained in any
    // path, so it then selects the first entry.
    if (found == thumps.end())
        found = std::find_if(thumps.begin(), thumps.end(),
                             [&text](const ThumpData& t) { return t.path.find(text) != std::string::npos; });
    if (found != thumps.end())
        setIntValue((int) std::distance(thumps.begin(), found));
    repaint();
}

bool ThumpChooserMultiChoice::selectBestMatchingName(std::string name)
{
    // Must precede the loops, as the index they store has to fit the filtered list.
    removeBadThumps();
    if (name.empty())
    {
        DBG2("WARNING, searching with empty string");
        return false;
    }
    bool found = false;
    for (size_t i = 0; i < thumps.size(); ++i)
    {
        if (thumps[i].name.find(name) != std::string::npos)
        {
            // The index moves at each partial match, so the last one stands unless an exact name
            // ends the loop. Searching "kick" in "kick_a", "kick_b" selects index 1; in "kick_a",
            // "kick", "kick_b" it stops at index 1 as well, on the exact name.
            setIntValue((int) i);
            found = true;
            if (thumps[i].name == name)
                break;
        }
    }
    if (found)
    {
        repaint();
        return true;
    }
    DBG2("could not find any exact match");
    // "x_snare_2" is searched again as "snare_2". A name without an underscore is searched
    // unchanged and finds nothing new.
    const auto underscore = name.find('_');
    const std::string part = underscore == std::string::npos ? name : name.substr(underscore + 1);
    for (size_t i = 0; i < thumps.size(); ++i)
    {
        if (thumps[i].name.find(part) != std::string::npos)
        {
            setIntValue((int) i);
            found = true;
        }
    }
    if (!found)
        DBG2("could not find any match");
    repaint();
    return found;
}

void ThumpChooserMultiChoice::sendUpdate()
{
    DBG2("%s", "");
    // Without a listener the event is not sent either; a missing aggregator, in contrast, does not
    // keep the listener from being told.
    if (listener == nullptr)
    {
        DBG2("WARNING: no listener");
        return;
    }
    listener->fileChooserMultiChoiceChanged(this);
    if (eventAggregator != nullptr)
        eventAggregator->sendEvent(EVENT_PARAM_UPDATE, 0, false);
    else
        DBG2("WARNING: no eventAggregator");
}

void ThumpChooserMultiChoice::onBadText()
{
    removeBadThumps();
    // Sets the value directly instead of going through sendUpdate, so neither the listener nor the
    // event is triggered.
    fValue = 0.0;
    repaint();
}

void ThumpChooserMultiChoice::debugPrint()
{
    // Prints one dot per entry as a quick count; the flush is needed because no newline follows.
    for (size_t i = 0; i < thumps.size(); ++i)
        std::fputs(".", stdout);
    std::fflush(stdout);
    std::string line;
    for (const auto& t : thumps)
        line += t.str() + " *** ";
    DBG2("%s", line.c_str());
}
