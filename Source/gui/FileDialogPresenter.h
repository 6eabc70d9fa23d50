#pragma once
// The one way the program shows file dialogs. Dialogs are always asynchronous: the
// chosen file (an empty file when the user cancelled) arrives later on the message
// thread. The default presenter uses the framework's FileChooser::launchAsync;
// tests install their own to read a request and answer it (a path or a cancel, at
// once or later).

#include <JuceHeader.h>

#include <functional>
#include <memory>

struct FileDialogRequest
{
    juce::String title;
    juce::File startFolder;
    juce::String pattern;
    // juce::FileBrowserComponent flags (save mode, files or folders).
    int flags = 0;
    bool useNativeDialog = true;
    bool treatFilePackagesAsDirectories = false;
};

class FileDialogPresenter
{
public:
    // The chosen file, or juce::File() when the dialog was cancelled.
    using ResultCallback = std::function<void(const juce::File& chosen)>;

    virtual ~FileDialogPresenter() = default;
    virtual void present(const FileDialogRequest& request, ResultCallback callback) = 0;
    // Like present, but the dialog lives only as long as the returned handle: a
    // handle dropped before the answer closes the dialog and drops its callback
    // unanswered. The base version presents it as present() does and returns null
    // (a presenter that keeps its dialogs itself).
    virtual std::shared_ptr<void> presentOwned(const FileDialogRequest& request, ResultCallback callback);

    // Shows the dialog through the current presenter. Message thread.
    static void show(const FileDialogRequest& request, ResultCallback callback);
    // Shows the dialog through the current presenter's presentOwned. Message thread.
    static std::shared_ptr<void> showOwned(const FileDialogRequest& request, ResultCallback callback);

    // Replaces the presenter (null restores the default); returns the previous one.
    // The caller keeps ownership and restores the previous one before it goes.
    static FileDialogPresenter* setPresenter(FileDialogPresenter* presenter);
    static FileDialogPresenter& getPresenter();
};

// The framework's asynchronous file chooser. Each dialog keeps its chooser alive
// until its result has been delivered.
class DefaultFileDialogPresenter : public FileDialogPresenter
{
public:
    void present(const FileDialogRequest& request, ResultCallback callback) override;
    // The handle is the chooser itself (the framework's chooser drops its callback when it goes).
    std::shared_ptr<void> presentOwned(const FileDialogRequest& request, ResultCallback callback) override;
};
