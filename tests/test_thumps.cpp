// The sample library: ThumpData descriptors, the built-in sample lists and
// their caches, and descriptors of user files on disk.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "BinaryData.h"
#include "TestHelpers.h"
#include "core/debug.h"
#include "voices/allThumps.h"

#include <cstring>
#include <thread>
#include <vector>

namespace
{
// Keeps the list order, so a comparison with an expected vector checks order and count as well as
// spelling.
std::vector<std::string> namesOf(const std::list<ThumpData>& list)
{
    std::vector<std::string> names;
    for (const auto& t : list)
        names.push_back(t.name);
    return names;
}

// The bytes belong to the program's static data. Tests compare this pointer with a descriptor's
// data to see that nothing was copied.
const char* catalogueBytes(const char* resourceName, int& size)
{
    return BinaryData::getNamedResource(resourceName, size);
}
} // namespace

// ---------------------------------------------------------------------------
// Descriptors of built-in samples

TEST(ThumpLibrary, FilenameToThumpDataNamesAndPointsIntoTheCatalogue)
{
    // A resource, the name asked for and the name the descriptor should end up with; an empty
    // given name means that it is derived from the resource.
    struct Case
    {
        const char* resource;
        const char* givenName;
        const char* expectedName;
    };
    // Deriving drops the _wav ending and nothing else: the hihatthump_ prefix stays, and
    // files_txt, which has no such ending, is kept whole.
    const Case cases[] = {
        { "kick_16_wav", "", "kick_16" },
        { "kick_16_wav", "my kick", "my kick" },
        { "hihatthump_hat3_wav", "", "hihatthump_hat3" },
        { "cymbalthump_cymbal1_stretched_wav", "", "cymbalthump_cymbal1_stretched" },
        { "files_txt", "", "files_txt" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.resource);
        int size = 0;
        const char* bytes = catalogueBytes(c.resource, size);
        const ThumpData t = filenameToThumpData(c.resource, c.givenName);
        EXPECT_EQ(t.name, c.expectedName);
        // Same address, not merely same contents: the descriptor refers to the catalogue.
        EXPECT_EQ(t.data, bytes);
        EXPECT_EQ(t.size, size);
        EXPECT_GT(t.size, 0);
        EXPECT_TRUE(t.path.empty());
        // Static bytes must never be released by a descriptor, so the flag has to be false.
        EXPECT_FALSE(t.ownsData);
        EXPECT_TRUE(t.sanityCheckOk());
        EXPECT_FALSE(t.isEmpty());
    }
}

TEST(ThumpLibrary, MissingResourceGivesAnEmptyDescriptorAndTwoWarnings)
{
    taplo_test::LogCapture log;
    // The kick samples stop at 22, so this name finds nothing. The name is derived all the same,
    // while data stays null and size 0.
    const ThumpData t = filenameToThumpData("kick_23_wav", "");
    const auto& lines = log.lines();
    ASSERT_TRUE(taplo_log::captured(lines, "WARNING, no data!"));
    EXPECT_TRUE(taplo_log::captured(lines, "WARNING WARNING"));
    EXPECT_EQ(t.name, "kick_23");
    EXPECT_EQ(t.data, nullptr);
    EXPECT_EQ(t.size, 0);
    EXPECT_TRUE(t.isEmpty());
    EXPECT_FALSE(t.sanityCheckOk());
    // With neither bytes nor a path, the text falls back to a fixed phrase instead of the usual
    // fields.
    EXPECT_EQ(t.str(), "bad ThumpData");
}

// ---------------------------------------------------------------------------
// The lists

TEST(ThumpLibrary, KickListHoldsTheFortyFiveThumpsInTableOrderAndIsCached)
{
    const auto kicks = getKickThumps();
    ASSERT_NE(kicks, nullptr);
    // 5 hi-hats, 22 kicks, 7 misc and 11 snares make 45.
    ASSERT_EQ(kicks->size(), 45u);
    EXPECT_EQ(kicks->front().name, "hihat_1");
    EXPECT_EQ(kicks->back().name, "snare_11");

    // The numbers run in counting order, so kick_10 follows kick_9; sorted as text it would come
    // before kick_2.
    std::vector<std::string> expected;
    for (int i = 1; i <= 5; ++i)
        expected.push_back("hihat_" + std::to_string(i));
    for (int i = 1; i <= 22; ++i)
        expected.push_back("kick_" + std::to_string(i));
    for (int i = 1; i <= 7; ++i)
        expected.push_back("misc_" + std::to_string(i));
    for (int i = 1; i <= 11; ++i)
        expected.push_back("snare_" + std::to_string(i));
    EXPECT_EQ(namesOf(*kicks), expected);

    for (const auto& t : *kicks)
    {
        SCOPED_TRACE(t.name);
        int size = 0;
        // A kick's name plus _wav is its resource name, so the lookup leads back to the same
        // bytes. The call also fills size, which the next check reads.
        EXPECT_EQ(t.data, catalogueBytes((t.name + "_wav").c_str(), size));
        EXPECT_EQ(t.size, size);
        EXPECT_NE(t.data, nullptr);
    }
    // kicks still holds the first list, so an equal address can only mean the same list and not a
    // new one in reused memory.
    EXPECT_EQ(getKickThumps().get(), kicks.get()) << "a second call must hand out the same list";
}

TEST(ThumpLibrary, AllThumpsFollowsTheCatalogueWithUnprunedNames)
{
    const auto all = getAllThumps();
    ASSERT_EQ(all->size(), size_t(BinaryData::namedResourceListSize));
    // The whole catalogue is accounted for: 45 kick-list samples, 7 hi-hats, 7 snares, 11 cymbals,
    // 4 ZB_Hat samples and the text file.
    ASSERT_EQ(all->size(), 75u);
    int i = 0;
    for (const auto& t : *all)
    {
        // The index moves along with the list, so each entry is checked against the resource at
        // the same place.
        std::string resource = BinaryData::namedResourceList[i++];
        SCOPED_TRACE(resource);
        const auto cut = resource.find("_wav");
        // Here the prefix before the first underscore is kept; only the type lists drop it.
        EXPECT_EQ(t.name, cut == std::string::npos ? resource : resource.substr(0, cut));
        EXPECT_NE(t.data, nullptr);
    }
    const auto names = namesOf(*all);
    EXPECT_EQ(names.front(), "cymbalthump_cymbal_11");
    EXPECT_EQ(names[11], "ZB_Hat4");
    // Fixed positions pin the catalogue order; a resource added or renamed before them shifts
    // these numbers.
    EXPECT_EQ(names[15], "files_txt");
    EXPECT_EQ(names.back(), "snarethump_snare7");
    EXPECT_EQ(getAllThumps().get(), all.get());
}

TEST(ThumpLibrary, TypeListsArePrunedCachedAndLeaveOutTheOthers)
{
    // The getter of a cached list, the name part that selects its samples and the names left after
    // pruning, in list order.
    struct Case
    {
        std::shared_ptr<std::list<ThumpData>> (*get)();
        const char* part;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        { getHihatThumps, "hihatthump", { "hat1", "hat2", "hat3", "hat4", "hat5", "hat6", "hat7" } },
        { getSnareThumps, "snarethump", { "snare1", "snare2", "snare3", "snare4", "snare5", "snare6", "snare7" } },
        { getCymbalThumps,
          "cymbalthump",
          { "cymbal_11", "cymbal1_stretched", "cymbal2_stretched", "cymbal3_stretched", "cymbal4_stretched",
            "cymbal5_stretched", "cymbal6", "cymbal7_stretched", "cymbal8", "cymbal9", "cymbal10" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.part);
        const auto cached = c.get();
        EXPECT_EQ(namesOf(*cached), c.shown);
        // A second call has to return the same list object, not an equal one.
        EXPECT_EQ(c.get().get(), cached.get());

        // The uncached search gives the same samples under their unpruned names,
        // as a new list every time.
        const auto fresh = getTypeThumps(c.part);
        // Must stop the test on a mismatch, because the loop below watches only the end of the
        // fresh list while advancing both iterators.
        ASSERT_EQ(fresh->size(), cached->size());
        // The fresh list is still held while the second one is built, so the two cannot share an
        // address.
        EXPECT_NE(fresh.get(), getTypeThumps(c.part).get());
        auto a = fresh->begin();
        auto b = cached->begin();
        for (; a != fresh->end(); ++a, ++b)
        {
            // Pruning took off the part and one underscore: hihatthump_hat1 in the fresh list is
            // hat1 in the cached one. That the fresh list still has full names shows that pruning
            // one list does not alter what a later search finds.
            EXPECT_EQ(a->name, std::string(c.part) + "_" + b->name);
            EXPECT_EQ(a->data, b->data);
            EXPECT_EQ(a->size, b->size);
        }
    }

    // The ZB_Hat twins and the text note belong to no type list.
    for (auto* list : { getHihatThumps().get(), getSnareThumps().get(), getCymbalThumps().get() })
        for (const auto& t : *list)
            EXPECT_TRUE(t.name.find("ZB") == std::string::npos && t.name != "files_txt") << t.name;
    // They are in the catalogue and can be found by their own name part, although the hi-hat list
    // leaves them out.
    EXPECT_EQ(getTypeThumps("ZB_Hat")->size(), 4u);
    EXPECT_EQ(getTypeThumps("zb_hat")->size(), 0u) << "the match is case-sensitive";
}

TEST(ThumpLibrary, EmptySearchWarnsAndPruningKeepsNamesWithoutUnderscore)
{
    {
        taplo_test::LogCapture log;
        // A search without a match gives an empty list, not a null pointer, so callers can iterate
        // over the result.
        EXPECT_TRUE(getTypeThumps("no such part")->empty());
        EXPECT_TRUE(log.contains("WARNING: list is empty"));
    }
    {
        taplo_test::LogCapture log;
        // The counterpart of the check above: a filled list must pass without the warning.
        warnIfEmpty(getKickThumps());
        EXPECT_FALSE(log.contains("WARNING: list is empty"));
    }

    auto list = std::make_shared<std::list<ThumpData>>();
    for (const char* n : { "hihatthump_hat3", "cymbalthump_cymbal_11", "cymbalthump_cymbal1_stretched", "plain", "_lead", "" })
        list->push_back(ThumpData(n));
    // Works on the list in place and cuts through the first underscore only: cymbalthump_cymbal_11
    // becomes cymbal_11, _lead becomes lead, and names without an underscore stay, the empty one
    // included.
    pruneThumpNames(list);
    EXPECT_EQ(namesOf(*list),
              (std::vector<std::string> { "hat3", "cymbal_11", "cymbal1_stretched", "plain", "lead", "" }));

    taplo_test::LogCapture log;
    // Both functions have to accept a null list; the check asks only that a warning appears from
    // the pair.
    pruneThumpNames(nullptr);
    warnIfEmpty(nullptr);
    EXPECT_TRUE(log.contains("WARNING"));
}

TEST(ThumpLibrary, ExtraHighPassOnlyForHat6AndHat7)
{
    // The pruned and the full name of a sample give the same result. ZB_Hat6 differs from hat6 in
    // case and gets 0, like the other names and the empty one.
    const std::pair<const char*, float> cases[] = {
        { "hat6", 1500.0f },    { "hihatthump_hat7", 1500.0f }, { "hat7", 1500.0f },
        { "ZB_Hat6", 0.0f },    { "hat5", 0.0f },               { "", 0.0f },
    };
    for (const auto& [name, hz] : cases)
        EXPECT_EQ(extraHighPass(name), hz) << name;
}

// ---------------------------------------------------------------------------
// ThumpData itself

TEST(ThumpData, PredicatesAndDebugText)
{
    // An array on the stack: the descriptors below only refer to it and must not try to release
    // it.
    const char bytes[4] = { 'R', 'I', 'F', 'F' };

    const ThumpData none;
    EXPECT_TRUE(none.isEmpty());
    EXPECT_FALSE(none.sanityCheckOk());
    EXPECT_EQ(none.str(), "bad ThumpData");

    // A pointer without a size is as unusable as a size without a pointer; both count as empty.
    const ThumpData zeroSize("x", bytes, 0);
    EXPECT_FALSE(zeroSize.sanityCheckOk());
    EXPECT_TRUE(zeroSize.isEmpty());

    const ThumpData sizeWithoutData("x", nullptr, 10);
    EXPECT_FALSE(sizeWithoutData.sanityCheckOk());
    EXPECT_TRUE(sizeWithoutData.isEmpty());

    const ThumpData builtIn = filenameToThumpData("kick_16_wav", "");
    char pointer[32];
    std::snprintf(pointer, sizeof(pointer), "%p", (const void*) builtIn.data);
    // The two spaces after path surround the empty path of a built-in sample. The pointer is
    // printed with the same %p format, whose text differs between platforms.
    EXPECT_EQ(builtIn.str(), "name kick_16 - path  size " + std::to_string(builtIn.size) + " data " + pointer);

    // For a sample with a path and no bytes, size and data are left out of the text. The name
    // comes from the path's text alone.
    const ThumpData file("", nullptr, 0, "/samples/drum.wav");
    EXPECT_EQ(file.str(), "name drum - path /samples/drum.wav");
}

TEST(ThumpData, Equality)
{
    // Equal contents at two addresses. That one and two built on them differ shows that bytes are
    // compared by address, not by content.
    const char a[2] = { 1, 2 };
    const char b[2] = { 1, 2 };
    struct Case
    {
        ThumpData x, y;
        bool equal;
        const char* why;
    };
    // Any one match is enough: equal names, the same pointer with a size above 0, or equal paths
    // that are not empty. Two empty paths or a shared pointer with size 0 prove nothing.
    const Case cases[] = {
        { ThumpData("same", a, 2, "/p/1.wav"), ThumpData("same", b, 2, "/p/2.wav"), true, "same name" },
        { ThumpData("one", a, 2), ThumpData("two", a, 2), true, "same bytes" },
        { ThumpData("one", a, 2), ThumpData("two", b, 2), false, "other bytes, no paths" },
        { ThumpData("one", a, 0), ThumpData("two", a, 0), false, "same pointer without size, no paths" },
        { ThumpData("one", nullptr, 0, "/p/x.wav"), ThumpData("two", nullptr, 0, "/p/x.wav"), true, "same path" },
        { ThumpData("one", nullptr, 0, "/p/x.wav"), ThumpData("two", nullptr, 0, "/p/y.wav"), false, "other path" },
        { ThumpData("one", nullptr, 0, ""), ThumpData("two", nullptr, 0, ""), false, "both paths empty" },
        { ThumpData("one", nullptr, 0, "/p/x.wav"), ThumpData("two"), false, "one path empty" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.x == c.y, c.equal) << c.why;
        EXPECT_EQ(c.x != c.y, !c.equal) << c.why;
        // Equality must not depend on which descriptor stands on the left.
        EXPECT_EQ(c.y == c.x, c.equal) << c.why << " (swapped)";
    }
}

TEST(ThumpData, CopiesShareAndDeepCopiesOwn)
{
    const ThumpData builtIn = filenameToThumpData("snare_3_wav", "");

    // A plain copy refers to the same bytes.
    ThumpData shallow(builtIn);
    // The flag says who releases the bytes; a plain copy never takes that over from the catalogue.
    EXPECT_EQ(shallow.data, builtIn.data);
    EXPECT_FALSE(shallow.ownsData);

    // A deep copy owns a private block; a copy of it refers to that block
    // without owning it, and destroying that copy leaves the block alone.
    ThumpData owner;
    builtIn.deepCopyTo(owner);
    ASSERT_TRUE(owner.ownsData);
    // The address differs while the contents below are the same, so the block really is the
    // owner's.
    ASSERT_NE(owner.data, builtIn.data);
    EXPECT_EQ(owner.name, "snare_3");
    EXPECT_EQ(owner.size, builtIn.size);
    EXPECT_EQ(std::memcmp(owner.data, builtIn.data, size_t(builtIn.size)), 0);
    {
        // The copy is destroyed at the end of this scope. The comparison after it reads the
        // owner's block again and would touch released memory if the copy had freed it.
        ThumpData copy(owner);
        EXPECT_FALSE(copy.ownsData);
        EXPECT_EQ(copy.data, owner.data);
    }
    EXPECT_EQ(std::memcmp(owner.data, builtIn.data, size_t(builtIn.size)), 0);

    // A second deep copy replaces (and releases) the block the target owned.
    const ThumpData other = filenameToThumpData("kick_2_wav", "");
    // Kept only to compare addresses; after the next deep copy the block is gone and must not be
    // read through this pointer.
    const char* firstBlock = owner.data;
    other.deepCopyTo(owner);
    EXPECT_NE(owner.data, firstBlock);
    EXPECT_EQ(owner.name, "kick_2");
    EXPECT_EQ(std::memcmp(owner.data, other.data, size_t(other.size)), 0);

    // Deep-copying into itself keeps the bytes.
    owner.deepCopyTo(owner);
    ASSERT_NE(owner.data, nullptr);
    EXPECT_EQ(std::memcmp(owner.data, other.data, size_t(other.size)), 0);

    // A target that only refers to catalogue bytes must not release them.
    ThumpData referring(builtIn);
    other.deepCopyTo(referring);
    EXPECT_TRUE(referring.ownsData);
    int size = 0;
    // Reads the catalogue bytes again after the target moved to a block of its own; they must
    // still start with the WAV signature.
    EXPECT_EQ(std::memcmp(catalogueBytes("snare_3_wav", size), "RIFF", 4), 0);

    // Assigning over an owning descriptor hands back its block first.
    referring = builtIn;
    EXPECT_FALSE(referring.ownsData);
    EXPECT_EQ(referring.data, builtIn.data);
}

// Assigning a descriptor that refers to the block the target owns (the target
// itself, or a plain copy of it) leaves the target with valid bytes of its own.
TEST(ThumpData, AssigningWhatRefersToTheOwnBlockKeepsTheBytes)
{
    const ThumpData builtIn = filenameToThumpData("snare_3_wav", "");
    ThumpData owner;
    builtIn.deepCopyTo(owner);
    ASSERT_TRUE(owner.ownsData);

    // The reference makes this a self-assignment without writing owner = owner, which compilers
    // tend to warn about.
    ThumpData& self = owner;
    owner = self;
    EXPECT_TRUE(owner.ownsData);
    ASSERT_NE(owner.data, nullptr);
    EXPECT_EQ(std::memcmp(owner.data, builtIn.data, size_t(builtIn.size)), 0);

    // The alias points into the owner's block without owning it. An assignment that released the
    // block first would then copy from freed memory. The alias is not read afterwards, since its
    // pointer need not be valid any more.
    const ThumpData alias(owner);
    owner = alias;
    EXPECT_TRUE(owner.ownsData);
    ASSERT_NE(owner.data, nullptr);
    EXPECT_EQ(owner.size, builtIn.size);
    EXPECT_EQ(owner.name, "snare_3");
    EXPECT_EQ(std::memcmp(owner.data, builtIn.data, size_t(builtIn.size)), 0);
}

TEST(ThumpData, DeepCopyOfAFileDescriptorLeavesTheTargetWithoutBytes)
{
    ThumpData target;
    // The target starts out owning a block, which makes the loss of bytes and size below a real
    // change.
    filenameToThumpData("kick_1_wav", "").deepCopyTo(target);
    ASSERT_TRUE(target.ownsData);

    const ThumpData file("", nullptr, 0, "/samples/loop.wav");
    file.deepCopyTo(target);
    // There are no bytes to copy from a path-only descriptor, and the file is not read in their
    // place; the target takes over the path and the name derived from it.
    EXPECT_EQ(target.data, nullptr);
    EXPECT_EQ(target.size, 0);
    EXPECT_EQ(target.path, "/samples/loop.wav");
    EXPECT_EQ(target.name, "loop");
    EXPECT_TRUE(target.ownsData) << "the flag stays as it was";

    taplo_test::LogCapture log;
    target = ThumpData(); // releases nothing, the flag is cleared without a warning
    // Checked before the flagged descriptor exists, so its warning cannot be mistaken for one from
    // this assignment.
    EXPECT_FALSE(log.contains("WARNING"));
    taplo_test::LogCapture log2;
    {
        ThumpData flagged("x", nullptr, 0, "/p.wav");
        // Sets by hand the state of owning nothing; the warning comes from the destructor at the
        // end of this scope, so the capture has to be open before it.
        flagged.ownsData = true;
    }
    EXPECT_TRUE(log2.contains("WARNING: marked to delete data but data seems empty"));
}

// ---------------------------------------------------------------------------
// User files and folders

TEST(ThumpData, UserFilesAreNamedFromTheirPaths)
{
    taplo_test::TempDir dir;
    const juce::File folder = dir.file("My Samples");
    ASSERT_TRUE(folder.createDirectory());
    const juce::File drum = folder.getChildFile("drum.wav");
    // Only the last ending goes, whatever its case: snare.v2.WAV becomes snare.v2.
    const juce::File dotted = folder.getChildFile("snare.v2.WAV");
    ASSERT_TRUE(taplo_test::writeWav(drum, { std::vector<float>(441, 0.5f) }));
    ASSERT_TRUE(taplo_test::writeWav(dotted, { std::vector<float>(441, 0.5f) }));

    // A path on disk and the name expected from it. The folder and the missing file show that the
    // name and the sanity check do not depend on a readable WAV behind the path.
    struct Case
    {
        juce::File file;
        const char* name;
    };
    const Case cases[] = {
        { drum, "drum" },
        { dotted, "snare.v2" },
        { folder, "My Samples" },
        { folder.getChildFile("missing.wav"), "missing" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ThumpData t("", nullptr, 0, c.file.getFullPathName().toStdString());
        EXPECT_EQ(t.name, c.name) << "named at construction";
        EXPECT_EQ(t.getName(), c.name);
        EXPECT_TRUE(t.sanityCheckOk());
        EXPECT_FALSE(t.isEmpty());
        EXPECT_EQ(t.data, nullptr);
    }

    // A given name wins over the path; the const getName derives without storing.
    ThumpData named("chosen", nullptr, 0, drum.getFullPathName().toStdString());
    EXPECT_EQ(named.getName(), "chosen");
    // Without a stored name both getName versions have to fall back on the path.
    named.name.clear();
    // The const reference selects the const getName, which returns drum but leaves name empty; the
    // later call on the object itself stores what it derives.
    const ThumpData& constView = named;
    EXPECT_EQ(constView.getName(), "drum");
    EXPECT_TRUE(named.name.empty());
    EXPECT_EQ(named.getName(), "drum");
    EXPECT_EQ(named.name, "drum");

    // The same file picked twice is the same sample, whatever it was called.
    ThumpData first("a", nullptr, 0, drum.getFullPathName().toStdString());
    ThumpData second("b", nullptr, 0, drum.getFullPathName().toStdString());
    ThumpData third("c", nullptr, 0, dotted.getFullPathName().toStdString());
    // The names a and b differ and there are no bytes, so the path alone decides.
    EXPECT_EQ(first, second);
    EXPECT_NE(first, third);
    EXPECT_NE(first, filenameToThumpData("kick_1_wav", ""));
}

// ---------------------------------------------------------------------------
// Several threads asking for the same list at once get one list.

TEST(ThumpLibraryThreads, ConcurrentFirstRequestsBuildOneList)
{
    constexpr int kThreads = 6;
    // Sized before the threads start: each thread writes only its own element and no vector moves
    // its storage, so the threads need no lock for the results.
    std::vector<std::shared_ptr<std::list<ThumpData>>> kicks(kThreads), hats(kThreads), all(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // The index is captured by value; by reference, a thread could see the loop counter
            // after it had moved on.
            kicks[size_t(i)] = getKickThumps();
            hats[size_t(i)] = getHihatThumps();
            all[size_t(i)] = getAllThumps();
        });
    // The results may be read only after all threads have finished writing.
    for (auto& t : threads)
        t.join();
    // Comparing each pointer with the first is enough to show that all six threads hold one list.
    for (int i = 1; i < kThreads; ++i)
    {
        EXPECT_EQ(kicks[size_t(i)].get(), kicks[0].get());
        EXPECT_EQ(hats[size_t(i)].get(), hats[0].get());
        EXPECT_EQ(all[size_t(i)].get(), all[0].get());
    }
    EXPECT_EQ(kicks[0]->size(), 45u);
    EXPECT_EQ(hats[0]->size(), 7u);
    EXPECT_EQ(all[0]->size(), 75u);
}
