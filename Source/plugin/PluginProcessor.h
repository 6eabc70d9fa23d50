#pragma once
// The plug-in instance: owns the parameter bank, the drum setup, the sequencer
// store, the event aggregator and the voice engine; answers the host, renders each
// block through the engine and a brick-wall limiter on the main pair. The engine
// reaches it as its EngineHost, the editor as its EditorOwner.

#include <JuceHeader.h>

#include "core/DrumSetup.h"
#include "core/EventAggregator.h"
#include "core/ParamValue.h"
#include "core/ParameterLabels.h"
#include "core/PropertyProxy.h"
#include "core/SequencerPattern.h"
#include "core/StateCallWrites.h"
#include "engine/EngineHost.h"
#include "engine/PevraSynthesizer.h"
#include "gui/EditorOwner.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class OzmiTaploAudioProcessor;

// One host parameter bound to bank value n. The host sees the bank value clamped
// to 0..1 (its default: the default kit's value, what a fresh instance holds);
// writes go through the processor's parameter setter.
class TaploParameter : public juce::AudioProcessorParameterWithID
{
public:
    TaploParameter(OzmiTaploAudioProcessor& owner, int index);

    float getValue() const override;
    void setValue(float newValue) override;
    float getDefaultValue() const override;
    juce::String getName(int maximumStringLength) const override;
    juce::String getLabel() const override;
    juce::String getText(float value, int maximumStringLength) const override;
    juce::String getCurrentValueAsText() const override;
    float getValueForText(const juce::String& text) const override;
    bool isAutomatable() const override;

    // Stable across versions and runs: "param_" and the bank index.
    static juce::String idFor(int index);

private:
    OzmiTaploAudioProcessor& processor;
    const int index;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TaploParameter)
};

class OzmiTaploAudioProcessor : public juce::AudioProcessor,
                                public EventListener,
                                public juce::Timer,
                                public SequencerStore,
                                public EngineHost,
                                public EditorOwner
{
public:
    OzmiTaploAudioProcessor();
    ~OzmiTaploAudioProcessor() override;

    //==========================================================================
    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    // Stereo outputs only, never an input; the main pair is always on, extra buses may be off.
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    // The bank as the host sees it, by index.
    int getNumParameters() override;
    const juce::String getParameterName(int index) override;
    using juce::AudioProcessor::getParameterName;
    float getParameter(int index) override;
    const juce::String getParameterText(int index) override;
    using juce::AudioProcessor::getParameterText;
    juce::String getParameterLabel(int index) const override;
    void setParameter(int index, float value) override;
    bool isParameterAutomatable(int index) const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    const juce::String getInputChannelName(int channelIndex) const override;
    const juce::String getOutputChannelName(int channelIndex) const override;
    bool isInputChannelStereoPair(int index) const override;
    bool isOutputChannelStereoPair(int index) const override;
    bool silenceInProducesSilenceOut() const override;

    void receiveEvent(EventType type, int value) override;
    void timerCallback() override;
    // Message thread, from the engine's tick: its timer sleeps while the engine idles.
    void engineIdleChanged(bool idle) override;

    //==========================================================================
    // Stores a bank value (double precision) and routes it: slot or strip dirty,
    // or the pan gains stale, then EVENT_PARAM_UPDATE. Indices outside the bank are ignored.
    void setParameterValue(int index, double value) override;
    // -1: every slot and strip; 0..11: that slot; 20..22: a strip.
    void setDirty(int section) override;
    // Writes the default kit's values (standard defaults, then each slot's drum-type defaults).
    void setStandardParameters();
    // Value n of a fresh instance's bank: the default kit's (0.5 outside the bank).
    double getKitDefault(int index) const;

    std::shared_ptr<PevraSynthesizer> getSynth() override;
    ParamValue* getParams() override { return params; }
    PropertyProxy* getProperties() override { return &properties; }
    std::shared_ptr<InstrumentBuffers> getInstrumentBuffers() override;
    std::shared_ptr<EventAggregator> getEventAggregator() override { return eventAggregator; }
    bool supportMultiOutputs() const override;
    void checkSynthDebug();

    // Where output channel c of the full layout (bus c / 2, channel c % 2) lies in
    // the current block's buffer, or -1 when its bus is off. Read on the audio thread.
    int getOutputChannelIndex(int outputChannel) const override;

    // The limiter of the main pair; its gains persist from block to block.
    void brickWallLimiter(juce::AudioBuffer<float>& buffer);

    // Copies the events of source that lie in start .. start + length - 1 into dest,
    // shifted to start at 0 (dest is cleared first).
    static void collectSubBlockMidi(const juce::MidiBuffer& source, int start, int length, juce::MidiBuffer& dest);

    // True while an editor of this processor exists. Any thread, no lock (the audio
    // thread asks it; the framework's getActiveEditor takes a lock that editor
    // construction holds).
    bool isEditorOpen() const override { return editorWatch.open.load() > 0; }

    // Waits, without any lock, up to maxMs for the host to close the editor.
    // True when no editor is open any more.
    bool waitForEditorToClose(int maxMs);

    // The rest of what the engine and the editor ask of the instance.
    double getHostSampleRate() const override { return getSampleRate(); }
    juce::AudioPlayHead* getHostPlayHead() const override { return getPlayHead(); }
    SequencerStore& getSequencerStore() override { return *this; }
    juce::AudioProcessor& getAudioProcessor() override { return *this; }
    DrumSetup& getDrumSetup() override { return drumSetup; }
    std::string& getLastOpenedThumpFileOrDir() override { return lastOpenedThumpFileOrDir; }
    juce::CriticalSection& getProcessorLock() override { return processorLock; }

    //==========================================================================
    std::string lastOpenedThumpFileOrDir;
    std::string lastOpenedSampleFileOrDir;
    DrumSetup drumSetup;
    juce::CriticalSection processorLock;
    // The sequencer's patterns and settings (extraProbability, sequencerMode,
    // patternData, ...) are this instance's SequencerStore.
    // The pattern store's own lock: held only while whole patterns are copied into
    // or out of the store (the restore's swap, the sequencer page's read and write),
    // never by the audio thread, which reads single points.
    juce::CriticalSection& getPatternLock() override { return patternLock; }
    // Counts the restores that changed the store; compared under the pattern lock by
    // an editor that must not write back a pattern it read before a restore.
    int getPatternGeneration() const override { return patternGeneration.load(); }
    float brickWallGain[2] = {1.0f, 1.0f};

    static constexpr int maxOutputBuses = 16;
    static constexpr int subBlockLength = 4096;

    //==========================================================================
    // State. The document of the kit as getStateInformation writes it (without
    // the text copy), and the restore from a parsed document.
    std::unique_ptr<juce::XmlElement> createStateXml();
    // True when a slot's drum type changed (the parameter names follow the types).
    bool restoreStateXml(const juce::XmlElement& root);
    // The block as text: at most size bytes, up to the first zero byte. Bytes
    // that do not form UTF-8 become '?'.
    static juce::String stateBlockToText(const void* data, int sizeInBytes);
    // The document as it is stored: no DTD, XML header, UTF-8, attributes wrapped at 60.
    static juce::String stateXmlToText(const juce::XmlElement& root);
    // A double attribute value: 20 significant digits, general notation ("0.5").
    static juce::String doubleToStateText(double value);
    // Writes text to path as a private (0600) file: a fresh temporary file beside
    // it, written in full, then renamed over path, so a link planted at path is
    // replaced and never followed. False on any failure; nothing is logged.
    static bool writePrivateTextFile(const juce::String& text, const std::string& path);
    static constexpr const char* stateTextCopyPath = "/tmp/taplopreset.txt";
    // The lock the first preparation holds while it builds the kit; processBlock
    // only tries it and renders a silent block when it is busy. A restore does not
    // take it: a slot whose type changes is rebuilt under its own lock (the audio
    // thread skips that slot meanwhile), and values are stored as a host's
    // automation stores them. No GUI code takes it.
    // The pattern store has a lock of its own (getPatternLock).
    juce::CriticalSection& getRestoreLock() { return restoreLock; }
    // Held while a state call writes the drum setup; the editor only tries it.
    juce::CriticalSection& getStateCallLock() override { return stateCallLock; }
    // The editor's writes to what state calls read or write: run at once when no
    // state call holds its lock, else by that call when it ends. A state call holds
    // the lock through a StateCallWrites::Scope on these.
    StateCallWrites& getStateCallWrites() override { return stateCallWrites; }
    // Restores begun so far. Counted under the state-call lock before a restore
    // changes anything, so code that holds that lock and finds the count it read
    // earlier knows that no restore came in between.
    int getRestoreCount() const override { return restoreCount.load(); }
    // Restores ended so far: bumped after a restore has stored its drum types,
    // values, groups and patterns. An editor page that finds it changed since it
    // last read its controls reads them all again. Any thread.
    uint32_t getRestoreGeneration() const override { return restoreGeneration.load(); }
    // True while a restore runs on some thread. Any thread, no lock.
    bool isRestoring() const override { return restoresRunning.load() > 0; }

    // What the audio thread lost since construction: blocks rendered silent
    // because the kit was being built, the note-ons those blocks dropped, note-ons
    // dropped because their slot was busy, and slot stretches not rendered because
    // their slot was busy. Any thread.
    struct AudioLosses
    {
        int silencedBlocks = 0;
        int notesInSilencedBlocks = 0;
        int busySlotNotes = 0;
        int busySlotStretches = 0;
    };
    AudioLosses getAudioLosses() const;
    // Limits of a readable block: element nesting (the parser recurses per level)
    // and elements plus attributes (the parser pools every distinct name). A
    // full kit uses 3 levels and fewer than 30000 names.
    static constexpr int maxStateNesting = 64;
    static constexpr int maxStateNames = 65536;

private:
    void restoreKickSound(const juce::XmlElement& root, int slot, bool holdsSound);
    void restoreTextureSound(const juce::XmlElement& root, int slot, DRUM_TYPE type);
    void restoreSampleSound(const juce::XmlElement& root, int slot);
    void restorePatterns(const juce::XmlElement& root);
    // The bank values a document holds: each value, and whether the document has it.
    struct RestoredValues
    {
        std::vector<double> values;
        std::vector<bool> present;
    };
    RestoredValues readParameters(const juce::XmlElement& root);
    // Stores the values; each slot or strip whose value changes is marked dirty.
    void restoreParameters(const RestoredValues& restored);
    // Hands a Zintu slot's restored note length and top pitch to its voices.
    void handZintuValuesToVoices();
    // True when the slot holds the sound the document names for it (what the
    // writer would write for the slot equals what the document holds).
    bool slotHoldsSavedSound(const juce::XmlElement& root, int slot, DRUM_TYPE type);
    // After a bank value changed: its slot dirty, or the pan gains stale.
    void parameterChanged(int index);
    // EVENT_PARAM_UPDATE for the index: sent on the message thread, marked for the
    // message thread's next drain elsewhere.
    void announceParameter(int index);
    static BusesProperties makeBusesProperties();
    static bool multiOutputsFor(WrapperType type);
    void updateOutputChannelMap();

    // Counts the editors that createEditor made and that still exist.
    struct EditorWatch : juce::ComponentListener
    {
        void componentBeingDeleted(juce::Component& component) override
        {
            component.removeComponentListener(this);
            --open;
        }
        std::atomic<int> open{0};
    };
    EditorWatch editorWatch;

    ParamValue params[TAPLO_NUM_PARAMS];
    // The bank as the constructor wrote it; never written again.
    std::array<double, TAPLO_NUM_PARAMS> kitDefaults{};
    std::shared_ptr<PevraSynthesizer> synth;
    std::shared_ptr<juce::PropertySet> propertySet;
    PropertyProxy properties;
    std::shared_ptr<PevraSynthesizer> synthCopyForDebug;
    std::array<TaploParameter*, TAPLO_NUM_PARAMS> parameterObjects{};

    // Held by a preparation while it builds the kit; processBlock only tries it
    // and renders silence when it is busy.
    juce::CriticalSection restoreLock;
    std::atomic<int> silencedBlocks{0};
    std::atomic<int> notesInSilencedBlocks{0};
    // Serialises the host's state calls with each other and with preparation.
    juce::CriticalSection stateCallLock;
    StateCallWrites stateCallWrites{ stateCallLock };
    std::atomic<int> restoreCount{ 0 };
    std::atomic<uint32_t> restoreGeneration{ 0 };
    std::atomic<int> restoresRunning{ 0 };
    juce::CriticalSection patternLock;
    std::atomic<int> patternGeneration{0};

    int outputChannelMap[2 * maxOutputBuses];
    juce::AudioBuffer<float> subBlockBuffer;
    juce::MidiBuffer subBlockMidi;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OzmiTaploAudioProcessor)
};
