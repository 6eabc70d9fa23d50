/*
 * Shows the mixer: drum rows, five effect boxes, the wires between them, level meters and note
 * names. Events may come from other threads, so receiveEvent() mostly sets flags and note
 * strengths and wakes the repaint timer; the timer callback and paint() then act on the flags. The
 * wires and box frames are cached in an image that is redrawn when marked dirty, while meters and
 * note names are drawn over the rows in every frame. Their fading advances as they are drawn, and
 * wantsFrame() asks for frames until they have come to rest.
 */
#include "gui/editor/MixerPage.h"

#include "core/debug.h"
#include "engine/PevraSynthesizer.h"
#include "gui/AlvendiLookAndFeel.h"
#include "gui/ColorSet.h"
#include "gui/CommonImages.h"
#include "gui/EditorOwner.h"

#include <cmath>
#include <cstring>

namespace
{
// Layout of the effect boxes, written from the page width by every constructor.
float groupWidth = 240.0f;
float groupWidth2 = 210.0f;
BoxPos groupBox1(20, 435, true, 0, 0);
float box2x = 30.0f;
float main_box_w = 325.0f;
float main_box_margin = 107.5f;

// Asks for the message manager without creating one, so a call from another thread has no side
// effect; when there is none the answer is false.
bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

// Indexed by slot: row i gets name i and is built as section i, so the order here has to follow
// the slot numbers.
const char* const rowNames[MixerPage::numRows] = { "kick 1", "kick 2", "kick 3", "hihat 1", "hihat 2",
                                                   "tom 1",  "tom 2",  "tom 3",  "snare",   "crash" };
} // namespace

MixerPage::MixerPage(EditorOwner* owner_, std::shared_ptr<juce::Font> smallFont_,
                     std::shared_ptr<juce::Font> bigFont_, std::shared_ptr<EventAggregator> aggregator,
                     juce::AudioProcessorEditor* editor_, juce::String name, const Images& images_, ParamValue* params_,
                     int width)
    : GuiPage(owner_, smallFont_, bigFont_, aggregator, editor_, name, images_, params_),
      group1Box(owner_, smallFont_, bigFont_, aggregator, editor_, name, images_, params_, 20),
      group2Box(owner_, smallFont_, bigFont_, aggregator, editor_, name, images_, params_, 21),
      reverbBox(owner_, smallFont_, bigFont_, aggregator, editor_, name, images_, params_, 15),
      echoBox(owner_, smallFont_, bigFont_, aggregator, editor_, name, images_, params_, 16),
      mainBox(owner_, smallFont_, bigFont_, aggregator, editor_, name, images_, params_, 22),
      backgroundImage(juce::Image::ARGB, 600, 600, true), pageWidth(width),
      sequencerModeButton("sequencer mode", smallFont_, aggregator, this, true, true, true),
      sequencerPageButton("sequencer page", smallFont_, aggregator, this, false, true, true)
{
    // Zero keeps the names invisible in their first frame; drawNote() then lifts them to the
    // resting strength of 0.3.
    for (auto& a : noteAlpha)
        a = 0.0f;
    setBufferedToImage(false);
    // An opaque component has to cover its whole area in paint(). The 600 x 600 background image
    // does that for a page up to that size.
    setOpaque(true);

    const int W = pageWidth;
    // For a width of 540 this gives group boxes 240 wide at x = 15, reverb and echo boxes 210 wide
    // at x = 30, and a main box 325 wide with 107.5 on either side.
    groupWidth = (float) (W / 2 - 30);
    groupWidth2 = (float) (W / 2 - 60);
    groupBox1.x = (int) (((float) (W / 2) - groupWidth) / 2.0f);
    box2x = ((float) (W / 2) - groupWidth2) / 2.0f;
    main_box_w = (float) W * 0.5f + 5.0f + 50.0f;
    main_box_margin = ((float) W - main_box_w) / 2.0f;

    // Needs the layout values computed just above, as it places the boxes from them.
    placeKnobs();

    if (aggregator != nullptr)
        for (auto type : { EVENT_PARAM_UPDATE, EVENT_NEED_REDRAW, EVENT_PRESET_LOADED, EVENT_MULTICHOICE_UPDATE,
                           EVENT_NOTE_PLAYED, EVENT_PLAY_DRUM })
            aggregator->registerForEvent(type, this);

    repaintTimer.addComponent(this);
    repaintTimer.startTimerHz(10);

    sequencerModeButton.setBounds(510, 40, 25, 150);
    sequencerModeButton.setToggleState(owner != nullptr && owner->getSequencerStore().sequencerMode.load());
    addAndMakeVisible(sequencerModeButton);
    sequencerPageButton.setBounds(510, 200, 25, 150);
    addAndMakeVisible(sequencerPageButton);

    // The page is registered for events before its buttons are set up; until this flag is set
    // receiveEvent() drops whatever arrives.
    constructed = true;
    joinEventBus();
}

MixerPage::~MixerPage()
{
    // Teardown is announced first, then both timers stop, and after that the rows are taken apart,
    // so no tick of these timers meets a half-dismantled list.
    prepareTeardown();
    stopTimer();
    repaintTimer.stopAndClear();
    for (auto& row : mixerSections)
    {
        // Undoes the links that placeKnobs() made between the rows. The local copy keeps the row
        // alive through both calls.
        auto keep = row;
        keep->clearOtherSections();
        removeChildComponent(keep.get());
    }
}

// Meant to run once per page: the rows are appended, so a second call would add another set while
// the loops below still address the first.
void MixerPage::placeKnobs()
{
    const int W = pageWidth;
    for (int i = 0; i < numRows; ++i)
        mixerSections.push_back(std::make_shared<MixerSection>(owner, smallFont, bigFont, getEventAggregator(),
                                                               editor, rowNames[i], images, params, i));
    for (int i = 0; i < numRows; ++i)
    {
        // Rows are 42 high and start at y = 10, so the row with i = 9 covers 388 to 430 and ends
        // just above the group boxes at 435.
        mixerSections[(size_t) i]->setBounds(75, 42 * i + 10, W - 150, 42);
        addAndMakeVisible(*mixerSections[(size_t) i]);
    }
    // A separate pass, because every row has to exist before it can be linked to all the others.
    for (int i = 0; i < numRows; ++i)
        for (int j = 0; j < numRows; ++j)
            if (i != j)
                mixerSections[(size_t) i]->addOtherSection(mixerSections[(size_t) j]);

    const int gx = groupBox1.x, gy = groupBox1.y;
    group1Box.setBounds(gx, gy, (int) groupWidth, 50);
    group2Box.setBounds(W / 2 + gx, gy, (int) groupWidth, 50);
    reverbBox.setBounds((int) box2x, gy + 55, (int) groupWidth2, 50);
    echoBox.setBounds(W / 2 + (int) box2x, gy + 55, (int) groupWidth2, 50);
    mainBox.setBounds((int) main_box_margin, gy + 110, (int) main_box_w, 50);
    for (auto* box : { &group1Box, &group2Box, &reverbBox, &echoBox, &mainBox })
        addAndMakeVisible(*box);
    safeRepaint();
}

// Returns true when no row was active on entry, and also when there are no rows to activate; false
// means a selection existed and was left alone.
bool MixerPage::selectFirstSectiontIfNoSelection()
{
    for (auto& row : mixerSections)
        if (row->getActive())
            return false;
    if (!mixerSections.empty())
        mixerSections[0]->setActive(true);
    return true;
}

void MixerPage::setActiveSection(int n)
{
    if (n < 0 || n >= (int) mixerSections.size())
    {
        DBG2("WARNING: bad mixersection %i", n);
        return;
    }
    if (!mixerSections[(size_t) n]->getActive())
        mixerSections[(size_t) n]->setActive(true);
}

int MixerPage::getActiveSection()
{
    for (int i = 0; i < (int) mixerSections.size(); ++i)
        if (mixerSections[(size_t) i]->getActive())
            return i;
    DBG2("WARNING: could not find any active section");
    // Callers get 0 both for an active first row and for no selection; the log line is what tells
    // them apart.
    return 0;
}

void MixerPage::enableSections(bool enable)
{
    for (auto& row : mixerSections)
        row->enableSwitching(enable);
}

// Marks the note names and the background stale instead of rebuilding them here: the repaint runs
// refreshFromSetup() and redraws the wires, whose side depends on each drum's group.
void MixerPage::reReadAfterRestore()
{
    notesStale = true;
    for (auto& row : mixerSections)
        row->reReadFromModel();
    syncToggle();
    backgroundDirty = true;
    repaint();
}

void MixerPage::syncToggle()
{
    // Cleared before the mode is read, so a request that arrives from another thread during the
    // read sets it again and is handled next time.
    toggleStale = false;
    const bool mode = owner != nullptr && owner->getSequencerStore().sequencerMode.load();
    if (sequencerModeButton.getToggleState() != mode)
    {
        sequencerModeButton.setToggleState(mode);
        sequencerModeButton.repaint();
    }
}

void MixerPage::OzmiTextButtonCallback(OzmiTextButton* button)
{
    if (button == &sequencerModeButton)
    {
        if (owner != nullptr)
            owner->getSequencerStore().sequencerMode = sequencerModeButton.getToggleState();
    }
    else if (button == &sequencerPageButton)
    {
        if (auto bus = getEventAggregator())
            bus->sendEvent(EVENT_SHOW_SEQUENCER, 1, false);
    }
}

void MixerPage::receiveEvent(EventType type, int value)
{
    if (!constructed || isDestructing())
        return;
    // Any event earns three frames, which wantsFrame() pays out one per call, so a change that
    // moves no meter and flashes no note still gets drawn.
    framesOwed = 3;
    repaintTimer.wake();
    if (type == EVENT_NEED_REDRAW)
    {
        backgroundDirty = true;
        notesStale = true;
        // The toggle is set on the message thread (here, or at the next paint or tick).
        if (onMessageThread())
            syncToggle();
        else
            toggleStale = true;
    }
    else if (type == EVENT_NOTE_PLAYED || type == EVENT_PLAY_DRUM)
    {
        if (value > 24 || value < 0)
            DBG2("WARNING: bad optionalvalue %i", value);
        else if (type == EVENT_NOTE_PLAYED)
        {
            // EVENT_NOTE_PLAYED carries a note that the drum setup maps to a slot, whereas
            // EVENT_PLAY_DRUM carries the slot itself. Without an owner the note counts as
            // unmapped.
            const int slot = owner != nullptr ? owner->getDrumSetup().noteToSection(value) : -1;
            if (slot == -1)
            {
                DBG2("WARNING: bad section %i", slot);
                // An unmapped note ends here and does not reach commonEvent(); a value outside 0
                // to 24 is logged and does.
                return;
            }
            if (slot >= 0 && slot < numEntries)
                noteAlpha[slot] = 1.0f;
        }
        else if (value < numEntries)
            noteAlpha[value] = 1.0f; // 12 to 24 name no slot: nothing flashes
    }
    commonEvent(type, value);
}

void MixerPage::onNeedRedraw()
{
    syncToggle();
}

// Shared by the timer and paint(). Row names are brought up to date first, since they need neither
// the lock nor an owner.
void MixerPage::refreshFromSetup()
{
    for (auto& row : mixerSections)
        if (row->isNameStale())
            row->reReadName();
    if (!notesStale.load() || owner == nullptr)
        return;
    auto& stateLock = owner->getStateCallLock();
    // The message thread does not wait for the state lock: if it is taken, notesStale stays set
    // and the next tick or paint tries again.
    if (!stateLock.tryEnter())
        return;
    // Cleared before the texts are read, so a change reported meanwhile leads to another pass. The
    // lock is released by hand below, so nothing in between may return early.
    notesStale = false;
    for (int i = 0; i < (int) mixerSections.size(); ++i)
        noteTexts[i] = noteTextFor(i);
    stateLock.exit();
}

void MixerPage::timerCallback()
{
    refreshFromSetup();
    if (toggleStale.load())
        syncToggle();
    safeRepaintIfNeedRepaint();
    triggerTimeouts();
}

void MixerPage::mouseDown(const juce::MouseEvent& e)
{
    DBG2("mixer mouseDown %i %i", e.x, e.y);
    // The menu opens on a popup click, on a click with a modifier key, and on a plain click in the
    // 30 x 30 corner at the top right, where drawBackground() draws three dots.
    if (e.mods.isPopupMenu() || e.mods.isAnyModifierKeyDown())
        rightClickPopupMenu();
    else if (e.x > getWidth() - 30 && e.y < 30)
        rightClickPopupMenu();
}

void MixerPage::doDebugThing()
{
    const bool now = !g_debugThing.load();
    g_debugThing = now;
    if (auto bus = getEventAggregator())
        bus->sendEvent(EVENT_SHOW_SEQUENCER, now ? 1 : 0, false);
}

juce::String MixerPage::noteNameFor(int noteIndex)
{
    static const char* const notes[24] = { "C",  "C#",  "D",  "D#",  "E",  "F",  "F#",  "G",
                                           "G#", "A",   "A#", "B",   "C2", "C#2", "D2", "D#2",
                                           "E2", "F2",  "F#2", "G2", "G#2", "A2", "A#2", "B2" };
    // Index 13 gives "C#2"; an index outside the table gives an empty text instead of reading past
    // it.
    return noteIndex >= 0 && noteIndex < 24 ? notes[noteIndex] : "";
}

juce::String MixerPage::noteTextFor(int slot) const
{
    if (owner == nullptr)
        return {};
    const int start = owner->getDrumSetup().startNoteFor(slot);
    juce::String text = noteNameFor(start);
    // A slot with two notes shows both: a start note of 9 reads "A, A#".
    if (owner->getDrumSetup().doubleNoteFor(slot))
        text << ", " << noteNameFor(start + 1);
    return text;
}

void MixerPage::drawBaseLayer()
{
    const int w = getWidth();
    const int h = getHeight();
    const auto* colors = getColors();
    const bool shadows = draw_shadows.load();

    // The base (colour, texture, shades) depends only on the colour, the shadow
    // switch and the size: it is drawn again only when one of them changed.
    const BaseKey key{ colors->colorParts[3].getARGB(), shadows, w, h };
    if (baseImage.isValid() && key == baseKey)
        return;
    baseKey = key;
    // Takes the size and format of backgroundImage, not of the page, because paint() copies the
    // pixels line by line between the two.
    baseImage = juce::Image(juce::Image::ARGB, backgroundImage.getWidth(), backgroundImage.getHeight(), true);
    juce::Graphics b(baseImage);
    b.fillAll(colors->colorParts[3]);
    if (shadows && images.metalImage2.isValid())
    {
        b.setTiledImageFill(images.metalImage2, 0, 0, 0.15f);
        b.fillAll();
    }
    // A shade along the left edge that fades from alpha 48 at x = 0 to nothing at x = 15; the rest
    // of the 30 pixel strip stays unchanged.
    b.setGradientFill(juce::ColourGradient(juce::Colour(0, 0, 0).withAlpha((juce::uint8) 48), 0.0f, 0.0f,
                                           juce::Colour(0, 0, 0).withAlpha((juce::uint8) 0), 15.0f, 0.0f, false));
    b.fillRect(0, 0, 30, h);
    // The last argument makes this gradient radial: a faint highlight centred a third of the way
    // in and down, turning to a faint shadow at a distance of w / 3.
    b.setGradientFill(juce::ColourGradient(juce::Colour(255, 255, 255).withAlpha((juce::uint8) 32), (float) (w / 3),
                                           (float) (h / 3), juce::Colour(0, 0, 0).withAlpha((juce::uint8) 16),
                                           (float) (2 * w / 3), (float) (h / 3), true));
    b.fillAll();
}

void MixerPage::drawBackground(juce::Graphics& g)
{
    const int W = pageWidth;
    const int w = getWidth();
    const int h = getHeight();
    const auto* colors = getColors();
    const bool shadows = draw_shadows.load();

    auto strokeWire = [&](const juce::Path& path, juce::uint8 shadowAlpha) {
        if (shadows)
        {
            // Works on a copy, since the unshifted path is still needed for the wire drawn on top
            // of its shadow.
            auto shifted = path;
            shifted.applyTransform(juce::AffineTransform::translation(2.5f, 2.5f));
            g.setColour(juce::Colour(0, 0, 0).withAlpha(shadowAlpha));
            g.strokePath(shifted, juce::PathStrokeType(5.0f));
            g.strokePath(shifted, juce::PathStrokeType(1.0f));
        }
        g.setColour(colors->colorParts[0]);
        g.strokePath(path, juce::PathStrokeType(2.0f));
    };

    auto buffers = owner != nullptr ? owner->getInstrumentBuffers() : nullptr;
    for (int i = 0; i < numRows; ++i)
    {
        const float y0 = (float) (42 * i + 30);
        // Every group but 0 goes to bus B in the audio.
        const bool busB = buffers != nullptr && (*buffers)[(size_t) i].getGroup() != 0;
        // At a width of 540 a bus A wire starts at x = 120 and runs down at 30, and a bus B wire
        // starts at 420 and runs down at 495. Those columns lie outside the rows, which cover 75
        // to 465, and lead into the left and right group box.
        const float x0 = busB ? (float) (W - 120) : 120.0f;
        const float x1 = busB ? (float) (W - 45) : 30.0f;
        juce::Path p;
        p.startNewSubPath(x0, y0);
        // Both control points sit on the corner, which rounds the turn from horizontal to
        // vertical.
        p.cubicTo(x1, y0, x1, y0, x1, y0 + 35.0f);
        p.lineTo(x1, 475.0f);
        strokeWire(p, 20);
    }
    for (int j = 0; j < 2; ++j)
        for (int a : { -100, 100 })
        {
            // Integer division puts the wires of the group boxes 3 pixels either side of the
            // centre and those of reverb and echo 6, so the four run side by side down to the main
            // box.
            const int b = j == 0 ? a / 32 : a / 16;
            const float y0 = (float) groupBox1.y + 22.5f + 55.0f * (float) j;
            juce::Path p;
            p.startNewSubPath((float) (W / 2 + a), y0);
            p.cubicTo((float) (W / 2 + b), y0, (float) (W / 2 + b), y0, (float) (W / 2 + b), (float) (h - 50));
            strokeWire(p, 16);
        }

    const float gy = (float) groupBox1.y;
    // Drawn after the wires, so the boxes lie over the wire ends.
    drawPrettyBox2(g, (float) groupBox1.x, gy, groupWidth, 45.0f, 3.0f, "grp 1");
    drawPrettyBox2(g, (float) (W / 2 + groupBox1.x), gy, groupWidth, 45.0f, 3.0f, "grp 2");
    drawPrettyBox2(g, box2x, gy + 55.0f, groupWidth2, 45.0f, 3.0f, "reverb");
    drawPrettyBox2(g, (float) (W / 2) + box2x, gy + 55.0f, groupWidth2, 45.0f, 3.0f, "echo");
    drawPrettyBox2(g, main_box_margin, gy + 110.0f, main_box_w, 45.0f, 3.0f, "main");

    g.setColour(juce::Colour(255, 255, 255).withAlpha((juce::uint8) 20));
    g.fillRoundedRectangle((float) (w - 30), 0.0f, 30.0f, 30.0f, 2.0f);
    g.setColour(juce::Colour(0, 0, 0).withAlpha((juce::uint8) 128));
    for (int k = 0; k < 3; ++k)
        g.fillEllipse((float) w - 24.5f + 8.0f * (float) k, 12.5f, 5.0f, 5.0f);
}

void MixerPage::paint(juce::Graphics& g)
{
    refreshFromSetup();
    if (toggleStale.load())
        syncToggle();
    // The flag is taken and cleared in one step before drawing, so a request made while the
    // background is being drawn causes another redraw.
    if (backgroundDirty.exchange(false))
    {
        // The base layer drawn onto a cleared image would give its own pixels: they
        // are copied instead, then the wires and the boxes are drawn over them.
        drawBaseLayer();
        {
            // The enclosing braces end both pixel accesses before a Graphics is opened on
            // backgroundImage below.
            const juce::Image::BitmapData from(baseImage, juce::Image::BitmapData::readOnly);
            const juce::Image::BitmapData to(backgroundImage, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < to.height; ++y)
                std::memcpy(to.getLinePointer(y), from.getLinePointer(y), (size_t) (to.width * to.pixelStride));
        }
        juce::Graphics bg(backgroundImage);
        drawBackground(bg);
    }
    g.drawImageAt(backgroundImage, 0, 0);
}

void MixerPage::paintOverChildren(juce::Graphics& g)
{
    const int W = pageWidth;
    for (int i = 0; i < (int) mixerSections.size(); ++i)
    {
        const int x = 75;
        // The meter stands 12 pixels in from the row's right edge; its 28 pixels leave 7 free
        // above and below within the row's 42.
        drawVuMeter(g, x + (W - 150) - 12, 42 * i + 17, 28, i);
        drawNote(g, x + 65, 42 * i + 38, i);
    }
}

// The level a meter should show: the root of the buffer's peak times the mean of its two gains. A
// peak of 0.25 with gains 1 and 0.5 gives 0.5 * 0.75 = 0.375. Drawing passes markRead = true,
// while wantsFrame() passes false, so that asking leaves levelRead as it was.
float MixerPage::meterInput(int slot, bool markRead)
{
    float v = 0.0f;
    auto buffers = owner != nullptr ? owner->getInstrumentBuffers() : nullptr;
    if (buffers != nullptr)
    {
        auto& buffer = (*buffers)[(size_t) slot];
        v = std::sqrt(std::max(0.0f, buffer.maxLevel.load())) * (buffer.gains[0].load() + buffer.gains[1].load())
            / 2.0f;
        if (markRead)
            buffer.levelRead = true;
        // Tested after levelRead is set, so a level is marked as read even when the slot counts as
        // silent.
        if (!buffer.usedThisBlock.load())
            v = 0.0f;
    }
    return v;
}

bool MixerPage::wantsFrame()
{
    if (framesOwed.load() > 0)
    {
        --framesOwed;
        return true;
    }
    // A meter bar or peak below a hundredth of a pixel, a note name at its resting
    // strength: the frame would be the one on screen.
    constexpr float meterHeight = 28.0f, invisible = 0.01f / meterHeight;
    // drawNote() stops at exactly 0.3, so a resting name asks for no frame. The input is checked
    // as well as the drawn bar, or a sound starting from silence would not wake the meter.
    for (int i = 0; i < (int) mixerSections.size(); ++i)
        if (noteAlpha[i].load() > 0.3f || vuLevel[i] > invisible || vuPeak[i] > invisible
            || meterInput(i, false) > invisible)
            return true;
    return false;
}

void MixerPage::drawVuMeter(juce::Graphics& g, int x, int y, int height, int slot)
{
    float& L = vuLevel[slot];
    float& P = vuPeak[slot];
    int& K = vuPeakHold[slot];
    // The bar falls by a fifth per drawn frame, before the new input is compared, so a louder
    // level shows at once and in full.
    L *= 0.8f;
    // A new peak sets the count to 10 and stands still for nine frames; from the tenth it closes
    // 15 percent of its distance to the bar in each frame.
    if (--K <= 0)
        P = P - (P - L) * 0.15f;

    float v = meterInput(slot, true);
    if (v > 1.0f)
        v = 1.0f;
    if (v > L)
        L = v;
    if (v > P)
    {
        P = v;
        K = 10;
    }
    const auto* colors = getColors();
    g.setColour(colors->colorParts[2]);
    g.fillRect((float) x, (float) y + (float) height - (float) height * L, 3.0f, (float) height * L);
    const float p = (float) height * P;
    if (p > 0.01f)
    {
        g.setColour(colors->colorParts[0]);
        // The mark is at most 1.5 pixels thick and thinner for a peak lower than that, so it does
        // not reach below the foot of the meter.
        g.fillRect((float) x, (float) y + (float) height - p, 3.0f, std::min(p, 1.5f));
    }
}

void MixerPage::drawNote(juce::Graphics& g, int x, int y, int slot)
{
    const float alpha = noteAlpha[slot].load();
    g.setColour(getColors()->colorParts[0].withAlpha(alpha));
    g.drawSingleLineText(noteTexts[slot], x, y, juce::Justification::left);
    // A struck note fades from 1 through 0.8, 0.64, 0.51, 0.41 and 0.33, and settles at 0.3 after
    // the sixth frame.
    float next = alpha * 0.8f;
    if (next < 0.3f)
        next = 0.3f;
    noteAlpha[slot] = next;
}
