// What tgawr-save does when it is told to stop: on SIGINT, SIGTERM, SIGHUP,
// SIGPIPE, SIGQUIT, SIGALRM, SIGXCPU and SIGXFSZ it removes every temporary
// file of the conversions in progress, erases the progress line and ends by
// the same signal, so the caller sees how it ended.
#ifndef TGAWR_HOST_INTERRUPTS_H
#define TGAWR_HOST_INTERRUPTS_H

// Installs the handlers, which may run on any thread; a signal ignored from
// the start (nohup, say) stays ignored.
void cleanUpOnInterrupts();

#endif
