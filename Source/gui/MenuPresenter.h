#pragma once
// The one way the program shows popup menus. Menus are always asynchronous: the
// result (the chosen item id, 0 when dismissed) arrives later on the message thread.
// The default presenter uses the framework's showMenuAsync; tests install their own
// to read a menu and answer it.

#include <JuceHeader.h>

#include <functional>

class MenuPresenter
{
public:
    using ResultCallback = std::function<void(int result)>;

    virtual ~MenuPresenter() = default;
    virtual void present(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                         ResultCallback callback) = 0;

    // Shows the menu through the current presenter. Message thread.
    static void show(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options, ResultCallback callback);

    // Shows a menu opened for a component; the handler gets the component, or null
    // when it was deleted while the menu was open.
    template <typename ComponentType>
    static void showFor(ComponentType& component, const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                        std::function<void(int, ComponentType*)> handler)
    {
        juce::Component::SafePointer<ComponentType> safe(&component);
        show(menu, options, [safe, handler](int result) {
            if (handler != nullptr)
                handler(result, safe.getComponent());
        });
    }

    // Replaces the presenter (null restores the default); returns the previous one.
    // The caller keeps ownership and restores the previous one before it goes.
    static MenuPresenter* setPresenter(MenuPresenter* presenter);
    static MenuPresenter& getPresenter();
};

// The framework's asynchronous popup menu.
class DefaultMenuPresenter : public MenuPresenter
{
public:
    void present(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                 ResultCallback callback) override;
};
