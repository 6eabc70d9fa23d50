#pragma once
// Handle on the editor's settings file. Every PropertyProxy of the process works
// on one shared juce::PropertiesFile, created by the first proxy and deleted (after
// saving) by the last one; every access holds one process-wide lock.
//
// Linux: the file is ~/.config/Taplo/Taplo.settings, and its inter-process lock file
// lies beside it, so another user's lock file of the same name cannot block it.
// Tests (or a CI run) point the folder elsewhere with setSettingsFolderOverride()
// or the environment variable TAPLO_SETTINGS_DIR.

#include <JuceHeader.h>

class PropertyProxy : public juce::ChangeBroadcaster, public juce::ChangeListener
{
public:
    PropertyProxy();
    ~PropertyProxy() override;

    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    static juce::PropertiesFile::Options getPropertyOptions();
    // Where the settings file lies with the current options and folder.
    static juce::File getSettingsFileLocation();
    // Folder that replaces the platform's settings folder (an empty File restores it).
    // Takes effect for the next shared file, that is once no proxy is alive.
    static void setSettingsFolderOverride(const juce::File& folder);

    juce::File getFile();
    int getIntValue(juce::StringRef key, int defaultValue);
    bool getBoolValue(juce::StringRef key, int defaultValue);
    void setValue(const juce::String& key, const juce::var& value);
    juce::String getValue(juce::StringRef key, const juce::String& defaultValue);
    bool containsKey(juce::StringRef key);
    bool reload();
    bool saveIfNeeded();
    bool save();

private:
    juce::PropertiesFile* properties = nullptr; // the shared file, not owned

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PropertyProxy)
};
