// How tgawr-save talks: its standard streams made safe to use before
// anything else, every line printed with its control characters escaped
// (file names, a file's bytes and a library's words may hold any), and a
// line that could not be printed remembered for the exit status.
#ifndef TGAWR_HOST_MESSAGES_H
#define TGAWR_HOST_MESSAGES_H

#include <cstdio>
#include <string>

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file opened later takes its place.
void openStandardStreams();
// Whether standard output was closed when the program started.
bool standardOutputWasClosed();

// The text with each control character written as a C escape (\n, \033).
std::string escapeControls(const std::string& text);

// Prints the line, escaped, and a newline.
void printLine(std::FILE* stream, const std::string& line);

// Writes `text` as it is (the help), a failure noted as for a line.
void printText(std::FILE* stream, const char* text);

// Prints "tgawr-save: " and the line on standard error.
void printError(const std::string& line);

// Flushes and closes standard output and standard error; false when some
// output could not be written (a full disk, a closed pipe), having said so
// on standard error while it still can.
bool closeStandardStreams();

#endif
