#pragma once
// Helpers for the GUI tests: the message loop, synthetic mouse events, component
// snapshots (saved as PNG files for a look) and a recorder for popup menus.
//
// GUI tests run on the message thread (the test's main thread) with a real message
// loop; `make test` gives them an X display (a private Xvfb when DISPLAY is unset).
// A test that needs the display starts with TAPLO_REQUIRE_DISPLAY(): without one
// it fails, it never skips.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "gui/AlertPresenter.h"
#include "gui/AlvendiLookAndFeel.h"
#include "gui/CommonImages.h"
#include "gui/FileDialogPresenter.h"
#include "gui/MenuPresenter.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The framework's own pump of one message; it has no public header.
namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace taplo_test
{
// True when an X display can be opened.
bool haveDisplay();

#define TAPLO_REQUIRE_DISPLAY() \
    ASSERT_TRUE(::taplo_test::haveDisplay()) << "no X display: run the tests through `make test` or set DISPLAY"

// Runs the message loop for ms milliseconds of wall-clock time.
void pumpFor(int ms);
// Runs it until condition() holds. The limit only catches a hang: false when it
// passed first.
bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 30000);
// Delivers the messages that are pending now, and the ones they post, until none is left.
void pumpPending();

// A mouse event on target at position (target's coordinates). For a drag give the
// press position and wasDragged.
juce::MouseEvent mouseEvent(juce::Component& target, juce::Point<float> position,
                            juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, int numberOfClicks = 1,
                            std::optional<juce::Point<float>> mouseDownPosition = std::nullopt,
                            bool wasDragged = false);
// mouseDown then mouseUp at one spot. A double click is click(..., 1) then click(..., 2).
void click(juce::Component& target, juce::Point<float> position,
           juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, int numberOfClicks = 1);

// Puts component on the desktop as an opaque top-level window, and moves the display's
// own pointer to a corner outside every test window: a pointer left over a new window
// would hover whatever lies under it, at a moment that depends on the machine's load.
void showOnDesktop(juce::Component& component);

// Renders the component (with its children, ignoring its own alpha) and saves the
// picture as <snapshot folder>/<name>.png.
juce::Image snapshot(juce::Component& component, const juce::String& name);
void saveSnapshot(const juce::Image& image, const juce::String& name);
// build/gui-snapshots in the source tree, or $TAPLO_SNAPSHOT_DIR.
juce::File snapshotFolder();

// Channel-wise comparison with a tolerance (anti-aliasing, rounding of blends).
bool sameColour(juce::Colour a, juce::Colour b, int tolerance = 2);
// Pixels that differ (beyond the tolerance) between two images of one size inside an area.
int differingPixels(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area, int tolerance = 2);
::testing::AssertionResult pixelIs(const juce::Image& image, int x, int y, juce::Colour expected,
                                   int tolerance = 2);
// The colour a translucent colour leaves on an opaque one.
juce::Colour over(juce::Colour top, juce::Colour base);

// The editor's look and feel with the embedded textures and fonts, as an editor sets it up.
struct TestLook
{
    TestLook();
    ~TestLook();

    Images images;
    AlvendiLookAndFeel lookAndFeel{ images };
    std::shared_ptr<juce::Font> smallFont, mediumSmallFont, mediumFont, bigFont;
};

// Restores draw_shadows and thin_line_knobs when it goes.
struct ScopedDrawFlags
{
    ScopedDrawFlags(bool shadows, bool thin);
    ~ScopedDrawFlags();
    bool oldShadows, oldThin;
};

//==============================================================================
// One item of a popup menu as the user sees it.
struct MenuEntry
{
    int id = 0;
    juce::String text;
    bool ticked = false;
    bool enabled = true;
    bool separator = false;
    bool hasSubMenu = false;
    std::vector<MenuEntry> subMenu;
};

std::vector<MenuEntry> describeMenu(const juce::PopupMenu& menu);
// The first entry with this text, searched depth first, or null.
const MenuEntry* findEntry(const std::vector<MenuEntry>& entries, const juce::String& text);

// Takes the place of the menu presenter while it lives: every menu shown is kept
// with its callback, to be read and answered later.
class MenuRecorder : public MenuPresenter
{
public:
    struct Shown
    {
        juce::PopupMenu menu;
        juce::PopupMenu::Options options;
        ResultCallback callback;
        bool answered = false;
    };

    MenuRecorder();
    ~MenuRecorder() override;

    void present(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                 ResultCallback callback) override;

    int count() const { return (int) shown.size(); }
    Shown& at(int index) { return shown.at((size_t) index); }
    Shown& last() { return shown.back(); }
    std::vector<MenuEntry> entries(int index) const { return describeMenu(shown.at((size_t) index).menu); }
    // Answers menu index with the result (an item id, 0 for dismissed), once.
    void answer(int index, int result);

private:
    std::vector<Shown> shown;
    MenuPresenter* previous = nullptr;
};

// Takes the place of the file dialog presenter while it lives: every dialog shown
// is kept with its callback, to be answered later with a file or a cancel. Dialogs
// still unanswered when it goes are cancelled, as a user closing them would. An
// owned dialog (presentOwned) is marked closed when its owner drops the handle; its
// callback can still be called, as a late answer from a dialog left open would be.
class FileDialogRecorder : public FileDialogPresenter
{
public:
    struct Shown
    {
        FileDialogRequest request;
        ResultCallback callback;
        bool answered = false;
        bool owned = false;
        std::shared_ptr<bool> closed = std::make_shared<bool>(false);
    };

    FileDialogRecorder();
    ~FileDialogRecorder() override;

    void present(const FileDialogRequest& request, ResultCallback callback) override;
    std::shared_ptr<void> presentOwned(const FileDialogRequest& request, ResultCallback callback) override;

    int count() const { return (int) shown.size(); }
    Shown& at(int index) { return shown.at((size_t) index); }
    Shown& last() { return shown.back(); }
    // Answers dialog index with a chosen file, once.
    void choose(int index, const juce::File& file);
    // Answers dialog index with a cancel, once.
    void cancel(int index);

private:
    std::vector<Shown> shown;
    FileDialogPresenter* previous = nullptr;
};
// Takes the place of the alert presenter while it lives: every alert shown is kept,
// to be read and closed later as the user would (close), or marked closed when its
// owner drops the handle.
class AlertRecorder : public AlertPresenter
{
public:
    struct Shown
    {
        AlertRequest request;
        juce::Component::SafePointer<juce::Component> associated;
        std::function<void()> onClosed;
        bool answered = false;
        std::shared_ptr<bool> closed = std::make_shared<bool>(false);
        bool isOpen() const { return !answered && !*closed; }
    };

    AlertRecorder();
    ~AlertRecorder() override;

    std::shared_ptr<void> presentOwned(const AlertRequest& request, juce::Component* associated,
                                       std::function<void()> onClosed) override;

    int count() const { return (int) shown.size(); }
    Shown& at(int index) { return shown.at((size_t) index); }
    Shown& last() { return shown.back(); }
    // The user closes alert index (once; not an alert its owner closed).
    void close(int index);

private:
    std::vector<Shown> shown;
    AlertPresenter* previous = nullptr;
};
} // namespace taplo_test
