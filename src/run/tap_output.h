// run/tap_output.h
// --tap=FILE: the whole recording written as a tape image (version 1, PAL),
// every cycle from the first sample to the last measured on its own
// (input/cycle_meter.h), silences and gaps as long pulses, whatever part of
// it the decoder understands (a tape image as the sound file gives its own
// pulses, at the PAL clock). One pass of its own over the stream before
// the decoding, on several processors where the sound file is read as it
// lies (input/parallel_stream.h), else on one; the image goes to a temporary name and is renamed when
// complete (a device is written as it is; a folder or a pipe is left
// alone). One line reports the result; a failure touches nothing else.
#pragma once

// Does nothing unless --tap was given.
void WriteTapOutput();
