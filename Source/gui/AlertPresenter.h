#pragma once
// The one way the program tells the user something went wrong in a box with an OK
// button. Alerts are always asynchronous and owned: the alert shows while the
// handle returned lives, and dropping the handle closes it (so an alert never
// outlives the component that raised it). When the user closes the alert,
// onClosed runs later on the message thread; it does not run for an alert whose
// handle was dropped. The default presenter shows the framework's AlertWindow in
// the look of the associated component; tests install their own to read the
// alerts and answer them.

#include <JuceHeader.h>

#include <functional>
#include <memory>

struct AlertRequest
{
    juce::String title;
    juce::String message;
    juce::MessageBoxIconType icon = juce::MessageBoxIconType::WarningIcon;
};

class AlertPresenter
{
public:
    virtual ~AlertPresenter() = default;
    // associated: the component the alert is about (placed over it), or null.
    virtual std::shared_ptr<void> presentOwned(const AlertRequest& request, juce::Component* associated,
                                               std::function<void()> onClosed) = 0;

    // Shows the alert through the current presenter. Message thread.
    static std::shared_ptr<void> showOwned(const AlertRequest& request, juce::Component* associated,
                                           std::function<void()> onClosed = nullptr);

    // Replaces the presenter (null restores the default); returns the previous one.
    // The caller keeps ownership and restores the previous one before it goes.
    static AlertPresenter* setPresenter(AlertPresenter* presenter);
    static AlertPresenter& getPresenter();
};

// The framework's AlertWindow, in an asynchronous modal state (no modal loop).
class DefaultAlertPresenter : public AlertPresenter
{
public:
    std::shared_ptr<void> presentOwned(const AlertRequest& request, juce::Component* associated,
                                       std::function<void()> onClosed) override;
};
