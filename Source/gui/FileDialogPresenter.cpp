#include "gui/FileDialogPresenter.h"

#include <memory>

namespace
{
FileDialogPresenter* currentPresenter = nullptr; // message thread only

DefaultFileDialogPresenter& defaultPresenter()
{
    static DefaultFileDialogPresenter presenter;
    return presenter;
}
} // namespace

void DefaultFileDialogPresenter::present(const FileDialogRequest& request, ResultCallback callback)
{
    auto chooser = std::make_shared<juce::FileChooser>(request.title, request.startFolder, request.pattern,
                                                       request.useNativeDialog, request.treatFilePackagesAsDirectories);
    // The chooser lives while its dialog shows (its stored callback owns it). When
    // the result comes, the callback hands that ownership to a message, so the
    // chooser is released after its own callback has returned.
    auto keepAlive = std::make_shared<std::shared_ptr<juce::FileChooser>>(chooser);
    chooser->launchAsync(request.flags, [callback, keepAlive](const juce::FileChooser& fc) {
        const auto chosen = fc.getResult();
        auto owner = std::move(*keepAlive);
        juce::MessageManager::callAsync([owner] {});
        if (callback != nullptr)
            callback(chosen);
    });
}

std::shared_ptr<void> DefaultFileDialogPresenter::presentOwned(const FileDialogRequest& request,
                                                               ResultCallback callback)
{
    auto chooser = std::make_shared<juce::FileChooser>(request.title, request.startFolder, request.pattern,
                                                       request.useNativeDialog, request.treatFilePackagesAsDirectories);
    juce::FileChooser* raw = chooser.get();
    raw->launchAsync(request.flags, [callback](const juce::FileChooser& fc) {
        // The owner may drop its handle in the callback: copy the result first.
        const auto chosen = fc.getResult();
        if (callback != nullptr)
            callback(chosen);
    });
    return chooser;
}

std::shared_ptr<void> FileDialogPresenter::presentOwned(const FileDialogRequest& request, ResultCallback callback)
{
    present(request, std::move(callback));
    return nullptr;
}

std::shared_ptr<void> FileDialogPresenter::showOwned(const FileDialogRequest& request, ResultCallback callback)
{
    return getPresenter().presentOwned(request, std::move(callback));
}

void FileDialogPresenter::show(const FileDialogRequest& request, ResultCallback callback)
{
    getPresenter().present(request, std::move(callback));
}

FileDialogPresenter* FileDialogPresenter::setPresenter(FileDialogPresenter* presenter)
{
    auto* previous = currentPresenter;
    currentPresenter = presenter;
    return previous;
}

FileDialogPresenter& FileDialogPresenter::getPresenter()
{
    return currentPresenter != nullptr ? *currentPresenter : defaultPresenter();
}
