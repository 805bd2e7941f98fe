// What tgawr-save does when it is told to stop: on SIGINT, SIGTERM, SIGHUP
// and SIGPIPE it removes every temporary file of the conversions in
// progress, erases the progress line and ends by the same signal, so the
// caller sees how it ended.
#ifndef TGAWR_HOST_INTERRUPTS_H
#define TGAWR_HOST_INTERRUPTS_H

// Installs the handlers, on the calling thread's behalf; a signal ignored
// from the start (nohup, say) stays ignored. Threads started later should
// keep the signals blocked, so that the handler runs on this one.
void cleanUpOnInterrupts();

#endif
