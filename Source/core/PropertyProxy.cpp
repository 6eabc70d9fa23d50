#include "core/PropertyProxy.h"

#include "core/debug.h"

#include <cstdlib>

namespace
{
// Guards staticProperties, proxys, the folder override and every operation on the file.
juce::CriticalSection globalPropertyProxyLock;
juce::PropertiesFile* staticProperties = nullptr;
int proxys = 0;
juce::File settingsFolderOverride;

// The file's inter-process locks, one per lock name, kept until the process exits.
juce::OwnedArray<juce::InterProcessLock>& processLocks()
{
    static juce::OwnedArray<juce::InterProcessLock> locks;
    return locks;
}
juce::StringArray& processLockNames()
{
    static juce::StringArray names;
    return names;
}

const char* const appName = "Taplo";
const char* const lockName = "propertyFileLock";

// The folder that holds the settings file, or an empty File for the framework's own rule.
juce::File settingsFolder()
{
    if (settingsFolderOverride != juce::File())
        return settingsFolderOverride;

    if (const char* env = std::getenv("TAPLO_SETTINGS_DIR"); env != nullptr && *env != 0)
        return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(env));

#if JUCE_LINUX || JUCE_BSD
    // JUCE's rule would give ~/Taplo; the user's configuration folder is ~/.config.
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile(appName);
#else
    return {};
#endif
}

juce::InterProcessLock& processLockFor(const juce::String& name)
{
    auto& names = processLockNames();
    const int index = names.indexOf(name);
    if (index >= 0)
        return *processLocks()[index];
    names.add(name);
    return *processLocks().add(new juce::InterProcessLock(name));
}
} // namespace

juce::PropertiesFile::Options PropertyProxy::getPropertyOptions()
{
    const juce::ScopedLock sl(globalPropertyProxyLock);

    juce::PropertiesFile::Options options;
    options.applicationName = appName;
    options.filenameSuffix = ".settings";
    options.folderName = appName;
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;

    // The framework keeps a POSIX lock file of this name in a folder shared by all
    // users (/var/tmp); a file there owned by another user would make every load and
    // save fail. Where we choose the folder, the lock file lies in it instead: per user.
    juce::String name = lockName;
#if !JUCE_WINDOWS
    const auto folder = settingsFolder();
    if (folder != juce::File())
        name = folder.getChildFile(lockName).getFullPathName();
#endif
    options.processLock = &processLockFor(name);
    return options;
}

juce::File PropertyProxy::getSettingsFileLocation()
{
    const juce::ScopedLock sl(globalPropertyProxyLock);
    const auto options = getPropertyOptions();
    const auto folder = settingsFolder();
    if (folder == juce::File())
        return options.getDefaultFile();
    return folder.getChildFile(options.applicationName + options.filenameSuffix);
}

void PropertyProxy::setSettingsFolderOverride(const juce::File& folder)
{
    const juce::ScopedLock sl(globalPropertyProxyLock);
    settingsFolderOverride = folder;
}

PropertyProxy::PropertyProxy()
{
    const juce::ScopedLock sl(globalPropertyProxyLock);

    if (staticProperties != nullptr && proxys == 0)
        DBG2("something is wrong here!");

    if (staticProperties == nullptr)
    {
        // Reads the file from disk when it exists.
        staticProperties = new juce::PropertiesFile(getSettingsFileLocation(), getPropertyOptions());
        if (proxys != 0)
            DBG2("WARNING, %i proxys but still no staticProperties", proxys);
        proxys = 0;
    }

    properties = staticProperties;
    ++proxys;
}

PropertyProxy::~PropertyProxy()
{
    const juce::ScopedLock sl(globalPropertyProxyLock);

    const int before = proxys--;
    if (before == 1)
    {
        if (staticProperties != nullptr)
        {
            // Deleting the file writes its unsaved changes first.
            delete staticProperties;
            staticProperties = nullptr;
        }
        else
        {
            DBG2("WARNING: properties is empty");
        }
    }
}

void PropertyProxy::changeListenerCallback(juce::ChangeBroadcaster*)
{
    DBG2("%s", "");
    sendChangeMessage();
}

juce::File PropertyProxy::getFile()
{
    if (properties == nullptr)
    {
        DBG2("WARNING, bad properties");
        return {};
    }
    return properties->getFile();
}

int PropertyProxy::getIntValue(juce::StringRef key, int defaultValue)
{
    const juce::ScopedLock sl(globalPropertyProxyLock);
    if (properties == nullptr)
    {
        DBG2("WARNING, bad properties");
        return 0;
    }
    return properties->getIntValue(key, defaultValue);
}

bool PropertyProxy::getBoolValue(juce::StringRef key, int defaultValue)
{
    const juce::ScopedLock sl(globalPropertyProxyLock);
    return getIntValue(key, defaultValue) != 0;
}

void PropertyProxy::setValue(const juce::String& key, const juce::var& value)
{
    const juce::ScopedLock sl(globalPropertyProxyLock);
    if (properties == nullptr)
    {
        DBG2("WARNING, bad properties");
        return;
    }
    properties->setValue(key, value);
    properties->saveIfNeeded();
}

juce::String PropertyProxy::getValue(juce::StringRef key, const juce::String& defaultValue)
{
    const juce::ScopedLock sl(globalPropertyProxyLock);
    if (properties == nullptr)
    {
        DBG2("WARNING, bad properties");
        return {};
    }
    return properties->getValue(key, defaultValue);
}

bool PropertyProxy::containsKey(juce::StringRef key)
{
    const juce::ScopedLock sl(globalPropertyProxyLock);
    if (properties == nullptr)
    {
        DBG2("WARNING, bad properties");
        return false;
    }
    return properties->containsKey(key);
}

bool PropertyProxy::reload()
{
    const juce::ScopedLock sl(globalPropertyProxyLock);
    if (properties == nullptr)
    {
        DBG2("WARNING, bad properties");
        return false;
    }
    return properties->reload();
}

bool PropertyProxy::saveIfNeeded()
{
    const juce::ScopedLock sl(globalPropertyProxyLock);
    if (properties == nullptr)
    {
        DBG2("WARNING, bad properties");
        return false;
    }
    return properties->saveIfNeeded();
}

bool PropertyProxy::save()
{
    const juce::ScopedLock sl(globalPropertyProxyLock);
    if (properties == nullptr)
    {
        DBG2("WARNING, bad properties");
        return false;
    }
    return properties->save();
}
