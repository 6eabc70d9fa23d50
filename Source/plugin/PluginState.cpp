// The plug-in state: the whole kit as one XML document (parameter bank, drum
// types of slots 0 to 9 and their sounds, groups, sequencer mode, shuffle and
// patterns), written for the host and read back into a running instance.

#include "plugin/PluginProcessor.h"

#include "core/debug.h"
#include "core/globalStuff.h"
#include "voices/SamplePlayerVoice.h"
#include "voices/ZintuVoice.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <locale>
#include <sstream>
#include <vector>

#if !JUCE_WINDOWS
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
juce::String slotName(const char* prefix, int i, const char* suffix = "")
{
    return juce::String(prefix) + juce::String(i) + suffix;
}

// The attribute of a hi-hat, snare or cymbal slot's sound name, and of its file.
const char* textureKind(DRUM_TYPE type)
{
    switch (type)
    {
    case DRUM_TYPE_HIHAT: return "hihat_";
    case DRUM_TYPE_SNARE: return "snare_";
    case DRUM_TYPE_CYMBAL: return "cymbal_";
    default: return nullptr;
    }
}

juce::String textureNameAttribute(DRUM_TYPE type, int i)
{
    return juce::String("param_thump_name_") + textureKind(type) + juce::String(i);
}

juce::String texturePathAttribute(DRUM_TYPE type, int i)
{
    return juce::String("param_thump_path_") + textureKind(type) + juce::String(i);
}

// A double attribute's text, read back to the very double that was written (the
// framework's own reader is not exact to the last digit). Text that is no plain
// number (nan, inf, an overflow) is read as the framework reads it.
double parseDouble(const juce::String& text)
{
    // The writer's form (plain decimal, C locale) read without a stream.
    const char* begin = text.toRawUTF8();
    const char* end = begin + text.getNumBytesAsUTF8();
    double fast = 0.0;
    const auto [next, error] = std::from_chars(begin, end, fast);
    if (error == std::errc() && next == end && std::isfinite(fast))
        return fast;
    std::istringstream in(text.trim().toStdString());
    in.imbue(std::locale::classic());
    double value = 0.0;
    if (in >> value)
        return value;
    return text.getDoubleValue();
}

double readDouble(const juce::XmlElement& e, const juce::String& name, double defaultValue)
{
    if (!e.hasAttribute(name))
        return defaultValue;
    return parseDouble(e.getStringAttribute(name));
}

// The texts of the attributes "param_0" to "param_2047" of an element, found in
// one walk (a lookup by name walks the element's list of attributes each time,
// which for the whole bank takes millions of steps). The walk takes each first
// attribute off a copy of the element, so the first of two equal names wins, as
// in a lookup by name.
std::vector<std::pair<bool, juce::String>> parameterTexts(const juce::XmlElement& root)
{
    std::vector<std::pair<bool, juce::String>> texts(static_cast<size_t>(TAPLO_NUM_PARAMS));
    juce::XmlElement copy(root);
    for (;;)
    {
        const juce::String name = copy.getAttributeName(0);
        if (name.isEmpty())
            break;
        if (name.startsWith("param_"))
        {
            const auto digits = name.substring(6);
            if (digits.isNotEmpty() && digits.length() <= 4 && digits.containsOnly("0123456789"))
            {
                const int k = digits.getIntValue();
                // "param_07" is not the name of parameter 7.
                if (k < TAPLO_NUM_PARAMS && digits == juce::String(k) && !texts[static_cast<size_t>(k)].first)
                    texts[static_cast<size_t>(k)] = {true, copy.getAttributeValue(0)};
            }
        }
        copy.removeAttribute(name);
    }
    return texts;
}

// The number after a tag's last '_': -1 unless it is one to nine decimal digits.
int tagNumber(const juce::String& tag)
{
    const auto digits = tag.fromLastOccurrenceOf("_", false, false);
    if (digits.isEmpty() || digits.length() > 9 || !digits.containsOnly("0123456789"))
        return -1;
    return digits.getIntValue();
}

// The built-in sample of exactly this name: the full catalogue names, or the
// short names the hi-hat, snare and cymbal choosers show.
bool findBuiltInSample(const std::string& name, ThumpData& found)
{
    if (name.empty())
        return false;
    for (auto list : {getAllThumps(), getHihatThumps(), getSnareThumps(), getCymbalThumps()})
    {
        if (list == nullptr)
            continue;
        for (const auto& td : *list)
        {
            if (td.name == name)
            {
                found = td;
                return true;
            }
        }
    }
    return false;
}

bool isBuiltInThumpName(const std::string& name)
{
    if (auto all = getAllThumps())
        for (const auto& td : *all)
            if (td.name == name)
                return true;
    return false;
}

bool fileExists(const std::string& path)
{
    return !path.empty() && juce::File::isAbsolutePath(path) && juce::File(path).existsAsFile();
}

bool fileOrFolderExists(const std::string& path)
{
    return !path.empty() && juce::File::isAbsolutePath(path) && juce::File(path).exists();
}

// True when an XML text stays within the given element nesting and number of
// names (elements and attributes). The framework's parser recurses once per
// level and keeps every distinct name in a sorted pool, so deep or name-rich
// blocks would exhaust the stack or take minutes. One pass over the bytes;
// declarations, comments and quoted attribute values are skipped.
bool withinParserLimits(const char* p, int maxDepth, int maxNames)
{
    int depth = 0;
    int names = 0;
    while (*p != 0)
    {
        if (*p++ != '<')
            continue;
        if (*p == '?' || *p == '!')
        {
            const char* end = *p == '?' ? "?>" : std::strncmp(p, "!--", 3) == 0 ? "-->"
                                             : std::strncmp(p, "![CDATA[", 8) == 0 ? "]]>"
                                                                                   : ">";
            const char* found = std::strstr(p, end);
            if (found == nullptr)
                return true;
            p = found + std::strlen(end);
            continue;
        }
        const bool closing = *p == '/';
        char quote = 0;
        char last = 0;
        for (; *p != 0; ++p)
        {
            if (quote != 0)
            {
                if (*p == quote)
                    quote = 0;
            }
            else if (*p == '"' || *p == '\'')
            {
                quote = *p;
            }
            else if (*p == '=')
            {
                ++names;
            }
            else if (*p == '>')
            {
                break;
            }
            last = *p;
        }
        if (closing)
            --depth;
        else if (last != '/' && ++depth > maxDepth)
            return false;
        if (!closing && ++names > maxNames)
            return false;
        if (*p != 0)
            ++p;
    }
    return true;
}

// True when the text declares a document type or an entity. The writer never
// writes either, and the framework's parser expands declared entities without
// limit: a self-referring one recurses until the stack overflows, others grow
// the text until memory runs out.
bool declaresDocumentType(const juce::String& text)
{
    return text.containsIgnoreCase("<!DOCTYPE") || text.containsIgnoreCase("<!ENTITY");
}
} // namespace

//==============================================================================
juce::String OzmiTaploAudioProcessor::doubleToStateText(double value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(20);
    out << value;
    return juce::String(out.str());
}

juce::String OzmiTaploAudioProcessor::stateXmlToText(const juce::XmlElement& root)
{
    juce::XmlElement::TextFormat format;
    format.dtd = {};
    format.addDefaultHeader = true;
    format.customEncoding = "UTF-8";
    format.lineWrapLength = 60;
    return root.toString(format);
}

juce::String OzmiTaploAudioProcessor::stateBlockToText(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return {};
    const auto* bytes = static_cast<const char*>(data);
    const size_t length = strnlen(bytes, static_cast<size_t>(sizeInBytes));
    if (juce::CharPointer_UTF8::isValidString(bytes, static_cast<int>(length)))
        return juce::String::fromUTF8(bytes, static_cast<int>(length));
    // Only a damaged block holds anything but ASCII: keep its ASCII, mark the rest.
    std::string ascii(bytes, length);
    for (auto& ch : ascii)
        if (static_cast<unsigned char>(ch) > 127)
            ch = '?';
    return juce::String(ascii.c_str());
}

bool OzmiTaploAudioProcessor::writePrivateTextFile(const juce::String& text, const std::string& path)
{
#if JUCE_WINDOWS
    const juce::File target(path);
    const juce::TemporaryFile temp(target);
    return temp.getFile().replaceWithText(text, false, false, nullptr) && temp.overwriteTargetFileWithTemporary();
#else
    std::vector<char> tempName(path.begin(), path.end());
    for (const char c : std::string(".XXXXXX"))
        tempName.push_back(c);
    tempName.push_back('\0');

    // mkstemp creates a new file (O_CREAT | O_EXCL, mode 0600): never an existing one, never through a link.
    const int fd = mkstemp(tempName.data());
    if (fd < 0)
        return false;

    bool ok = fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    const char* bytes = text.toRawUTF8();
    size_t left = text.getNumBytesAsUTF8();
    while (ok && left > 0)
    {
        const ssize_t written = ::write(fd, bytes, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            ok = false;
            break;
        }
        bytes += written;
        left -= static_cast<size_t>(written);
    }
    if (::close(fd) != 0)
        ok = false;
    // rename replaces whatever name path is (a planted link included) and never follows it.
    if (ok && std::rename(tempName.data(), path.c_str()) == 0)
        return true;
    ::unlink(tempName.data());
    return false;
#endif
}

//==============================================================================
std::unique_ptr<juce::XmlElement> OzmiTaploAudioProcessor::createStateXml()
{
    // Pages write a sample slot's spline block only while holding this lock.
    const juce::ScopedLock callLock(stateCallLock);
    auto root = std::make_unique<juce::XmlElement>("Taplo");
    root->setAttribute("data_version", 1);
    for (int k = 0; k < TAPLO_NUM_PARAMS; ++k)
        root->setAttribute("param_" + juce::String(k), doubleToStateText(params[k]));

    std::vector<std::unique_ptr<juce::XmlElement>> splineElements;
    for (int i = 0; i < DrumSetup::numNoteSlots; ++i)
    {
        const auto type = static_cast<DRUM_TYPE>(drumSetup.drumType[i].load());
        root->setAttribute(slotName("drum_slot_", i, "_type"), static_cast<int>(type));
        auto& slot = synth->getDrumSlot(i);

        if (type == DRUM_TYPE_KICK)
        {
            if (auto player = slot.getThumpPlayer())
            {
                const ThumpData thump = player->getLastLoadedThump();
                root->setAttribute(slotName("param_thump_name_", i), juce::String(thump.getName()));
                root->setAttribute(slotName("param_thump_path_", i), juce::String(thump.path));
                // One attribute for all kick slots: it keeps the first kick's place and the last kick's value.
                const bool both = !lastOpenedThumpFileOrDir.empty() && !thump.path.empty();
                root->setAttribute("lastOpenedThumpFileOrDir",
                                   both ? juce::String(lastOpenedThumpFileOrDir) : juce::String());
            }
        }
        else if (textureKind(type) != nullptr)
        {
            if (auto granular = slot.getGranularBuffer())
            {
                const ThumpData sound = granular->getLastLoadedThump();
                root->setAttribute(textureNameAttribute(type, i), juce::String(sound.getName()));
                // A user file is kept by its path as well, so it is reloaded from the file.
                if (!sound.path.empty())
                    root->setAttribute(texturePathAttribute(type, i), juce::String(sound.path));
            }
        }
        else if (type == DRUM_TYPE_SAMPLE)
        {
            auto voice = slot.getSamplerVoice();
            if (voice == nullptr)
                continue;
            ThumpData sample;
            voice->copyLastLoadedThumpTo(sample);
            DBG2("lastloaded %s", sample.str().c_str());
            if (sample.data != nullptr && sample.size != 0)
            {
                if (sample.size > 0)
                {
                    root->setAttribute(slotName("param_thump_data_sample_", i),
                                       juce::Base64::toBase64(sample.data, static_cast<size_t>(sample.size)));
                    DBG2("saving sample of size %i", sample.size);
                }
                else
                {
                    DBG2("WARNING: no data to save for sample");
                }
            }
            else if (!sample.path.empty())
            {
                const juce::File file(sample.path);
                if (juce::File::isAbsolutePath(sample.path) && file.existsAsFile())
                {
                    juce::MemoryBlock bytes;
                    if (file.loadFileAsData(bytes))
                    {
                        DBG2("saving sample of size %i", static_cast<int>(bytes.getSize()));
                        const auto encoded = juce::Base64::toBase64(bytes.getData(), bytes.getSize());
                        root->setAttribute(slotName("param_thump_data_sample_", i), encoded);
                        DBG2("%s", encoded.toRawUTF8());
                    }
                    else
                    {
                        DBG2("WARNING: failed to load file");
                    }
                }
                else
                {
                    DBG2("WARNING: no such file %s", sample.path.c_str());
                }
            }
            else
            {
                DBG2("WARNING: bad thump %s", sample.str().c_str());
            }

            if (!sample.path.empty())
                root->setAttribute(slotName("param_thump_path_sample_", i), juce::String(sample.path));

            if (voice->splineParams != nullptr)
            {
                auto element = std::make_unique<juce::XmlElement>(slotName("sampleSplineEnvelopeElement_", i));
                int added = 0;
                for (int k = 0; k < DrumSlot::splineBlockSize; ++k)
                {
                    const double value = voice->splineParams[k];
                    if (value == 0.0)
                        continue;
                    auto* entry = element->createNewChildElement(slotName("splineData_", k));
                    entry->setAttribute("value", doubleToStateText(value));
                    ++added;
                }
                DBG2("added %i values", added);
                if (added == 0)
                    DBG2("WARNING: no points added.");
                splineElements.push_back(std::move(element));
            }
            else
            {
                DBG2("WARNING: no splineParams");
            }
        }
    }

    if (auto buffers = getInstrumentBuffers())
        for (int k = 0; k < TAPLO_NUM_SLOTS; ++k)
            root->setAttribute(slotName("instrument_buffer_to_group_", k), (*buffers)[static_cast<size_t>(k)].getGroup());

    root->setAttribute("sequencerMode", sequencerMode.load() ? 1 : 0);
    root->setAttribute("sequencerShuffle", doubleToStateText(static_cast<double>(sequencerShuffle.load())));

    for (auto& element : splineElements)
        root->addChildElement(element.release());

    // One consistent copy of the store, taken while no editor or restore writes a whole pattern.
    std::vector<SequencerPoint> store;
    {
        const juce::ScopedLock sl(patternLock);
        store.assign(patternData, patternData + SEQUENCER_STORE_SIZE);
    }
    auto* sequencer = root->createNewChildElement("sequencerDataElement");
    for (int p = 0; p < SEQUENCER_STORE_SIZE; ++p)
    {
        if (!store[static_cast<size_t>(p)].trig)
            continue;
        sequencer->createNewChildElement(slotName("sequencerData_trig_", p))->addTextElement("y");
        if (store[static_cast<size_t>(p)].open)
            sequencer->createNewChildElement(slotName("sequencerData_open_", p))->addTextElement("y");
    }
    return root;
}

void OzmiTaploAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    DBGCLASS_SCOPE();
    juce::String text;
    {
        // Writes the editor left for this call run before the document is made.
        const StateCallWrites::Scope call(stateCallWrites);
        text = stateXmlToText(*createStateXml());
    }
    destData.setSize(0);
    destData.append(text.toRawUTF8(), text.getNumBytesAsUTF8());
    // A copy for the user to look at; failures are of no concern to the host.
    writePrivateTextFile(text, stateTextCopyPath);
}

//==============================================================================
void OzmiTaploAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    DBGCLASS_SCOPE();
    const juce::String text = stateBlockToText(data, sizeInBytes);
    std::unique_ptr<juce::XmlElement> xml;
    if (text.isNotEmpty() && !declaresDocumentType(text)
        && withinParserLimits(text.toRawUTF8(), maxStateNesting, maxStateNames))
        xml = juce::XmlDocument::parse(text);
    if (xml == nullptr)
    {
        DBG2("WARNING, bad data");
        return;
    }

    bool typesChanged = false;
    {
        const StateCallWrites::Scope call(stateCallWrites);
        typesChanged = restoreStateXml(*xml);
    }

    // Tell the host the restored values, and the names when they follow new drum types.
    for (auto* parameter : parameterObjects)
        parameter->sendValueChangedMessageToListeners(parameter->getValue());
    if (typesChanged)
        updateHostDisplay(ChangeDetails().withParameterInfoChanged(true));
}

bool OzmiTaploAudioProcessor::restoreStateXml(const juce::XmlElement& root)
{
    const juce::ScopedLock callLock(stateCallLock);
    ++restoreCount;
    // The editor builds no page while this is up (it would read a half-restored slot).
    struct Running
    {
        explicit Running(std::atomic<int>& c) : count(c) { ++count; }
        ~Running() { --count; }
        std::atomic<int>& count;
    } running(restoresRunning);

    const RestoredValues restored = readParameters(root);
    // Drum types first: a rebuild writes the type's defaults, which the parameters
    // then replace. Only a slot whose type changes is rebuilt, under its own lock:
    // the audio thread skips that slot meanwhile and the others keep playing.
    DRUM_TYPE types[DrumSetup::numNoteSlots];
    for (int i = 0; i < DrumSetup::numNoteSlots; ++i)
    {
        const int read = root.getIntAttribute(slotName("drum_slot_", i, "_type"), DRUM_TYPE_KICK);
        types[i] = static_cast<DRUM_TYPE>(drumSetup.drumType[i].load());
        if (read < DRUM_TYPE_KICK || read > DRUM_TYPE_DUMMY)
        {
            DBG2("WARNING: bad drum type %i for slot %i, keeps %s", read, i, drumTypeToName(types[i]).toRawUTF8());
        }
        else
        {
            types[i] = static_cast<DRUM_TYPE>(read);
            drumSetup.drumType[i] = types[i];
        }
        drumSetup.updateStartNoteMap();
    }
    bool typesChanged = false;
    for (int i = 0; i < DrumSetup::numNoteSlots; ++i)
    {
        auto& slot = synth->getDrumSlot(i);
        // A slot that already holds the type keeps its voices, its sound and its notes.
        if (slot.getDrumType() == types[i])
            continue;
        typesChanged = true;
        // The slot goes from its old voices to the new ones with the restored
        // values, under its lock: it never sounds with the type's defaults.
        if (slot.initialized())
            slot.setDrumType(types[i], restored.values.data() + i * TAPLO_PARAMS_PER_SECTION);
        else
            DBG2("WARNING: drum slot is not initialized, can not set drumtype yet.");
        setDirty(i);
    }
    synth->updateNoteToSlot();

    // Slots 10 and 11 are not in the document. Before the first preparation they
    // still wait for their type; built now, they keep the values restored below.
    for (int i = DrumSetup::numNoteSlots; i < TAPLO_NUM_SLOTS; ++i)
    {
        auto& slot = synth->getDrumSlot(i);
        const auto type = static_cast<DRUM_TYPE>(drumSetup.drumType[i].load());
        if (slot.getDrumType() == DRUM_TYPE_DUMMY && type != DRUM_TYPE_DUMMY && slot.initialized())
            slot.setDrumType(type, restored.values.data() + i * TAPLO_PARAMS_PER_SECTION);
    }

    restoreParameters(restored);
    handZintuValuesToVoices();

    // Sounds: a slot that holds the sound the document names loads nothing. The
    // loaders decode and build outside the locks the audio thread takes and swap the result in.
    DBG2("read drum types for all drums - start");
    for (int i = 0; i < DrumSetup::numNoteSlots; ++i)
    {
        const auto type = types[i];
        if (type == DRUM_TYPE_KICK)
            restoreKickSound(root, i, slotHoldsSavedSound(root, i, type));
        else if (textureKind(type) != nullptr)
        {
            if (!slotHoldsSavedSound(root, i, type))
                restoreTextureSound(root, i, type);
        }
        else if (type == DRUM_TYPE_SAMPLE)
            restoreSampleSound(root, i);
    }
    DBG2("read drum types for all drums - end");

    // Groups, mode and shuffle are single atomic values.
    if (auto buffers = getInstrumentBuffers())
        for (int k = 0; k < TAPLO_NUM_SLOTS; ++k)
            (*buffers)[static_cast<size_t>(k)].setGroup(
                root.getIntAttribute(slotName("instrument_buffer_to_group_", k), 0));

    sequencerMode = root.getBoolAttribute("sequencerMode", false);
    const double shuffle = readDouble(root, "sequencerShuffle", 0.0);
    // The swing is computed from it on the audio thread: only the knob's range is taken.
    if (std::isfinite(shuffle) && shuffle >= 0.0 && shuffle <= 1.0)
        sequencerShuffle = static_cast<float>(shuffle);
    else
        DBG2("WARNING: bad sequencerShuffle %s, keeps %f",
             root.getStringAttribute("sequencerShuffle").substring(0, 40).toRawUTF8(),
             static_cast<double>(sequencerShuffle.load()));

    restorePatterns(root);

    DBG2("read sequencer-data end");
    // Everything is stored: pages that see the new generation read it all again.
    ++restoreGeneration;
    eventAggregator->sendEvent(EVENT_PRESET_LOADED, 0, false);
    return typesChanged;
}

OzmiTaploAudioProcessor::RestoredValues OzmiTaploAudioProcessor::readParameters(const juce::XmlElement& root)
{
    // Parameters, exactly as saved. A value that is no finite 32-bit float takes its default.
    const auto texts = parameterTexts(root);
    RestoredValues restored;
    restored.values.assign(static_cast<size_t>(TAPLO_NUM_PARAMS), 0.0);
    restored.present.assign(static_cast<size_t>(TAPLO_NUM_PARAMS), false);
    for (int k = 0; k < TAPLO_NUM_PARAMS; ++k)
    {
        const auto& [present, text] = texts[static_cast<size_t>(k)];
        double value = 0.0;
        if (!present)
        {
            DBG2("WARNING, missing parameter! %i. default to 0", k);
        }
        else
        {
            value = parseDouble(text);
            if (!std::isfinite(value) || std::abs(value) > static_cast<double>(FLT_MAX))
            {
                DBG2("WARNING: parameter %i is not a finite value (%s), default used", k,
                     text.substring(0, 40).toRawUTF8());
                value = standardParameterValue(k);
            }
        }
        restored.values[static_cast<size_t>(k)] = value;
        restored.present[static_cast<size_t>(k)] = present;
    }
    return restored;
}

void OzmiTaploAudioProcessor::restoreParameters(const RestoredValues& restored)
{
    // Each value is one atomic store, made while the audio thread plays on, as a
    // host's automation makes it: a block may see some values before the others,
    // never a torn one. No lock is taken, so no block is lost. An unchanged value
    // leaves its slot clean (a kick is not pre-rendered again).
    for (int k = 0; k < TAPLO_NUM_PARAMS; ++k)
    {
        const double value = restored.values[static_cast<size_t>(k)];
        if (params[k] == value)
            continue;
        params[k] = value;
        parameterChanged(k);
    }
    // The update event goes out for every parameter the document holds, in order.
    for (int k = 0; k < TAPLO_NUM_PARAMS; ++k)
        if (restored.present[static_cast<size_t>(k)])
            announceParameter(k);
}

void OzmiTaploAudioProcessor::handZintuValuesToVoices()
{
    // A Zintu voice keeps its own copy of the note length (local 5) and the top
    // pitch (local 6); the page hands them over when it is built, a restore here.
    // One voice passes them on to its peers.
    for (int i = 0; i < TAPLO_NUM_SLOTS; ++i)
    {
        auto& slot = synth->getDrumSlot(i);
        if (slot.getDrumType() != DRUM_TYPE_ZINTU)
            continue;
        if (auto voice = slot.getZintuVoice())
        {
            const ParamValue* local = params + i * TAPLO_PARAMS_PER_SECTION;
            voice->setSplineEnvelopeLength(static_cast<float>(local[5].load()));
            voice->setTopPitch(static_cast<float>(local[6].load()));
        }
    }
}

bool OzmiTaploAudioProcessor::slotHoldsSavedSound(const juce::XmlElement& root, int i, DRUM_TYPE type)
{
    auto& slot = synth->getDrumSlot(i);
    if (type == DRUM_TYPE_KICK)
    {
        auto player = slot.getThumpPlayer();
        if (player == nullptr)
            return false;
        const ThumpData thump = player->getLastLoadedThump();
        return root.getStringAttribute(slotName("param_thump_name_", i)) == juce::String(thump.getName())
               && root.getStringAttribute(slotName("param_thump_path_", i)) == juce::String(thump.path);
    }
    if (textureKind(type) != nullptr)
    {
        auto granular = slot.getGranularBuffer();
        if (granular == nullptr)
            return false;
        const ThumpData sound = granular->getLastLoadedThump();
        return root.getStringAttribute(textureNameAttribute(type, i)) == juce::String(sound.getName())
               && root.getStringAttribute(texturePathAttribute(type, i)) == juce::String(sound.path);
    }
    return true;
}

void OzmiTaploAudioProcessor::restoreKickSound(const juce::XmlElement& root, int i, bool holdsSound)
{
    auto player = synth->getDrumSlot(i).getThumpPlayer();
    if (player == nullptr)
        return;
    const std::string name = root.getStringAttribute(slotName("param_thump_name_", i)).toStdString();
    const std::string path = root.getStringAttribute(slotName("param_thump_path_", i)).toStdString();
    const std::string last = root.getStringAttribute("lastOpenedThumpFileOrDir").toStdString();

    const bool lastExists = fileOrFolderExists(last);
    if (lastExists)
        lastOpenedThumpFileOrDir = last;

    // Loaded through the descriptor, so the slot's voice players follow the file.
    const auto loadPath = [&] { player->loadThumpFromThumpData(ThumpData("", nullptr, 0, path)); };
    bool loadedFromPath = false;
    if (holdsSound)
    {
        // The slot plays this thump already: nothing to load or pre-render again.
        eventAggregator->sendEvent(EVENT_NEED_REDRAW, 1, false);
        eventAggregator->sendEvent(EVENT_PRESET_LOADED, 0, false);
        return;
    }
    if (!name.empty() && (isBuiltInThumpName(name) || !fileExists(path)))
    {
        player->loadThumpFromName(name);
    }
    else if (!path.empty())
    {
        // A user thump: its name is the file's, found in no built-in sample.
        loadPath();
        loadedFromPath = true;
    }
    else
    {
        DBG2("WARNING, found no thump settings in preset");
    }

    setDirty(-1);
    eventAggregator->sendEvent(EVENT_NEED_REDRAW, 1, false);
    eventAggregator->sendEvent(EVENT_PRESET_LOADED, 0, false);

    if (!loadedFromPath && !path.empty() && lastExists)
        loadPath();
}

void OzmiTaploAudioProcessor::restoreTextureSound(const juce::XmlElement& root, int i, DRUM_TYPE type)
{
    const std::string name = root.getStringAttribute(textureNameAttribute(type, i)).toStdString();
    const std::string path = root.getStringAttribute(texturePathAttribute(type, i)).toStdString();
    auto granular = synth->getDrumSlot(i).getGranularBuffer();
    if (granular == nullptr)
        return;

    if (fileExists(path))
    {
        granular->loadFromThumpData(ThumpData(name, nullptr, 0, path));
        return;
    }
    if (!path.empty())
        DBG2("WARNING: no such file %s, trying the sample name", path.c_str());

    ThumpData builtIn;
    if (findBuiltInSample(name, builtIn))
        granular->loadFromThumpData(builtIn);
    else if (name.empty())
        DBG2("WARNING: no sample name for slot %i, its sound is kept", i);
    else
        DBG2("WARNING, no thump named <%s> found, slot %i keeps its sound", name.c_str(), i);
}

void OzmiTaploAudioProcessor::restoreSampleSound(const juce::XmlElement& root, int i)
{
    auto& slot = synth->getDrumSlot(i);
    auto voice = slot.getSamplerVoice();
    if (voice == nullptr)
    {
        DBG2("WARNING: no samplerVoice to load stuff to");
        DBG2("end loading sample");
        return;
    }

    const juce::String data = root.getStringAttribute(slotName("param_thump_data_sample_", i));
    const std::string path = root.getStringAttribute(slotName("param_thump_path_sample_", i)).toStdString();
    if (data.isNotEmpty())
    {
        juce::MemoryOutputStream decoded(256);
        if (!juce::Base64::convertFromBase64(decoded, data))
        {
            DBG2("WARNING: unable to convert from base64");
            DBG2("encodedData length %i", data.length());
            DBG2("%s", data.toRawUTF8());
        }
        else
        {
            // Without a path the descriptor needs a name, or the voice takes it for the one it holds.
            ThumpData sample(path.empty() ? "sample" : "", static_cast<const char*>(decoded.getData()),
                             static_cast<int>(decoded.getDataSize()), path);
            ThumpData current;
            voice->copyLastLoadedThumpTo(current);
            const bool sameBytes = current.data != nullptr && current.size == sample.size && current.path == path
                                   && std::memcmp(current.data, sample.data, static_cast<size_t>(sample.size)) == 0;
            if (!sameBytes)
                voice->loadFromThumpData(sample, false);
            if (voice->lastDirOpened.empty())
            {
                if (fileOrFolderExists(path))
                {
                    voice->lastDirOpened = juce::File(path).getParentDirectory().getFullPathName().toStdString();
                    DBG2("synth->getDrumSlot(i).getSamplerVoice()->lastDirOpened %s", voice->lastDirOpened.c_str());
                }
                else
                {
                    DBG2("File(path) does not exist %s", path.c_str());
                }
            }
        }
    }
    else
    {
        DBG2("WARNING: no encoded data, fallback to path if available");
        if (!path.empty())
            voice->loadFromThumpData(ThumpData("", nullptr, 0, path), false);
        else
            DBG2("WARNING: no path");
    }

    if (voice->splineParams != nullptr)
    {
        if (auto* element = root.getChildByName(slotName("sampleSplineEnvelopeElement_", i)))
        {
            double* block = voice->splineParams;
            std::vector<double> restored(static_cast<size_t>(DrumSlot::splineBlockSize), 0.0);
            bool anyPoint = false;
            for (auto* entry : element->getChildIterator())
            {
                const int nr = tagNumber(entry->getTagName());
                const double value = readDouble(*entry, "value", 0.0);
                DBG2("dataNr %i = %f", nr, value);
                if (nr < 0 || nr >= DrumSlot::splineBlockSize)
                {
                    DBG2("WARNING: bad dataNr %i", nr);
                    continue;
                }
                if (!std::isfinite(value))
                {
                    DBG2("WARNING: bad value for dataNr %i", nr);
                    continue;
                }
                restored[static_cast<size_t>(nr)] = value;
                anyPoint = anyPoint || value != 0.0;
            }
            // The envelope is built from a restored curve that differs from the one
            // the slot holds, so the sample plays shaped.
            if (!std::equal(restored.begin(), restored.end(), block))
            {
                std::copy(restored.begin(), restored.end(), block);
                if (anyPoint)
                    slot.updateSamplerSplineAmplitudeData(block);
            }
        }
        else
        {
            DBG2("WARNING: expected splineEnvelopeElement");
        }
    }
    else
    {
        DBG2("WARNING: no splineParams");
    }
    DBG2("end loading sample");
}

void OzmiTaploAudioProcessor::restorePatterns(const juce::XmlElement& root)
{
    DBG2("read sequencer-data start");
    // Read into a copy of the store, then swapped in under the store's own lock. The
    // audio thread reads single points without a lock; an open sequencer page sees the
    // generation change and never writes back a pattern it read before.
    std::vector<SequencerPoint> store;
    {
        const juce::ScopedLock sl(patternLock);
        store.assign(patternData, patternData + SEQUENCER_STORE_SIZE);
    }
    if (auto* element = root.getChildByName("sequencerDataElement"))
    {
        DBG2("new style sequencerData");
        resetPatternStore(store.data());
        for (auto* child : element->getChildIterator())
        {
            const auto tag = child->getTagName();
            const bool trig = tag.contains("trig");
            if (!trig && !tag.contains("open"))
                continue;
            const int p = tagNumber(tag);
            if (p < 0 || p >= SEQUENCER_STORE_SIZE)
            {
                DBG2("WARNING: bad sequencer step %s, passed over", tag.substring(0, 60).toRawUTF8());
                continue;
            }
            if (trig)
                store[static_cast<size_t>(p)].trig = true;
            else
                store[static_cast<size_t>(p)].open = true;
        }
    }
    else if (root.hasAttribute("sequencerData_trig_1"))
    {
        DBG2("Have old style sequencerData");
        for (int p = 0; p < SEQUENCER_STORE_SIZE; ++p)
        {
            const auto trigName = slotName("sequencerData_trig_", p);
            if (!root.hasAttribute(trigName))
            {
                DBG2("sequencerData_trig_%i missing", p);
                continue;
            }
            store[static_cast<size_t>(p)].trig = root.getBoolAttribute(trigName);
            store[static_cast<size_t>(p)].open = root.getBoolAttribute(slotName("sequencerData_open_", p), false);
        }
    }
    else
    {
        DBG2("WARNING: no sequencerData");
    }

    const juce::ScopedLock sl(patternLock);
    if (!std::equal(store.begin(), store.end(), patternData))
    {
        std::copy(store.begin(), store.end(), patternData);
        ++patternGeneration;
    }
}
