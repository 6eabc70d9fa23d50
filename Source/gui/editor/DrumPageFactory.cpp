/*
 * Chooses the page class for a drum type and builds it from the editor's fonts, images, event bus
 * and parameters. The pages are ready once constructed, except the hi-hat and cymbal pages, which
 * also need init() before they are handed out. A type that matches no case falls through to the
 * log line and a null pointer, so the caller has to check the result.
 */
#include "gui/editor/DrumPageFactory.h"

#include "core/debug.h"
#include "gui/EditorOwner.h"
#include "gui/editor/PluginEditor.h"
#include "gui/pages/CymbalPage.h"
#include "gui/pages/HiHatPage.h"
#include "gui/pages/MainGuiPage.h"
#include "gui/pages/SamplePlayerPage.h"
#include "gui/pages/SnarePage.h"
#include "gui/pages/TomPage.h"
#include "gui/pages/ZintuPage.h"

std::shared_ptr<SectionPage> makeDrumPage(OzmiTaploAudioProcessorEditor& editor, DRUM_TYPE type, int slot)
{
    auto& processor = editor.getOwner();
    auto* params = processor.getParams();
    auto bus = processor.getEventAggregator();
    switch (type)
    {
    case DRUM_TYPE_KICK:
        // The kick page is the one that also takes the editor's settings, placed before the slot;
        // the other constructors share one argument list.
        return std::make_shared<MainGuiPage>(&processor, editor.getSmallFont(), editor.getBigFont(), bus, &editor,
                                             "MainGuiPage", editor.getImages(), params, editor.getSettings(), slot);
    case DRUM_TYPE_TOM:
        return std::make_shared<TomPage>(&processor, editor.getSmallFont(), editor.getBigFont(), bus, &editor,
                                         "TomPage", editor.getImages(), params, slot);
    case DRUM_TYPE_HIHAT:
    {
        // Built in two steps: init() places everything.
        auto page = std::make_shared<HiHatPage>(&processor, editor.getSmallFont(), editor.getBigFont(), bus, &editor,
                                                "HiHatPage", editor.getImages(), params, slot);
        page->init();
        return page;
    }
    case DRUM_TYPE_CYMBAL:
    {
        auto page = std::make_shared<CymbalPage>(&processor, editor.getSmallFont(), editor.getBigFont(), bus, &editor,
                                                 "HiHatPage", editor.getImages(), params, slot);
        // Called after make_shared has returned, when the page is complete: virtual calls made
        // from init() then reach CymbalPage's own overrides, which calls from a base class
        // constructor would not.
        page->init();
        return page;
    }
    case DRUM_TYPE_SNARE:
        return std::make_shared<SnarePage>(&processor, editor.getSmallFont(), editor.getBigFont(), bus, &editor,
                                           "SnarePage", editor.getImages(), params, slot);
    case DRUM_TYPE_SAMPLE:
        return std::make_shared<SamplePlayerPage>(&processor, editor.getSmallFont(), editor.getBigFont(), bus, &editor,
                                                  "SamplePlayerPage", editor.getImages(), params, slot);
    case DRUM_TYPE_ZINTU:
        return std::make_shared<ZintuPage>(&processor, editor.getSmallFont(), editor.getBigFont(), bus, &editor,
                                           "ZintuPage", editor.getImages(), params, slot);
    default:
        break;
    }
    // Reached through the default case, so an integer cast to DRUM_TYPE that names no enumerator
    // is logged with its number too.
    DBG2("WARNING: no page class for drum type %i", (int) type);
    return nullptr;
}
