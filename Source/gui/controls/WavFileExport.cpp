#include "gui/controls/WavFileExport.h"

#include "core/debug.h"

#include <cstdio>

namespace
{
WavExportFiles* currentFiles = nullptr; // message thread only

WavExportFiles& realFiles()
{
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
    return (int) reader->numChannels == numChannels && reader->sampleRate == WavFileExport::sampleRate
           && (int) reader->bitsPerSample == WavFileExport::bitsPerSample && !reader->usesFloatingPointData
           && reader->lengthInSamples == numFrames;
}

bool writeTemporary(WavExportFiles& files, const juce::AudioBuffer<float>& frames, int numFrames,
                    const juce::File& temporary)
{
    auto stream = files.createOutput(temporary);
    if (stream == nullptr)
    {
        DBG2("WARNING: can not open <%s> for writing", temporary.getFullPathName().toRawUTF8());
        return false;
    }
    juce::WavAudioFormat format;
    // The writer owns the stream only when it is made.
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
        stream.get(), WavFileExport::sampleRate, (unsigned int) frames.getNumChannels(), WavFileExport::bitsPerSample,
        {}, 0));
    if (writer == nullptr)
    {
        DBG2("WARNING: no WAV writer for <%s>", temporary.getFullPathName().toRawUTF8());
        return false;
    }
    stream.release();
    const bool written = writer->writeFromAudioSampleBuffer(frames, 0, numFrames);
    DBG2("res %i", written ? 1 : 0);
    writer.reset(); // completes the header and closes the file
    if (!written)
    {
        DBG2("WARNING: writing <%s> failed", temporary.getFullPathName().toRawUTF8());
        return false;
    }
    if (!checkWrittenFile(temporary, frames.getNumChannels(), numFrames))
    {
        DBG2("WARNING: <%s> did not read back as written", temporary.getFullPathName().toRawUTF8());
        return false;
    }
    return true;
}

// Moves the old file into the trash or to a backup name beside it; returns where
// it went, or juce::File() when it could not be moved.
juce::File moveAside(WavExportFiles& files, const juce::File& old)
{
    const auto trash = files.trashFolder();
    if (trash != juce::File())
    {
        const auto inTrash = trash.getNonexistentChildFile(old.getFileNameWithoutExtension(), old.getFileExtension());
        // The trash may lie on another file system: moveFileTo copies then.
        if (files.rename(old, inTrash) || old.moveFileTo(inTrash))
        {
            DBG2("moved file to trash");
            return inTrash;
        }
        DBG2("WARNING: could not move <%s> to the trash", old.getFullPathName().toRawUTF8());
    }
    const auto backup = old.getParentDirectory().getNonexistentChildFile(old.getFileName() + ".bak", "", false);
    if (files.rename(old, backup))
    {
        DBG2("kept the old file as <%s>", backup.getFullPathName().toRawUTF8());
        return backup;
    }
    return {};
}
} // namespace

std::unique_ptr<juce::OutputStream> WavExportFiles::createOutput(const juce::File& file)
{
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
    return std::rename(from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
}

juce::File WavExportFiles::trashFolder()
{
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

bool write(const juce::AudioBuffer<float>& frames, int numFrames, const juce::File& target, WavExportFiles* files)
{
    auto& fs = files != nullptr ? *files : getFiles();
    DBG2("path <%s> channels %i frames %i", target.getFullPathName().toRawUTF8(), frames.getNumChannels(), numFrames);
    if (target == juce::File() || target.isDirectory())
    {
        DBG2("WARNING: <%s> is a folder, nothing written", target.getFullPathName().toRawUTF8());
        return false;
    }
    if (numFrames < 1 || numFrames > frames.getNumSamples() || frames.getNumChannels() < 1)
    {
        DBG2("WARNING: nothing to write (%i frames)", numFrames);
        return false;
    }

    const auto folder = target.getParentDirectory();
    if (!folder.isDirectory())
    {
        DBG2("WARNING: no folder <%s>", folder.getFullPathName().toRawUTF8());
        return false;
    }
    // Hidden, beside the target, so the final step is a rename within one folder.
    const auto temporary =
        folder.getNonexistentChildFile("." + target.getFileNameWithoutExtension() + ".partial", ".wav", false);
    if (!writeTemporary(fs, frames, numFrames, temporary))
    {
        temporary.deleteFile();
        return false;
    }

    juce::File aside;
    if (target.exists())
    {
        DBG2("already exist, remove and write new");
        aside = moveAside(fs, target);
        if (aside == juce::File())
        {
            DBG2("WARNING: the old file can not be moved aside, it is kept and nothing written");
            temporary.deleteFile();
            return false;
        }
    }
    if (!fs.rename(temporary, target))
    {
        DBG2("WARNING: could not rename the new file into place");
        if (aside != juce::File() && !fs.rename(aside, target) && !aside.moveFileTo(target))
            DBG2("WARNING: the old file stays at <%s>", aside.getFullPathName().toRawUTF8());
        temporary.deleteFile();
        return false;
    }
    return true;
}
} // namespace WavFileExport
