#include "gui/AlertPresenter.h"

namespace
{
AlertPresenter* currentPresenter = nullptr; // message thread only

DefaultAlertPresenter& defaultPresenter()
{
    static DefaultAlertPresenter presenter;
    return presenter;
}
} // namespace

std::shared_ptr<void> DefaultAlertPresenter::presentOwned(const AlertRequest& request, juce::Component* associated,
                                                          std::function<void()> onClosed)
{
    auto& lookAndFeel =
        associated != nullptr ? associated->getLookAndFeel() : juce::LookAndFeel::getDefaultLookAndFeel();
    std::shared_ptr<juce::AlertWindow> window(lookAndFeel.createAlertWindow(
        request.title, request.message, TRANS("OK"), {}, {}, request.icon, 1, associated));
    if (window == nullptr)
        return nullptr;
    window->setLookAndFeel(&lookAndFeel);
    std::weak_ptr<juce::AlertWindow> weak = window;
    // The framework also ends the modal state of a window that is deleted: only a
    // window that is still owned was closed by the user.
    window->enterModalState(true, juce::ModalCallbackFunction::create([weak, onClosed](int) {
                                auto alive = weak.lock();
                                if (alive == nullptr)
                                    return;
                                alive->setVisible(false);
                                if (onClosed != nullptr)
                                    onClosed();
                                // The owner may have dropped it meanwhile: never deleted inside
                                // the framework's own callback.
                                juce::MessageManager::callAsync([alive] {});
                            }),
                            false);
    return window;
}

std::shared_ptr<void> AlertPresenter::showOwned(const AlertRequest& request, juce::Component* associated,
                                                std::function<void()> onClosed)
{
    return getPresenter().presentOwned(request, associated, std::move(onClosed));
}

AlertPresenter* AlertPresenter::setPresenter(AlertPresenter* presenter)
{
    auto* previous = currentPresenter;
    currentPresenter = presenter;
    return previous;
}

AlertPresenter& AlertPresenter::getPresenter()
{
    return currentPresenter != nullptr ? *currentPresenter : defaultPresenter();
}
