#pragma once
// The click-to-cycle chooser specialised for samples: it offers a list of ThumpData
// entries, the built-in samples its creator hands over plus WAV files the user adds
// as a file or a whole folder, and tells one listener (the page that owns it) each
// time the user picks another entry. The short and long texts are one list, one
// text per entry in order, so index i stands for entry i.
//
// Selecting by name or by path and adding entries never tell the listener and never
// move the index; only a user's click or menu pick does (sendUpdate). Message
// thread only.

#include <JuceHeader.h>

#include "gui/MultiChoice.h"
#include "voices/allThumps.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

class ThumpChooserMultiChoice;

class ThumpChooserMultiChoiceListener
{
public:
    virtual void fileChooserMultiChoiceChanged(ThumpChooserMultiChoice* chooser) = 0;
    virtual ~ThumpChooserMultiChoiceListener() {}
};

class ThumpChooserMultiChoice : public MultiChoice
{
public:
    ThumpChooserMultiChoice(juce::String name, std::shared_ptr<std::list<ThumpData>> thumpList,
                            std::shared_ptr<juce::Font> font, std::shared_ptr<EventAggregator> eventAggregator);
    ~ThumpChooserMultiChoice() override;

    // Replaces any earlier listener; not owned.
    void registerListener(ThumpChooserMultiChoiceListener* newListener) { listener = newListener; }

    // Drops every entry that fails its sanity check, keeping the order of the rest.
    void removeBadThumps();
    // One text per entry: a built-in sample's name, a user file's name without its
    // extension, either cut before "_stretched". Leaves the index and the bank alone.
    void updateTexts();
    // Keeps only the built-in entries; does not rebuild the texts.
    void clearPaths();
    // A file is appended (any extension, duplicates too); a folder replaces every
    // user entry by its WAV files. A missing path changes nothing. Rebuilds the texts.
    void addPath(std::string path);
    // Appends the folder's WAV files (not recursive, unsorted); does not rebuild the texts.
    void addDirectory(std::string folder);
    // Appends the entry unless an equal one is listed; rebuilds the texts.
    void addThumpData(const ThumpData& entry);
    // A copy of the selected entry (the first on an index outside the list; an
    // empty descriptor without entries).
    ThumpData getSelectedThumpData();
    // Selects the first entry whose path equals the text, else the first whose path
    // contains it (case-sensitive); without either the index stays.
    void selectFirstMatchingPath(std::string text);
    // A file or folder the user chose in a sample dialog: added (addPath) and its entry
    // selected, a folder's first WAV file for a folder. A folder without WAV files,
    // or a path that does not exist, is refused with a warning and the list is left
    // as it was. True when the selected entry is the chosen file or lies in the
    // chosen folder.
    bool addChosenPath(const std::string& path);
    // The WAV files a folder adds (not recursive, in the listing's order).
    static juce::Array<juce::File> wavFilesIn(const juce::File& folder);
    // Selects the first entry named exactly `name`, else the last whose name contains
    // it, else the last whose name contains the part after its first underscore.
    bool selectBestMatchingName(std::string name);

    // After a user's click or menu pick: the listener first, then EVENT_PARAM_UPDATE
    // with 0. Never EVENT_MULTICHOICE_UPDATE, never the base's callback.
    void sendUpdate() override;
    // An index outside the texts: back to entry 0, the listener not told.
    void onBadText() override;
    void debugPrint();

    int getNumThumps() const { return (int) thumps.size(); }
    const std::vector<ThumpData>& getThumps() const { return thumps; }

private:
    std::vector<ThumpData> thumps;
    ThumpChooserMultiChoiceListener* listener = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ThumpChooserMultiChoice)
};
