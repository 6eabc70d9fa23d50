#include "core/PropertyProxy.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace
{
// Every test works in a temporary folder, never in the real settings folder.
class Settings : public ::testing::Test
{
protected:
    void SetUp() override { PropertyProxy::setSettingsFolderOverride(dir.path()); }
    void TearDown() override { PropertyProxy::setSettingsFolderOverride({}); }

    juce::File settingsFile() const { return dir.file("Taplo.settings"); }

    // Writes the file as another process would.
    void writeOnDisk(const juce::String& key, const juce::String& value)
    {
        juce::PropertiesFile::Options o;
        juce::PropertiesFile f(settingsFile(), o);
        f.setValue(key, value);
        ASSERT_TRUE(f.save());
    }

    taplo_test::TempDir dir;
};
} // namespace

TEST_F(Settings, OptionsAndLocation)
{
    const auto o = PropertyProxy::getPropertyOptions();
    EXPECT_EQ(o.applicationName, "Taplo");
    EXPECT_EQ(o.filenameSuffix, ".settings");
    EXPECT_EQ(o.folderName, "Taplo");
    EXPECT_EQ(o.osxLibrarySubFolder, "Application Support");
    EXPECT_FALSE(o.commonToAllUsers);
    EXPECT_FALSE(o.ignoreCaseOfKeyNames);
    EXPECT_EQ(o.millisecondsBeforeSaving, 3000);
    EXPECT_EQ(o.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_NE(o.processLock, nullptr);

    EXPECT_EQ(PropertyProxy::getSettingsFileLocation(), settingsFile());

    // Without an override: the environment variable, then the user's configuration folder.
    PropertyProxy::setSettingsFolderOverride({});
    const char* old = std::getenv("TAPLO_SETTINGS_DIR");
    const std::string saved = old != nullptr ? old : "";
    setenv("TAPLO_SETTINGS_DIR", dir.path().getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ(PropertyProxy::getSettingsFileLocation(), settingsFile());
    unsetenv("TAPLO_SETTINGS_DIR");
#if JUCE_LINUX
    EXPECT_EQ(PropertyProxy::getSettingsFileLocation(),
              juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
                  .getChildFile("Taplo/Taplo.settings"));
    EXPECT_EQ(juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory), juce::File("~/.config"));
#endif
    if (old != nullptr)
        setenv("TAPLO_SETTINGS_DIR", saved.c_str(), 1);
}

TEST_F(Settings, TwoHandlesShareOneFile)
{
    writeOnDisk("color_set", "2");

    auto first = std::make_unique<PropertyProxy>();
    EXPECT_EQ(first->getIntValue("color_set", 7), 2);

    // A second handle uses the open file: a change on disk now is not seen.
    writeOnDisk("color_set", "5");
    auto second = std::make_unique<PropertyProxy>();
    EXPECT_EQ(second->getIntValue("color_set", 7), 2);
    EXPECT_EQ(second->getFile(), settingsFile());

    // A value set through one is read at once through the other, and is on disk.
    first->setValue("knobSliderStyle", 3);
    EXPECT_EQ(second->getIntValue("knobSliderStyle", 7), 3);
    EXPECT_TRUE(settingsFile().loadFileAsString().contains("knobSliderStyle"));

    first.reset();
    second->setValue("draw_shadows", false);
    EXPECT_FALSE(second->getBoolValue("draw_shadows", 1));
    second.reset();

    // With every handle gone, a new one reads the disk again.
    writeOnDisk("color_set", "4");
    PropertyProxy third;
    EXPECT_EQ(third.getIntValue("color_set", 7), 4);
    EXPECT_EQ(third.getIntValue("knobSliderStyle", 7), 3);
    EXPECT_FALSE(third.getBoolValue("draw_shadows", 1));
}

TEST_F(Settings, ReadingValuesAndDefaults)
{
    writeOnDisk("one", "1");
    writeOnDisk("zero", "0");
    writeOnDisk("text", "yes");
    writeOnDisk("name", "Alvendi");
    PropertyProxy p;

    struct Case
    {
        const char* key;
        bool expected;
    };
    for (const Case& c : {Case{"one", true}, Case{"zero", false}, Case{"text", false}, Case{"absent", true}})
        EXPECT_EQ(p.getBoolValue(c.key, 1), c.expected) << c.key;

    EXPECT_EQ(p.getIntValue("absent", 7), 7);
    EXPECT_EQ(p.getValue("absent", "fallback"), "fallback");
    EXPECT_EQ(p.getValue("name", "fallback"), "Alvendi");
    EXPECT_TRUE(p.containsKey("name"));
    EXPECT_FALSE(p.containsKey("absent"));
    EXPECT_FALSE(p.containsKey("NAME")); // keys keep their case
}

TEST_F(Settings, OnlyChangesAreWritten)
{
    PropertyProxy p;
    p.setValue("thin_line_knobs", true);
    ASSERT_TRUE(settingsFile().existsAsFile());

    ASSERT_TRUE(settingsFile().deleteFile());
    p.setValue("thin_line_knobs", true); // same value: nothing to write
    EXPECT_FALSE(settingsFile().existsAsFile());
    EXPECT_TRUE(p.saveIfNeeded());
    EXPECT_FALSE(settingsFile().existsAsFile());

    p.setValue("thin_line_knobs", false);
    EXPECT_TRUE(settingsFile().existsAsFile());

    EXPECT_TRUE(settingsFile().deleteFile());
    EXPECT_TRUE(p.save());
    EXPECT_TRUE(settingsFile().existsAsFile());
}

TEST_F(Settings, ReloadReadsChangesFromDisk)
{
    PropertyProxy p;
    p.setValue("color_set", 1);
    writeOnDisk("color_set", "8");
    EXPECT_EQ(p.getIntValue("color_set", 7), 1);
    EXPECT_TRUE(p.reload());
    EXPECT_EQ(p.getIntValue("color_set", 7), 8);
}

TEST_F(Settings, ProcessLockLiesBesideTheFile)
{
    // The lock file is in the user's own settings folder, not in a folder shared by all users.
    PropertyProxy p;
    p.setValue("color_set", 3);
    EXPECT_TRUE(dir.file("propertyFileLock").existsAsFile());
}
