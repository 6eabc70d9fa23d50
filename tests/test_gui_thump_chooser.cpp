// The sample chooser: built-in entries and the user's files and folders (on a
// temporary folder), its texts, selection by name and by path, the selected
// entry on bad indices, and what a user's click or menu pick tells its listener
// and the event bus. Also the thump display handing its right click to it.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "GuiTestHelpers.h"
#include "TestHelpers.h"
#include "core/EventAggregator.h"
#include "core/globalStuff.h"
#include "gui/controls/ThumpChooserMultiChoice.h"
#include "gui/controls/ThumpWaveShower.h"

#include <algorithm>
#include <list>
#include <set>
#include <string>
#include <vector>

namespace
{
const auto leftButton = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
const auto rightButton = juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier);

// Stands for an embedded WAV image, one block per name: the chooser only needs a
// pointer and a size (descriptors with the same bytes are equal).
ThumpData builtIn(const std::string& name)
{
    static std::list<std::string> images;
    images.push_back("RIFF image of " + name);
    return ThumpData(name, images.back().c_str(), (int) images.back().size(), "");
}

std::shared_ptr<std::list<ThumpData>> listOf(const std::vector<std::string>& names)
{
    auto list = std::make_shared<std::list<ThumpData>>();
    for (auto& n : names)
        list->push_back(builtIn(n));
    return list;
}

std::vector<std::string> textsOf(ThumpChooserMultiChoice& c)
{
    std::vector<std::string> result;
    for (int i = 0; i < c.getNrOfTexts(); ++i)
    {
        c.setIntValue(i);
        result.push_back(c.getCurrentShortText().toStdString());
    }
    return result;
}

std::multiset<std::string> userTextsOf(ThumpChooserMultiChoice& c)
{
    std::multiset<std::string> result;
    const auto all = textsOf(c);
    for (int i = 0; i < (int) all.size(); ++i)
        if (c.getThumps()[(size_t) i].data == nullptr)
            result.insert(all[(size_t) i]);
    return result;
}

void touch(const juce::File& f)
{
    ASSERT_TRUE(f.getParentDirectory().createDirectory());
    ASSERT_TRUE(f.replaceWithText("not read by the chooser"));
}

struct ChooserTest : public ::testing::Test, public ThumpChooserMultiChoiceListener
{
    ChooserTest() { g_extraThumpDir.clear(); }
    ~ChooserTest() override
    {
        if (chooser != nullptr)
            chooser->setLookAndFeel(nullptr);
    }

    void make(const std::vector<std::string>& names)
    {
        chooser = std::make_unique<ThumpChooserMultiChoice>("thumps", listOf(names), look.smallFont, bus);
        chooser->setLookAndFeel(&look.lookAndFeel);
        chooser->setBounds(0, 0, 100, 16);
    }

    void fileChooserMultiChoiceChanged(ThumpChooserMultiChoice* c) override
    {
        order.push_back("listener " + c->getSelectedThumpData().getName());
    }

    // Records events 1000 and 1001 into the same order list as the listener.
    struct Recorder : public EventListener
    {
        Recorder(std::shared_ptr<EventAggregator> b, std::vector<std::string>& o) : EventListener(b), order(o)
        {
            b->registerForEvent(EVENT_PARAM_UPDATE, this);
            b->registerForEvent(EVENT_MULTICHOICE_UPDATE, this);
        }
        ~Recorder() override { eventAggregator->deRegisterListener(this); }
        void receiveEvent(EventType type, int value) override
        {
            order.push_back("event " + std::to_string((int) type) + " " + std::to_string(value));
        }
        std::vector<std::string>& order;
    };

    taplo_test::TestLook look;
    taplo_test::TempDir dir;
    std::shared_ptr<EventAggregator> bus = std::make_shared<EventAggregator>("chooserTest");
    std::vector<std::string> order;
    Recorder recorder{ bus, order };
    std::unique_ptr<ThumpChooserMultiChoice> chooser;
};
} // namespace

TEST_F(ChooserTest, TextsOfBuiltInEntriesAndUserFiles)
{
    make({ "a_stretched_wav", "b_wav", "c_stretched_x_stretched" });
    const auto deep = dir.file("Deep Kick.wav");
    touch(deep);
    const auto loop = dir.file("loop_stretched_v2.aiff");
    touch(loop);
    chooser->addPath(deep.getFullPathName().toStdString());
    chooser->addPath(loop.getFullPathName().toStdString()); // any extension is listed
    EXPECT_EQ(textsOf(*chooser), (std::vector<std::string>{ "a", "b_wav", "c", "Deep Kick", "loop" }));
    // The long texts are the same list: the menu offers every entry.
    taplo_test::MenuRecorder menus;
    chooser->setIntValue(3);
    taplo_test::click(*chooser, { 10, 8 }, rightButton);
    ASSERT_EQ(menus.count(), 1);
    const auto entries = menus.entries(0);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[3].text, "Deep Kick");
    EXPECT_TRUE(entries[3].ticked);
    EXPECT_EQ(chooser->intValue(), 3); // the user has not picked yet
}

TEST_F(ChooserTest, AddingFilesAndFolders)
{
    make({ "one", "two" });
    {
        taplo_test::LogCapture log;
        chooser->addPath(dir.file("missing.wav").getFullPathName().toStdString());
        EXPECT_TRUE(log.contains("WARNING: trying to add a path that does not exist!"));
    }
    chooser->addPath("relative/path.wav");
    EXPECT_EQ(chooser->getNumThumps(), 2);

    const auto file = dir.file(juce::String::fromUTF8("single 100% ä.wav")); // spaces, "%" and non-ASCII
    touch(file);
    chooser->setIntValue(1);
    chooser->addPath(file.getFullPathName().toStdString());
    chooser->addPath(file.getFullPathName().toStdString());
    const std::string single = "single 100% \xc3\xa4";
    EXPECT_EQ(textsOf(*chooser), (std::vector<std::string>{ "one", "two", single, single }));

    // A folder: x.wav, y.WAV, z.Wav and a hidden .h.wav, not notes.txt, other
    // letter cases nor the sub-folder's w.wav, in the order the system lists them.
    const auto a = dir.file("A");
    for (auto name : { "x.wav", "y.WAV", "z.Wav", ".h.wav", "notes.txt", "q.wAV", "sub/w.wav" })
        touch(a.getChildFile(name));
    chooser->setIntValue(3);
    chooser->addPath(a.getFullPathName().toStdString());
    EXPECT_EQ(g_extraThumpDir, a.getFullPathName().toStdString());
    EXPECT_EQ(userTextsOf(*chooser), (std::multiset<std::string>{ "x", "y", "z", ".h" }));
    EXPECT_EQ(textsOf(*chooser)[0], "one");
    EXPECT_EQ(textsOf(*chooser)[1], "two");

    // Folder B replaces every user entry of A; a folder without WAV files leaves none.
    const auto b = dir.file("B");
    touch(b.getChildFile("only.wav"));
    chooser->addPath(b.getFullPathName().toStdString());
    EXPECT_EQ(textsOf(*chooser), (std::vector<std::string>{ "one", "two", "only" }));
    const auto empty = dir.file("empty");
    touch(empty.getChildFile("readme.txt"));
    chooser->addPath(empty.getFullPathName().toStdString());
    EXPECT_EQ(textsOf(*chooser), (std::vector<std::string>{ "one", "two" }));

    // addDirectory appends without rebuilding the texts or moving g_extraThumpDir.
    chooser->addDirectory(b.getFullPathName().toStdString());
    EXPECT_EQ(chooser->getNumThumps(), 3);
    EXPECT_EQ(chooser->getNrOfTexts(), 2);
    EXPECT_EQ(g_extraThumpDir, empty.getFullPathName().toStdString());
    chooser->updateTexts();
    EXPECT_EQ(chooser->getNrOfTexts(), 3);

    // An entry already listed is skipped; clearPaths keeps the built-in ones.
    {
        taplo_test::LogCapture log;
        chooser->addThumpData(chooser->getThumps()[1]);
        EXPECT_TRUE(log.contains("already have this thump, skip it! two"));
    }
    chooser->addThumpData(builtIn("three"));
    EXPECT_EQ(chooser->getNumThumps(), 4);
    chooser->clearPaths();
    chooser->updateTexts();
    EXPECT_EQ(textsOf(*chooser), (std::vector<std::string>{ "one", "two", "three" }));
}

TEST_F(ChooserTest, SelectingByNameAndByPath)
{
    make({ "kick_1_wav", "kick_10_wav", "kick_11_wav" });
    EXPECT_TRUE(chooser->selectBestMatchingName("kick_1"));
    EXPECT_EQ(chooser->intValue(), 2); // the last that contains it
    make({ "kick_1", "kick_10_wav", "kick_11_wav" });
    EXPECT_TRUE(chooser->selectBestMatchingName("kick_1"));
    EXPECT_EQ(chooser->intValue(), 0); // the first exact match

    make({ "hat1_wav", "hat3_wav" });
    {
        taplo_test::LogCapture log;
        EXPECT_TRUE(chooser->selectBestMatchingName("hihatthump_hat3_wav"));
        EXPECT_TRUE(log.contains("could not find any exact match"));
        EXPECT_EQ(chooser->intValue(), 1);
    }
    chooser->setIntValue(1);
    {
        taplo_test::LogCapture log;
        EXPECT_FALSE(chooser->selectBestMatchingName(""));
        EXPECT_TRUE(log.contains("WARNING, searching with empty string"));
    }
    {
        taplo_test::LogCapture log;
        EXPECT_FALSE(chooser->selectBestMatchingName("snare_x"));
        EXPECT_TRUE(log.contains("could not find any match"));
    }
    EXPECT_EQ(chooser->intValue(), 1);

    for (auto name : { "first.wav", "second.wav" })
        touch(dir.file("shared").getChildFile(name));
    make({ "builtin" });
    chooser->addPath(dir.file("shared").getFullPathName().toStdString());
    const auto firstPath = chooser->getThumps()[1].path;
    chooser->selectFirstMatchingPath("shared/");
    EXPECT_EQ(chooser->intValue(), 1);
    EXPECT_EQ(chooser->getSelectedThumpData().path, firstPath);
    chooser->selectFirstMatchingPath(chooser->getThumps()[2].path);
    EXPECT_EQ(chooser->intValue(), 2);
    chooser->selectFirstMatchingPath("nowhere");
    EXPECT_EQ(chooser->intValue(), 2);

    // A path equal to an entry's wins over an earlier entry that only contains it.
    const auto inner = dir.file("x").getChildFile("a.wav");
    const auto outer = dir.file("y" + inner.getFullPathName());
    touch(outer);
    touch(inner);
    chooser->addPath(outer.getFullPathName().toStdString());
    chooser->addPath(inner.getFullPathName().toStdString());
    ASSERT_NE(outer.getFullPathName().indexOf(inner.getFullPathName()), -1);
    chooser->selectFirstMatchingPath(inner.getFullPathName().toStdString());
    EXPECT_EQ(chooser->getSelectedThumpData().path, inner.getFullPathName().toStdString());
    EXPECT_TRUE(order.empty()); // selecting in code tells nobody
}

TEST_F(ChooserTest, SelectedEntryOnBadIndicesAndAnEmptyList)
{
    TAPLO_REQUIRE_DISPLAY();
    make({ "a", "b", "c" });
    chooser->registerListener(this);
    chooser->setIntValue(7);
    {
        taplo_test::LogCapture log;
        EXPECT_EQ(chooser->getSelectedThumpData().getName(), "a");
        EXPECT_TRUE(log.contains("WARNING, resorting to returning the first thump!!!!!!"));
    }
    taplo_test::snapshot(*chooser, "thump_chooser_bad_index"); // the paint repairs the index
    EXPECT_EQ(chooser->intValue(), 0);
    EXPECT_TRUE(order.empty());

    {
        taplo_test::LogCapture log;
        make({});
        EXPECT_TRUE(log.contains("thumpList is empty!"));
    }
    taplo_test::LogCapture log;
    EXPECT_TRUE(chooser->getSelectedThumpData().isEmpty());
    EXPECT_TRUE(log.contains("WARNING, thumps is empty can not return selected thump!"));
    taplo_test::click(*chooser, { 80, 8 }, leftButton);
    EXPECT_TRUE(order.empty());
}

// A click tells the listener, then sends EVENT_PARAM_UPDATE with 0; never
// EVENT_MULTICHOICE_UPDATE, never the base's callback. A menu pick does the same.
TEST_F(ChooserTest, AUsersChoiceTellsTheListenerThenTheBus)
{
    make({ "a", "b", "c" });
    bool callbackCalled = false;
    chooser->setCallback([&](MultiChoice*) { callbackCalled = true; });
    {
        taplo_test::LogCapture log;
        taplo_test::click(*chooser, { 80, 8 }, leftButton);
        EXPECT_TRUE(log.contains("WARNING: no listener"));
        EXPECT_TRUE(order.empty());
    }
    chooser->registerListener(this);
    taplo_test::click(*chooser, { 80, 8 }, leftButton);
    EXPECT_EQ(order, (std::vector<std::string>{ "listener c", "event 1000 0" }));
    order.clear();
    taplo_test::click(*chooser, { 10, 8 }, leftButton);
    EXPECT_EQ(order, (std::vector<std::string>{ "listener b", "event 1000 0" }));

    order.clear();
    taplo_test::MenuRecorder menus;
    taplo_test::click(*chooser, { 10, 8 }, rightButton);
    menus.answer(0, 1);
    EXPECT_EQ(order, (std::vector<std::string>{ "listener a", "event 1000 0" }));
    EXPECT_FALSE(callbackCalled);
}

// The thump display hands its right click to the linked chooser, which opens its list.
TEST_F(ChooserTest, ThumpDisplayRightClickOpensTheChoosersMenu)
{
    make({ "a", "b" });
    taplo_test::MenuRecorder menus;
    auto display = std::make_unique<ThumpWaveShower>("thump", bus, nullptr, 0);
    display->setBounds(0, 0, 200, 60);
    display->setMultiChoice(chooser.get());
    taplo_test::click(*display, { 20, 20 }, leftButton);
    EXPECT_EQ(menus.count(), 0);
    taplo_test::click(*display, { 20, 20 }, rightButton);
    ASSERT_EQ(menus.count(), 1);
    EXPECT_EQ(menus.entries(0).size(), 2u);
    chooser.reset(); // a chooser that went first is not reached
    taplo_test::click(*display, { 20, 20 }, rightButton);
    EXPECT_EQ(menus.count(), 1);
}

TEST_F(ChooserTest, BuiltInKickThumps)
{
    chooser = std::make_unique<ThumpChooserMultiChoice>("kicks", getKickThumps(), look.smallFont, bus);
    EXPECT_EQ(chooser->getNumThumps(), NUMBER_OF_KICK_THUMPS);
    EXPECT_TRUE(chooser->selectBestMatchingName(getKickThumps()->back().name));
    EXPECT_EQ(chooser->intValue(), NUMBER_OF_KICK_THUMPS - 1);
    EXPECT_TRUE(chooser->getSelectedThumpData().sanityCheckOk());
}
