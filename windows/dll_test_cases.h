// The checks and files of the DLL test host, written once for both
// platforms: each platform file provides the module, the file streams and the
// report, and the files the two write must be the same byte for byte.
#ifndef TGAWR_WINDOWS_DLL_TEST_CASES_H
#define TGAWR_WINDOWS_DLL_TEST_CASES_H

#include <cstdint>

#include <ovra/host_stream.h>
#include <ovra/ovra_file_service.h>

class TestHostPlatform {
public:
    virtual const char* identify(std::int32_t index) = 0;
    virtual OvraFileAnalyzer* newAnalyzer() = 0;
    // A stream that creates the named file in the output folder when opened;
    // it stays valid until the next call.
    virtual HostStream& output(const char* name) = 0;
    // One line of the report, without its line end.
    virtual void report(const char* line) = 0;

protected:
    ~TestHostPlatform() = default;
};

// Checks the module's answers and writes every test image; answers the
// number of failures.
int runDllTestCases(TestHostPlatform& platform);

#endif
