/*
 * Sends every menu given to show() to one replaceable presenter: getPresenter() picks the
 * installed one or, when none is set, a default built on first use, which passes a copy of the
 * menu to the framework and returns at once.
 */
#include "gui/MenuPresenter.h"

namespace
{
MenuPresenter* currentPresenter = nullptr; // message thread only

DefaultMenuPresenter& defaultPresenter()
{
    static DefaultMenuPresenter presenter;
    return presenter;
}
} // namespace

void DefaultMenuPresenter::present(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                                   ResultCallback callback)
{
    juce::PopupMenu copy(menu);
    // The lambda keeps its own copy of the callback, since the answer comes after present() has
    // returned.
    copy.showMenuAsync(options, [callback](int result) {
        if (callback != nullptr)
            callback(result);
    });
}

void MenuPresenter::show(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options, ResultCallback callback)
{
    getPresenter().present(menu, options, std::move(callback));
}

MenuPresenter* MenuPresenter::setPresenter(MenuPresenter* presenter)
{
    auto* previous = currentPresenter;
    currentPresenter = presenter;
    return previous;
}

MenuPresenter& MenuPresenter::getPresenter()
{
    return currentPresenter != nullptr ? *currentPresenter : defaultPresenter();
}
