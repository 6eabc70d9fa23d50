/*
 * Lets a test play the user: it pumps the message queue by hand, calls mouse handlers directly,
 * compares rendered pixels, and captures menus, file dialogs and alerts in place of showing them.
 * Each recorder installs itself as the presenter when built and puts the previous one back when
 * destroyed, so nested recorders must go in reverse order. A captured item keeps its callback
 * until the test answers it, and it is marked answered before the callback runs, so a second
 * answer does nothing.
 */
#include "GuiTestHelpers.h"

#include "gui/CommonImages.h"

#include <cstdlib>

namespace taplo_test
{
bool haveDisplay()
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == 0)
        return false;

    // The framework loads Xlib itself at run time; so does this check.
    juce::DynamicLibrary xlib;
    // The library is unloaded when this local goes, so the function pointers below hold only
    // within this call.
    if (!xlib.open("libX11.so.6"))
        return false;
    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*)(void*);
    auto open = (OpenDisplay) xlib.getFunction("XOpenDisplay");
    auto close = (CloseDisplay) xlib.getFunction("XCloseDisplay");
    if (open == nullptr || close == nullptr)
        return false;
    void* display = open(name);
    if (display == nullptr)
        return false;
    close(display);
    return true;
}

void pumpFor(int ms)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    // The time is checked between messages, so a slow handler can overrun it. The sleep keeps an
    // empty queue from spinning the processor.
    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
}

bool pumpUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    // The condition is tested before the limit, so one that already holds succeeds without
    // pumping, even with a limit of 0.
    while (!condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    }
    return true;
}

void pumpPending()
{
    // A message that always posts another would keep this from returning.
    while (juce::dispatchNextMessageOnSystemQueue(true))
    {
    }
}

juce::MouseEvent mouseEvent(juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods,
                            int numberOfClicks, std::optional<juce::Point<float>> mouseDownPosition, bool wasDragged)
{
    const auto now = juce::Time::getCurrentTime();
    // Without a press position the press is taken to be at the event's own position, so the drag
    // distance is zero. Press and event share one time, so the press has no length.
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                            juce::MouseInputSource::defaultTiltY, &target, &target, now,
                            mouseDownPosition.value_or(position), now, numberOfClicks, wasDragged);
}

void click(juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods, int numberOfClicks)
{
    // The handlers are called directly, with no hit test, and mouseDoubleClick is not called. The
    // release keeps the keyboard modifiers but carries no button.
    target.mouseDown(mouseEvent(target, position, mods, numberOfClicks));
    target.mouseUp(mouseEvent(target, position, mods.withoutMouseButtons(), numberOfClicks));
}

void showOnDesktop(juce::Component& component)
{
    // Whether the window is semi-transparent is settled when it is added to the desktop, so this
    // comes first.
    component.setOpaque(true);
    component.addToDesktop(0);
    component.setVisible(true);
    // The bottom right corner lies one past the last pixel: a 1280 by 1024 display at the origin
    // gives (1280, 1024), so the pointer goes to (1279, 1023).
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        juce::Desktop::setMousePosition(display->totalArea.getBottomRight() - juce::Point<int>(1, 1));
}

juce::File snapshotFolder()
{
    if (const char* env = std::getenv("TAPLO_SNAPSHOT_DIR"); env != nullptr && *env != 0)
        return juce::File(env);
    return juce::File(TAPLO_SOURCE_DIR).getChildFile("build/gui-snapshots");
}

void saveSnapshot(const juce::Image& image, const juce::String& name)
{
    const auto folder = snapshotFolder();
    folder.createDirectory();
    const auto file = folder.getChildFile(name + ".png");
    // A FileOutputStream appends to an existing file, so an old picture must go first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream(image, out);
}

juce::Image snapshot(juce::Component& component, const juce::String& name)
{
    // At scale 1 a pixel's coordinates in the image are the component's own.
    auto image = component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
    // A plain ARGB copy, so every reader sees the same pixel format.
    image = image.convertedToFormat(juce::Image::ARGB);
    saveSnapshot(image, name);
    return image;
}

bool sameColour(juce::Colour a, juce::Colour b, int tolerance)
{
    // The tolerance holds per channel, not for the sum: with 2, all four channels may be off by 2,
    // but one off by 3 fails.
    return std::abs((int) a.getRed() - (int) b.getRed()) <= tolerance
           && std::abs((int) a.getGreen() - (int) b.getGreen()) <= tolerance
           && std::abs((int) a.getBlue() - (int) b.getBlue()) <= tolerance
           && std::abs((int) a.getAlpha() - (int) b.getAlpha()) <= tolerance;
}

int differingPixels(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area, int tolerance)
{
    int n = 0;
    // Right and bottom are exclusive: an area at (10, 20), 3 wide and 2 high, compares x 10 to 12
    // and y 20 to 21, six pixels.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += sameColour(a.getPixelAt(x, y), b.getPixelAt(x, y), tolerance) ? 0 : 1;
    return n;
}

::testing::AssertionResult pixelIs(const juce::Image& image, int x, int y, juce::Colour expected, int tolerance)
{
    const auto actual = image.getPixelAt(x, y);
    if (sameColour(actual, expected, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                         << actual.toDisplayString(true).toStdString() << ", expected "
                                         << expected.toDisplayString(true).toStdString();
}

juce::Colour over(juce::Colour top, juce::Colour base)
{
    // The receiver is the lower colour: white at alpha 128 over opaque black gives a grey of about
    // 128.
    return base.overlaidWith(top);
}

TestLook::TestLook()
{
    const auto typeface = createEmbeddedTypeface();
    smallFont = makeFont(typeface, 9.0f);
    mediumSmallFont = makeFont(typeface, 14.0f);
    mediumFont = makeFont(typeface, 17.0f);
    bigFont = makeFont(typeface, 29.0f);
    lookAndFeel.setMediumFont(mediumFont);
    lookAndFeel.setSmallFont(smallFont);
    lookAndFeel.setMediumSmallFont(mediumSmallFont);
}

// The look and feel is built on the images and declared after them, so it is destroyed before
// them.
TestLook::~TestLook() = default;

ScopedDrawFlags::ScopedDrawFlags(bool shadows, bool thin) : oldShadows(draw_shadows), oldThin(thin_line_knobs)
{
    draw_shadows = shadows;
    thin_line_knobs = thin;
}

ScopedDrawFlags::~ScopedDrawFlags()
{
    draw_shadows = oldShadows;
    thin_line_knobs = oldThin;
}

//==============================================================================
std::vector<MenuEntry> describeMenu(const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> entries;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        MenuEntry entry;
        entry.id = item.itemID;
        entry.text = item.text;
        entry.ticked = item.isTicked;
        entry.enabled = item.isEnabled;
        entry.separator = item.isSeparator;
        entry.hasSubMenu = item.subMenu != nullptr;
        // hasSubMenu tells an empty submenu from none, since both leave the subMenu list empty.
        if (item.subMenu != nullptr)
            entry.subMenu = describeMenu(*item.subMenu);
        entries.push_back(std::move(entry));
    }
    return entries;
}

const MenuEntry* findEntry(const std::vector<MenuEntry>& entries, const juce::String& text)
{
    // An entry is tested before its submenu, and that before the next sibling. The result points
    // into the given list, so a temporary list must not be passed if the pointer is kept.
    for (const auto& entry : entries)
    {
        if (entry.text == text)
            return &entry;
        if (const auto* inner = findEntry(entry.subMenu, text))
            return inner;
    }
    return nullptr;
}

MenuRecorder::MenuRecorder()
{
    previous = MenuPresenter::setPresenter(this);
}

MenuRecorder::~MenuRecorder()
{
    MenuPresenter::setPresenter(previous);
}

void MenuRecorder::present(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                           ResultCallback callback)
{
    shown.push_back({ menu, options, std::move(callback), false });
}

void MenuRecorder::answer(int index, int result)
{
    // An index out of range throws; a negative one becomes a huge size_t and throws too.
    auto& menu = shown.at((size_t) index);
    if (menu.answered)
        return;
    menu.answered = true;
    // A copy: the callback may show another menu, which may move this one.
    auto callback = menu.callback;
    if (callback != nullptr)
        callback(result);
}

FileDialogRecorder::FileDialogRecorder()
{
    previous = FileDialogPresenter::setPresenter(this);
}

FileDialogRecorder::~FileDialogRecorder()
{
    // The count is read anew each turn, so a dialog opened by a cancelled one's callback is
    // cancelled as well, while this recorder is still in place.
    for (int i = 0; i < count(); ++i)
        if (!*at(i).closed)
            cancel(i);
    FileDialogPresenter::setPresenter(previous);
}

void FileDialogRecorder::present(const FileDialogRequest& request, ResultCallback callback)
{
    shown.push_back({ request, std::move(callback), false });
}

std::shared_ptr<void> FileDialogRecorder::presentOwned(const FileDialogRequest& request, ResultCallback callback)
{
    present(request, std::move(callback));
    shown.back().owned = true;
    auto closed = shown.back().closed;
    // The integer is only a token; what matters is the deleter, run when the last copy of the
    // handle goes. It holds the flag by shared pointer, so it works even after the list has moved
    // or the recorder is gone.
    return std::shared_ptr<void>(new int(0), [closed](int* token) {
        *closed = true;
        delete token;
    });
}

void FileDialogRecorder::choose(int index, const juce::File& file)
{
    auto& dialog = shown.at((size_t) index);
    if (dialog.answered)
        return;
    dialog.answered = true;
    // A copy: the callback may show another dialog, which may move this one.
    auto callback = dialog.callback;
    if (callback != nullptr)
        callback(file);
}

void FileDialogRecorder::cancel(int index)
{
    // An empty file stands for a cancel, and going through choose applies the same answer-once
    // rule.
    choose(index, juce::File());
}

AlertRecorder::AlertRecorder()
{
    previous = AlertPresenter::setPresenter(this);
}

AlertRecorder::~AlertRecorder()
{
    // Alerts still open are dropped here without their callbacks being called, unlike unanswered
    // file dialogs.
    AlertPresenter::setPresenter(previous);
}

std::shared_ptr<void> AlertRecorder::presentOwned(const AlertRequest& request, juce::Component* associated,
                                                  std::function<void()> onClosed)
{
    shown.push_back({ request, juce::Component::SafePointer<juce::Component>(associated), std::move(onClosed) });
    auto closed = shown.back().closed;
    return std::shared_ptr<void>(new int(0), [closed](int* token) {
        *closed = true;
        delete token;
    });
}

void AlertRecorder::close(int index)
{
    auto& alert = shown.at((size_t) index);
    // An alert whose owner dropped the handle counts as closed, so its callback is not called.
    if (!alert.isOpen())
        return;
    alert.answered = true;
    // Copied because the callback may show another alert, which may move this one.
    auto callback = alert.onClosed;
    if (callback != nullptr)
        callback();
}
} // namespace taplo_test
