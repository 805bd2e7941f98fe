/*
 * Loads a DLL named in UTF-8 and looks up its two exports, building any error text on the process
 * heap. A load first drops the previous module and message, then ends with both function pointers
 * set or with nothing loaded. The object owns the message, so a pointer from error() lasts only
 * until the next load or the destructor.
 */
#include <ovra/module_library.h>

#include "win32_api.h"
#include "win32_text.h"

namespace ovra {
namespace {

// A system error code in decimal, at the end of `digits`.
const char* decimal(unsigned long number, char (&digits)[11]) {
    // Filled from the back, as the lowest digit comes first: the largest 32-bit code, 4294967295,
    // takes ten digits and the null, all 11 bytes.
    char* first = digits + sizeof digits;
    *--first = '\0';
    // The test comes last so that 0 still gives one digit.
    do {
        *--first = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    return first;
}

}  // namespace

ModuleLibrary::~ModuleLibrary() {
    unload();
    win32::release(lastError);
}

const char* ModuleLibrary::error() const {
    if (lastError != nullptr) return lastError;
    // Tells a message that could not be allocated from no failure at all, since lastError is null
    // in both cases.
    return messageLost ? "cannot load the module (no memory for the reason)" : "";
}

bool ModuleLibrary::load(const char* path) {
    unload();
    win32::release(lastError);
    lastError = nullptr;
    messageLost = false;
    unsigned long code = 0;
    wchar_t* name = win32::utf16(path, code);
    if (name != nullptr) {
        handle = LoadLibraryW(name);
        // Read before the name is released, because freeing it may overwrite the thread's error
        // code.
        if (handle == nullptr) code = GetLastError();
        win32::release(name);
    }
    // Also reached when the name could not be converted; `code` then comes from utf16.
    if (handle == nullptr) {
        char message[512];
        char digits[11];
        const char* const parts[] = {"cannot load the module ", path, ": ",
                                     win32::systemMessage(code, message, sizeof message), " (error ",
                                     decimal(code, digits), ")"};
        lastError = win32::joined(parts, 7);
        messageLost = lastError == nullptr;
        return false;
    }
    moduleIdentify = reinterpret_cast<ModuleIdentifyFunction>(GetProcAddress(handle, kModuleIdentifySymbol));
    newOvraFileAnalyzer =
        reinterpret_cast<NewOvraFileAnalyzerFunction>(GetProcAddress(handle, kNewOvraFileAnalyzerSymbol));
    const char* missing = moduleIdentify == nullptr        ? kModuleIdentifySymbol
                          : newOvraFileAnalyzer == nullptr ? kNewOvraFileAnalyzerSymbol
                                                           : nullptr;
    if (missing != nullptr) {
        const char* const parts[] = {"the module ", path, " lacks the export ", missing};
        lastError = win32::joined(parts, 4);
        messageLost = lastError == nullptr;
        unload();
        return false;
    }
    return true;
}

void ModuleLibrary::unload() {
    if (handle != nullptr) FreeLibrary(handle);
    handle = nullptr;
    moduleIdentify = nullptr;
    newOvraFileAnalyzer = nullptr;
}

}  // namespace ovra
