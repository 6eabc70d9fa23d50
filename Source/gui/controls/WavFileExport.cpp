/*
 * Saves a sound buffer as a WAV file without touching an existing target until the new file is
 * complete. write checks its input, converts the rate with resample and has writeTemporary produce
 * and re-read a hidden file in the target's folder. Then moveAside takes an old target out of the
 * way and a rename puts the new file in place; if that rename fails, the old file is moved back.
 * Creating, renaming and finding the trash go through a WavExportFiles object, which can be passed
 * in or set for all calls with setFiles.
 */
#include "gui/controls/WavFileExport.h"

#include "core/debug.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
// Null selects the real file system through getFiles. The pointer is not owned, so the object must
// outlive its use here.
WavExportFiles* currentFiles = nullptr; // message thread only

WavExportFiles& realFiles()
{
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid.
    static WavExportFiles files;
    return files;
}

// Reads the written file back: the format and the length must be what was asked.
bool checkWrittenFile(const juce::File& file, int numChannels, int numFrames)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::FileInputStream> in(file.createInputStream());
    if (in == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(in.get(), true));
    if (reader == nullptr)
        return false;
    in.release(); // owned by the reader now
    // The length is counted in frames, not in single values: 1000 stereo frames must read back as
    // 1000. A file cut short or stored in another sample format fails here.
    return (int) reader->numChannels == numChannels && reader->sampleRate == WavFileExport::sampleRate
           && (int) reader->bitsPerSample == WavFileExport::bitsPerSample && !reader->usesFloatingPointData
           && reader->lengthInSamples == numFrames;
}

// Writes and verifies the new file. The target is used for the folder name in the messages and is
// not touched; deleting a failed temporary file is left to the caller.
juce::Result writeTemporary(WavExportFiles& files, const juce::AudioBuffer<float>& frames, int numFrames,
                            const juce::File& temporary, const juce::File& target)
{
    const auto folderText = target.getParentDirectory().getFullPathName();
    auto stream = files.createOutput(temporary);
    if (stream == nullptr)
    {
        DBG2("WARNING: can not open <%s> for writing", temporary.getFullPathName().toRawUTF8());
        return juce::Result::fail("The folder " + folderText + " cannot be written to.");
    }
    juce::WavAudioFormat format;
    // The writer owns the stream only when it is made.
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
        stream.get(), WavFileExport::sampleRate, (unsigned int) frames.getNumChannels(), WavFileExport::bitsPerSample,
        {}, 0));
    if (writer == nullptr)
    {
        DBG2("WARNING: no WAV writer for <%s>", temporary.getFullPathName().toRawUTF8());
        return juce::Result::fail("Writing the file in " + folderText + " failed.");
    }
    // The writer deletes the stream from here on; without the release it would be deleted a second
    // time by the unique_ptr.
    stream.release();
    // The result is kept until the writer is closed, because the caller deletes the file after a
    // failure and the check below needs a finished header.
    const bool written = writer->writeFromAudioSampleBuffer(frames, 0, numFrames);
    DBG2("res %i", written ? 1 : 0);
    writer.reset(); // completes the header and closes the file
    if (!written)
    {
        DBG2("WARNING: writing <%s> failed", temporary.getFullPathName().toRawUTF8());
        return juce::Result::fail("Writing the file in " + folderText + " failed (is the disk full?).");
    }
    // Catches damage that the write call itself did not report, while the old file is still in its
    // place.
    if (!checkWrittenFile(temporary, frames.getNumChannels(), numFrames))
    {
        DBG2("WARNING: <%s> did not read back as written", temporary.getFullPathName().toRawUTF8());
        return juce::Result::fail("The file written in " + folderText + " did not read back as written.");
    }
    return juce::Result::ok();
}

// Moves the old file into the trash or to a backup name beside it (isBackup set);
// returns where it went, or juce::File() when it could not be moved.
juce::File moveAside(WavExportFiles& files, const juce::File& old, bool& isBackup)
{
    isBackup = false;
    const auto trash = files.trashFolder();
    if (trash != juce::File())
    {
        // Picks an unused name, so a file of the same name already in the trash is not
        // overwritten.
        const auto inTrash = trash.getNonexistentChildFile(old.getFileNameWithoutExtension(), old.getFileExtension());
        // The trash may lie on another file system: moveFileTo copies then.
        if (files.rename(old, inTrash) || old.moveFileTo(inTrash))
        {
            DBG2("moved file to trash");
            return inTrash;
        }
        DBG2("WARNING: could not move <%s> to the trash", old.getFullPathName().toRawUTF8());
    }
    // "kick.wav" becomes "kick.wav.bak", or "kick.wav.bak2" when that name is taken. It lies in
    // the same folder, so a plain rename is enough.
    const auto backup = old.getParentDirectory().getNonexistentChildFile(old.getFileName() + ".bak", "", false);
    if (files.rename(old, backup))
    {
        DBG2("kept the old file as <%s> until the new one is in place", backup.getFullPathName().toRawUTF8());
        isBackup = true;
        return backup;
    }
    // An empty result tells write to give up; the old file then keeps its name.
    return {};
}
} // namespace

std::unique_ptr<juce::OutputStream> WavExportFiles::createOutput(const juce::File& file)
{
    // Opening can fail on a missing permission, which gives null. The position is set to 0 before
    // truncating because truncate cuts at the current position, not at the start.
    auto stream = std::make_unique<juce::FileOutputStream>(file, 32768);
    if (!stream->openedOk())
        return nullptr;
    // A stream on an existing file appends: start from nothing.
    if (!stream->setPosition(0) || stream->truncate().failed())
        return nullptr;
    return stream;
}

bool WavExportFiles::rename(const juce::File& from, const juce::File& to)
{
    // Does not copy, so it fails between file systems; callers that may cross one fall back to
    // moveFileTo. On POSIX systems an existing destination is replaced silently, so callers pick a
    // free name or clear the way first.
    return std::rename(from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
}

juce::File WavExportFiles::trashFolder()
{
    // The first folder that exists wins. None is created, and without one moveAside falls back to
    // a backup file.
    for (const char* candidate : { "~/.Trash", "~/.local/share/Trash/files" })
    {
        const juce::File folder(candidate);
        if (folder.isDirectory())
            return folder;
    }
    return {};
}

namespace WavFileExport
{
// Returns the earlier pointer, so a caller can put it back when done.
WavExportFiles* setFiles(WavExportFiles* files)
{
    auto* previous = currentFiles;
    currentFiles = files;
    return previous;
}

WavExportFiles& getFiles()
{
    return currentFiles != nullptr ? *currentFiles : realFiles();
}

// Converts to the export rate and returns the number of frames produced, which is also the size
// given to out.
int resample(const juce::AudioBuffer<float>& frames, int numFrames, double sourceRate, juce::AudioBuffer<float>& out)
{
    const int channels = frames.getNumChannels();
    numFrames = juce::jlimit(0, frames.getNumSamples(), numFrames);
    // Written as a negated comparison so that NaN is caught together with zero and negative rates;
    // infinity needs the second test.
    if (!(sourceRate > 0.0) || !std::isfinite(sourceRate))
    {
        DBG2("WARNING: no usable rate (%f), taken as 44100", sourceRate);
        sourceRate = sampleRate;
    }
    // At an equal rate the samples are copied unchanged instead of passing through the
    // interpolator. No frames at all also end here, before the length would be raised to 1.
    if (sourceRate == sampleRate || numFrames == 0)
    {
        out.setSize(channels, numFrames, false, false, false);
        for (int c = 0; c < channels; ++c)
            out.copyFrom(c, 0, frames, c, 0, numFrames);
        return numFrames;
    }
    // At 48000 the step is about 1.088 input frames per output frame, so 48000 frames become
    // 44100. A single frame at 96000 would round to 0, hence the minimum of 1.
    const double inputPerOutput = sourceRate / sampleRate;
    const int outFrames = std::max(1, (int) std::llround((double) numFrames / inputPerOutput));
    out.setSize(channels, outFrames, false, false, false);
    // The interpolator answers `latency` input frames late: it is given those frames
    // first, so output frame i is the input at i x inputPerOutput. Past the last
    // frame it reads silence.
    constexpr int latency = (int) juce::LagrangeInterpolator::getBaseLatency();
    // The extra zeros at the end let the interpolator run past the last real frame. The vector is
    // shared by the channels: each one overwrites the first numFrames values and leaves the zeros
    // alone.
    std::vector<float> input((size_t) numFrames + latency + 2, 0.0f);
    float primed[latency];
    for (int c = 0; c < channels; ++c)
    {
        std::copy(frames.getReadPointer(c), frames.getReadPointer(c) + numFrames, input.begin());
        // Made anew per channel because it keeps past samples, which would otherwise leak from one
        // channel into the next.
        juce::LagrangeInterpolator interpolator;
        // At ratio 1 this uses up exactly latency input frames, which is why the next call starts
        // that far into the input. The primed output is thrown away.
        interpolator.process(1.0, input.data(), primed, latency);
        interpolator.process(inputPerOutput, input.data() + latency, out.getWritePointer(c), outFrames,
                             (int) input.size() - latency, 0);
    }
    DBG2("resampled %i frames at %f to %i at 44100", numFrames, sourceRate, outFrames);
    return outFrames;
}

// Every check that needs no disk write comes first, and the old file is moved after the new one
// has been verified. A failure up to that point leaves the target as it was.
juce::Result write(const juce::AudioBuffer<float>& source, int sourceFrames, double sourceRate,
                   const juce::File& target, WavExportFiles* files)
{
    // A files object passed by the caller goes before the one set with setFiles.
    auto& fs = files != nullptr ? *files : getFiles();
    DBG2("path <%s> channels %i frames %i", target.getFullPathName().toRawUTF8(), source.getNumChannels(),
         sourceFrames);
    if (target == juce::File() || target.isDirectory())
    {
        DBG2("WARNING: <%s> is a folder, nothing written", target.getFullPathName().toRawUTF8());
        return juce::Result::fail(target.getFullPathName() + " is a folder, not a file name.");
    }
    // A count larger than the buffer is refused here; resample would shorten it quietly and save
    // less than was asked.
    if (sourceFrames < 1 || sourceFrames > source.getNumSamples() || source.getNumChannels() < 1)
    {
        DBG2("WARNING: nothing to write (%i frames)", sourceFrames);
        return juce::Result::fail("There is no rendered sound to save yet.");
    }

    const auto folder = target.getParentDirectory();
    // A missing folder is reported, not created.
    if (!folder.isDirectory())
    {
        DBG2("WARNING: no folder <%s>", folder.getFullPathName().toRawUTF8());
        return juce::Result::fail("The folder " + folder.getFullPathName() + " does not exist.");
    }

    juce::AudioBuffer<float> frames;
    const int numFrames = resample(source, sourceFrames, sourceRate, frames);

    // Hidden, beside the target, so the final step is a rename within one folder.
    const auto temporary =
        folder.getNonexistentChildFile("." + target.getFileNameWithoutExtension() + ".partial", ".wav", false);
    const auto written = writeTemporary(fs, frames, numFrames, temporary, target);
    if (written.failed())
    {
        // A partly written file may exist by now, so it is removed before the error is passed on.
        temporary.deleteFile();
        return written;
    }

    juce::File aside;
    bool asideIsBackup = false;
    // Tested after the new file is finished, so the time without a file under the target name is
    // limited to the two moves.
    if (target.exists())
    {
        DBG2("already exist, remove and write new");
        aside = moveAside(fs, target, asideIsBackup);
        if (aside == juce::File())
        {
            DBG2("WARNING: the old file can not be moved aside, it is kept and nothing written");
            temporary.deleteFile();
            return juce::Result::fail("The file " + target.getFullPathName()
                                      + " already exists and cannot be replaced; it was left as it was.");
        }
    }
    if (!fs.rename(temporary, target))
    {
        DBG2("WARNING: could not rename the new file into place");
        // Tries a rename first, then moveFileTo, which can copy back from a trash on another file
        // system. The warning appears when both have failed, and names the place where the old
        // file can still be found.
        if (aside != juce::File() && !fs.rename(aside, target) && !aside.moveFileTo(target))
            DBG2("WARNING: the old file stays at <%s>", aside.getFullPathName().toRawUTF8());
        temporary.deleteFile();
        return juce::Result::fail("The new file could not be put in place as " + target.getFullPathName() + ".");
    }
    // Without a trash the old file was kept beside the new one only until the new
    // one was in place: the user chose to replace it.
    if (asideIsBackup && !aside.deleteFile())
        DBG2("WARNING: could not delete the old file's backup <%s>", aside.getFullPathName().toRawUTF8());
    // Also reached when the backup could not be deleted: the new file is in place, so the export
    // counts as done.
    return juce::Result::ok();
}
} // namespace WavFileExport
