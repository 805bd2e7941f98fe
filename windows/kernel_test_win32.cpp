// The row kernels as the DLL builds them, each against the portable one,
// run under Wine: the module's core linked into a program without a C
// run-time start-up, which starts at kernelTestEntry.
#include <cstdint>
#include <cstring>

#include "kernel_check.h"
#include "tga_row_conversion.h"
#include "win32_api.h"

namespace {

constexpr Win32Dword kStdOutputHandle = static_cast<Win32Dword>(-11);

void report(const char* first, const char* second = "", const char* third = "") {
    Win32Dword written = 0;
    const Win32Handle out = GetStdHandle(kStdOutputHandle);
    // Unused parts are empty strings, which write zero bytes, so callers may pass one to three
    // texts.
    const char* const parts[] = {first, second, third};
    for (const char* text : parts) {
        WriteFile(out, text, static_cast<Win32Dword>(std::strlen(text)), &written, nullptr);
    }
    WriteFile(out, "\r\n", 2, &written, nullptr);
}

}  // namespace

extern "C" int kernelTestEntry() {
    using tgawr::RowKernel;
    int failures = 0;
    int kernelsRun = 0;
    const RowKernel kernels[] = {RowKernel::Portable, RowKernel::Ssse3, RowKernel::Avx2};
    const bool forms[] = {false, true};
    for (RowKernel kernel : kernels) {
        for (bool withAlpha : forms) {
            const char* form = withAlpha ? " bgra" : " bgr";
            const tgawr::RowConverter convert = tgawr::rowConverter(kernel, withAlpha);
            // No converter for this kernel and form is reported as a skip, not a failure; the
            // count below limits how many may be skipped.
            if (convert == nullptr) {
                report("skip  ", tgawr::rowKernelName(kernel), form);
                continue;
            }
            // Counts kernel and form pairs, so a kernel that runs in both forms adds 2 and the
            // highest total is 6.
            ++kernelsRun;
            KernelMismatch where{};
            const bool same = kernelMatchesPortable(convert, withAlpha, where);
            if (!same) ++failures;
            report(same ? "ok    " : "FAIL  ", tgawr::rowKernelName(kernel), form);
        }
    }
    report("chosen kernel: ", tgawr::rowKernelName(tgawr::fastestRowKernel()));
    // Four pairs are two kernels in both forms. The portable kernel alone gives 2 and would only
    // be compared with itself, so that run fails.
    if (kernelsRun < 4) {
        report("FAIL  fewer than two kernels ran");
        ++failures;
    }
    // ExitProcess does not return; the return after it only satisfies the function's type.
    ExitProcess(failures == 0 ? 0 : 1);
    return 0;
}
