/*
 * Gives tests temporary folders, WAV files, log capture and locks held on a second thread, mostly
 * as objects whose constructor starts an effect and whose destructor ends it. The two thread
 * holders share a handshake: the constructor returns once the thread has signalled `held`, and the
 * destructor signals `release` and joins. A log capture runs until its lines are first read or the
 * object goes, whichever comes first.
 */
#include "TestHelpers.h"

#include "core/StateCallWrites.h"
#include "core/debug.h"

namespace taplo_test
{
TempDir::TempDir()
{
    // Test processes run in parallel: the name must be unique across processes,
    // not only unused at the moment of asking.
    dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
              .getChildFile("taplo-test-" + juce::Uuid().toDashedString());
    dir.createDirectory();
}

TempDir::~TempDir()
{
    dir.deleteRecursively();
}

bool writeWav(const juce::File& file, const std::vector<std::vector<float>>& channels, double sampleRate, int bitsPerSample)
{
    // A JUCE output stream opens an existing file at its end, so without this the new WAV would be
    // appended to the old bytes.
    file.deleteFile();
    std::unique_ptr<juce::FileOutputStream> stream(file.createOutputStream());
    if (stream == nullptr || channels.empty())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), sampleRate, static_cast<unsigned int>(channels.size()), bitsPerSample, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // owned by the writer now
    // The first channel sets the length; the others must hold at least as many samples, since the
    // copy below reads n from each.
    const int n = static_cast<int>(channels[0].size());
    juce::AudioBuffer<float> buffer(static_cast<int>(channels.size()), n);
    for (size_t c = 0; c < channels.size(); ++c)
        for (int i = 0; i < n; ++i)
            buffer.setSample(static_cast<int>(c), i, channels[c][static_cast<size_t>(i)]);
    return writer->writeFromAudioSampleBuffer(buffer, 0, n);
}

juce::File renderDir()
{
    const char* env = std::getenv("TAPLO_RENDER_DIR");
    juce::File dir = env != nullptr ? juce::File(env) : juce::File::getCurrentWorkingDirectory().getChildFile("renders");
    dir.createDirectory();
    return dir;
}

LogCapture::LogCapture()
{
    taplo_log::beginCapture();
}

LogCapture::~LogCapture()
{
    if (! ended)
        taplo_log::endCapture();
}

const std::vector<std::string>& LogCapture::lines()
{
    if (! ended)
    {
        // The capture can be ended once, so the lines are kept for later calls and the destructor
        // skips its own end.
        captured = taplo_log::endCapture();
        ended = true;
    }
    return captured;
}

bool LogCapture::contains(const std::string& needle)
{
    return taplo_log::captured(lines(), needle);
}

LockHeldElsewhere::LockHeldElsewhere(juce::CriticalSection& lock)
    : holder([this, &lock] {
          const juce::ScopedLock sl(lock);
          held.signal();
          release.wait();
      })
{
    // Without this wait the caller could go on before the lock is really taken.
    held.wait();
}

LockHeldElsewhere::~LockHeldElsewhere()
{
    release.signal();
    holder.join();
}

StateCallElsewhere::StateCallElsewhere(StateCallWrites& writes, int maxMs)
    : holder([this, &writes, maxMs] {
          const StateCallWrites::Scope call(writes);
          held.signal();
          // False means maxMs ran out; the flag is set while the call is still in force, which
          // ends as the lambda returns.
          if (!release.wait(maxMs))
              timedOut = true;
      })
{
    held.wait();
}

StateCallElsewhere::~StateCallElsewhere()
{
    release.signal();
    holder.join();
}
} // namespace taplo_test
