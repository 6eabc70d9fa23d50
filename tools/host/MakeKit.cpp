// taplo_make_kit: builds a kit state with the plug-in's own code, as a user would
// in the editor, and writes it with a MIDI beat that plays every slot.
//
//   taplo_make_kit --out kit.xml [--midi kit.mid] [--files folder]
//
// Slots 0 to 9 get every drum type: kick (built-in thump), hi-hat, tom, snare,
// cymbal, sample player, Zintu, a kick with a user thump, a hi-hat with a user
// texture and a tom. The user WAV files are written into the files folder (by
// default the folder of the state), so the state names files that exist.

#include <JuceHeader.h>

#include "core/PropertyProxy.h"
#include "core/debug.h"
#include "core/globalStuff.h"
#include "plugin/PluginProcessor.h"

#include <cmath>
#include <iostream>

// JUCE's usual factory function for a plug-in. The caller owns the returned processor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
// The index is the slot number. main() loads user files into slots 5, 7 and 8 through calls that
// suit a sample player, a kick and a hi-hat, so a change of order here has to be matched there.
constexpr DRUM_TYPE kitTypes[10] = {DRUM_TYPE_KICK,   DRUM_TYPE_HIHAT, DRUM_TYPE_TOM,  DRUM_TYPE_SNARE,
                                    DRUM_TYPE_CYMBAL, DRUM_TYPE_SAMPLE, DRUM_TYPE_ZINTU, DRUM_TYPE_KICK,
                                    DRUM_TYPE_HIHAT,  DRUM_TYPE_TOM};

bool writeWav(const juce::File& file, int frames, const std::function<float(int)>& sample)
{
    // A JUCE file stream writes at the end of an existing file, so an old one has to go first.
    file.deleteFile();
    std::unique_ptr<juce::FileOutputStream> stream(file.createOutputStream());
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 44100.0, 1, 16, {}, 0));
    if (writer == nullptr)
        return false;
    // On success the writer owns the stream and will delete it, so the pointer must let go. Doing
    // this before the null test would leak the stream when no writer could be made.
    stream.release();
    juce::AudioBuffer<float> buffer(1, frames);
    // Calls sample once per frame in rising order, which matters for the callers that draw random
    // numbers.
    for (int i = 0; i < frames; ++i)
        buffer.setSample(0, i, sample(i));
    return writer->writeFromAudioSampleBuffer(buffer, 0, frames);
}

// A two-bar beat at 120 bpm in which every slot of the kit plays.
juce::MidiFile makeBeat(const DrumSetup& setup)
{
    constexpr int ticksPerQuarter = 960;
    constexpr int sixteenth = ticksPerQuarter / 4;
    juce::MidiMessageSequence track;
    // 500000 microseconds per quarter note, which is 120 bpm.
    track.addEvent(juce::MidiMessage::tempoMetaEvent(500000), 0.0);
    auto hit = [&](int step, int slot, float velocity) {
        // The note comes from the setup, so the beat has to be made after the drum types are
        // assigned.
        const int note = 24 + setup.startNoteFor(slot);
        track.addEvent(juce::MidiMessage::noteOn(1, note, velocity), static_cast<double>(step * sixteenth));
        track.addEvent(juce::MidiMessage::noteOff(1, note), static_cast<double>(step * sixteenth + sixteenth / 2));
    };
    for (int bar = 0; bar < 2; ++bar)
    {
        const int s = 16 * bar;
        for (int step : {0, 6, 10})
            hit(s + step, 0, 1.0f);
        // The two hi-hats take turns: slot 1 on steps 0, 4, 8 and 12, slot 8 on steps 2, 6, 10 and
        // 14.
        for (int step = 0; step < 16; step += 2)
            hit(s + step, step % 4 == 0 ? 1 : 8, 0.7f);
        for (int step : {4, 12})
            hit(s + step, 3, 0.9f);
        hit(s + 14, 2, 0.8f);
        hit(s + 15, 9, 0.8f);
        hit(s + 3, 5, 0.9f);
        hit(s + 8, 6, 0.9f);
        hit(s + 12, 7, 1.0f);
    }
    // The only hit of slot 4. Without it the beat would not reach every slot.
    hit(0, 4, 0.8f);
    // Two bars are 32 * 240 = 7680 ticks; the end mark at 8160 lies two sixteenths later.
    track.addEvent(juce::MidiMessage::endOfTrack(), static_cast<double>(34 * sixteenth));
    track.updateMatchedPairs();
    juce::MidiFile file;
    file.setTicksPerQuarterNote(ticksPerQuarter);
    file.addTrack(track);
    return file;
}

int usage()
{
    std::cerr << "usage: taplo_make_kit --out kit.xml [--midi kit.mid] [--files folder]\n";
    return 2;
}
} // namespace

int main(int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::File out, midiOut, filesDir;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a(argv[i]);
        const bool hasValue = i + 1 < argc;
        // Moves i on to the option's value, so the loop does not read it again as an option. It
        // may be called only when hasValue is true. Relative paths start at the working directory,
        // and absolute ones are taken as they are.
        const auto value = [&] { return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(argv[++i])); };
        if (a == "--out" && hasValue)
            out = value();
        else if (a == "--midi" && hasValue)
            midiOut = value();
        else if (a == "--files" && hasValue)
            filesDir = value();
        else
            return usage();
    }
    if (out == juce::File())
        return usage();
    if (filesDir == juce::File())
        filesDir = out.getParentDirectory();
    filesDir.createDirectory();

    const auto thump = filesDir.getChildFile("kit-thump.wav");
    const auto texture = filesDir.getChildFile("kit-texture.wav");
    const auto sample = filesDir.getChildFile("kit-sample.wav");
    // The fixed seed makes the noise the same on every run. Thump and texture draw from one
    // generator in turn, so changing their order or the thump's length changes the samples too.
    juce::Random r(2026);
    // The chain stops at the first file that cannot be written.
    const bool written =
        writeWav(thump, 4000, [&](int i) { return std::exp(-i / 600.0f) * (r.nextFloat() - 0.5f + std::sin(i * 0.3f)) * 0.8f; })
        && writeWav(texture, 22050, [&](int i) { return (r.nextFloat() * 2.0f - 1.0f) * (0.5f + 0.5f * std::sin(i * 0.9f)); })
        && writeWav(sample, 22050, [](int i) {
               return 0.8f * std::exp(-i / 6000.0f) * std::sin(2.0f * juce::MathConstants<float>::pi * 330.0f * i / 44100.0f);
           });
    if (!written)
    {
        std::cerr << "cannot write the kit's WAV files into " << filesDir.getFullPathName() << "\n";
        return 1;
    }

    taplo_log::setQuiet(true);
    // Set before the processor is created, so that settings looked up during its construction
    // already come from the kit's folder.
    PropertyProxy::setSettingsFolderOverride(filesDir.getChildFile("settings"));
    std::unique_ptr<OzmiTaploAudioProcessor> processor(static_cast<OzmiTaploAudioProcessor*>(createPluginFilter()));
    // prepareToPlay does not store the rate and block size in the base class, so this call has to
    // do it first.
    processor->setRateAndBufferSizeDetails(48000.0, 512);
    processor->prepareToPlay(48000.0, 512);

    // As the mixer does it: the type into the setup, then the drum-type event.
    for (int i = 0; i < 10; ++i)
    {
        processor->drumSetup.drumType[i] = kitTypes[i];
        // The event names the slot but not the type, so the type must already be in the setup when
        // it is sent.
        processor->getEventAggregator()->sendEvent(EVENT_DRUM_TYPE_CHANGED, i, false);
    }
    auto synth = processor->getSynth();
    const auto path = [](const juce::File& f) { return f.getFullPathName().toStdString(); };
    // User files are loaded once the types are in place, and before the state is taken below, so
    // that it can include them. The data pointer is null and the size 0; the path names the
    // source.
    synth->getDrumSlot(7).getThumpPlayer()->loadThumpFromThumpData(ThumpData("", nullptr, 0, path(thump)));
    processor->lastOpenedThumpFileOrDir = path(filesDir);
    synth->getDrumSlot(8).getGranularBuffer()->loadFromThumpData(ThumpData("", nullptr, 0, path(texture)));
    synth->getDrumSlot(5).loadThump(ThumpData("", nullptr, 0, path(sample)));

    juce::MemoryBlock state;
    processor->getStateInformation(state);
    if (!out.replaceWithData(state.getData(), state.getSize()))
    {
        std::cerr << "cannot write " << out.getFullPathName() << "\n";
        return 1;
    }
    std::cout << "kit: " << out.getFullPathName() << " (" << state.getSize() << " bytes):";
    for (int i = 0; i < 10; ++i)
        std::cout << " " << (i + 1) << "." << processor->drumSetup.asString(i);
    std::cout << "\n";

    if (midiOut != juce::File())
    {
        // Removed first for the same reason as in writeWav: the stream would append to an old
        // file.
        midiOut.deleteFile();
        juce::FileOutputStream stream(midiOut);
        if (!stream.openedOk() || !makeBeat(processor->drumSetup).writeTo(stream))
        {
            std::cerr << "cannot write " << midiOut.getFullPathName() << "\n";
            return 1;
        }
        std::cout << "beat: " << midiOut.getFullPathName() << "\n";
    }
    // The processor goes while the settings override still holds and JUCE is still initialised, so
    // its teardown runs under the same conditions as its work.
    processor.reset();
    PropertyProxy::setSettingsFolderOverride({});
    return 0;
}
