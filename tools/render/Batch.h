#pragma once

// Many takes at once: every input rendered into one folder under its own
// name, on several threads, each with a processor of its own.

#include "Arguments.h"

namespace renderer
{

/** Renders every input of the options into options.outDir, options.jobs
    files at a time. Prints a line for each file as it finishes (to the
    error stream for one that failed); the others still finish. Returns the
    exit status: 0 when every file was written, 1 otherwise. */
int runBatch (const Options& options);

} // namespace renderer
