#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** How writing a file beside its destination went. */
enum class WriteOutcome
{
    written,      // the new file is in place
    cannotOpen,   // the temporary file could not be made (no permission)
    refused,      // writing stopped part way (a full disk, a writer that refused the data)
    cannotReplace // written whole, but it could not be renamed over the destination
};

/** Writes a file the safe way: into a hidden ".NAME.part" beside it, then
    renamed over it, so a failed write never leaves a half-written file under
    the requested name, and a file already there stays whole until the new
    one is complete. write() fills the temporary file it is given and says
    how that went; on any failure the temporary file is removed. */
inline WriteOutcome writeBesideThenRename (const juce::File& file,
                                           const std::function<WriteOutcome (const juce::File& temporary)>& write)
{
    const auto temporary =
        file.getParentDirectory().getNonexistentChildFile ("." + file.getFileName() + ".part", "", false);
    auto outcome = write (temporary);
    if (outcome == WriteOutcome::written && ! temporary.moveFileTo (file))
        outcome = WriteOutcome::cannotReplace;
    if (outcome != WriteOutcome::written)
        temporary.deleteFile();
    return outcome;
}

/** Writes the bytes that fill() puts into a stream, beside the file first. */
inline WriteOutcome writeStreamBesideThenRename (const juce::File& file,
                                                 const std::function<bool (juce::OutputStream& stream)>& fill)
{
    return writeBesideThenRename (file,
                                  [&fill] (const juce::File& temporary)
                                  {
                                      juce::FileOutputStream stream (temporary);
                                      if (! stream.openedOk())
                                          return WriteOutcome::cannotOpen;
                                      const bool filled = fill (stream);
                                      stream.flush();
                                      return filled && stream.getStatus().wasOk() ? WriteOutcome::written
                                                                                  : WriteOutcome::refused;
                                  });
}
