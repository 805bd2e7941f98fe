// One writer of the loaded module over a recording stream, as a test drives it.
#ifndef TGAWR_TESTS_WRITER_SESSION_H
#define TGAWR_TESTS_WRITER_SESSION_H

#include <cstdint>
#include <memory>

#include "loaded_module.h"
#include "recording_stream.h"
#include "tga_expectations.h"

struct WriterSession {
    RecordingStream stream;
    std::unique_ptr<OvraFileWriter> writer = newWriter(stream);

    OvraFileWriter& operator*() { return *writer; }
    OvraFileWriter* operator->() { return writer.get(); }
    std::int32_t row(const Bytes& bytes, std::int32_t index = 1) { return writer->writeRow(index, bytes.data()); }
    // Destroys the writer, which completes the file; answers the file.
    Bytes finish() {
        writer.reset();
        return stream.bytes;
    }
};

#endif
