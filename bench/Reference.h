#pragma once

namespace bench
{

/** A fixed reference that runs on the same machine in the same run: one FFTW
    forward and inverse real transform of 8192 points (an autocorrelation of
    4096 samples, zero-padded), in seconds. The effect's cost is also given in
    these units, which a busy or slower machine changes far less than the times. */
double referenceSeconds();

} // namespace bench
