// How far an unpacking has got, read one way for whatever shows it (the
// progress window, the console's progress line), so that both say the same.
#pragma once

// Before the unpacking: input_size is the compressed bytes the reader will
// consume, the whole of a payload without a frame index.
void progress_position_begin(unsigned long long input_size);

// From any thread: *done of *whole bytes. A payload with a frame index says
// its archive's size: the archive's bytes written of it. Otherwise the
// compressed bytes the reader has consumed, of the input size. *whole is 0
// when there is nothing to measure against; *done never passes a *whole.
void progress_position(unsigned long long* done, unsigned long long* whole);
