#pragma once
// Writes audio to a WAV file (16-bit PCM at 44100 Hz, all channels given) without
// ever losing a file that is already at the path: the new file is written in full
// to a temporary file beside the target and read back; only then is the old file
// moved aside (into the trash when there is one, else to a backup name beside it)
// and the new one renamed into place. When that rename fails the old file goes back;
// when it succeeds a backup beside it is deleted (the user chose to replace the file).
// On any failure the old file stays as it was and the temporary file is removed.
// A folder at the path is never touched.
//
// Audio rendered at another rate is resampled to 44100 Hz first, so the file plays
// at the pitch and length it was heard at.

#include <JuceHeader.h>

#include <memory>

// The file-system steps of an export; tests replace them to make one step fail.
class WavExportFiles
{
public:
    virtual ~WavExportFiles() = default;
    // A stream that writes the file from its start, or null when it cannot be opened.
    virtual std::unique_ptr<juce::OutputStream> createOutput(const juce::File& file);
    // Renames within one folder (the system's rename); true on success.
    virtual bool rename(const juce::File& from, const juce::File& to);
    // ~/.Trash, else ~/.local/share/Trash/files, else juce::File() (no trash).
    virtual juce::File trashFolder();
};

namespace WavFileExport
{
constexpr double sampleRate = 44100.0;
constexpr int bitsPerSample = 16;

// The first numFrames frames of every channel of frames, taken at sourceRate samples
// a second, as frames at 44100 into out (a plain copy when the rates agree; a rate
// that is not a positive number counts as 44100). Returns the frames written to out.
int resample(const juce::AudioBuffer<float>& frames, int numFrames, double sourceRate,
             juce::AudioBuffer<float>& out);

// Writes the first numFrames frames of every channel of frames, rendered at
// sourceRate, to target. Ok when the new file is in place; otherwise nothing
// changed, and the failure (logged too) carries a sentence for the user.
// files null: the current file steps (setFiles).
juce::Result write(const juce::AudioBuffer<float>& frames, int numFrames, double sourceRate,
                   const juce::File& target, WavExportFiles* files = nullptr);

// Replaces the file steps used by default (null restores the real ones); returns
// the previous ones. The caller keeps ownership. Message thread.
WavExportFiles* setFiles(WavExportFiles* files);
WavExportFiles& getFiles();
} // namespace WavFileExport
