/* Reads the version resource of the zentap.dll that Windows loads for this
 * program, as a host would to tell which library it got, and checks it
 * against the version macros of the header the program was compiled with and
 * the description given on the command line. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zentap.h"

static int g_failures = 0;

/* Prints and counts a failed check instead of stopping, so one run can show several mismatches;
   main turns the count into the exit code. */
#define CHECK(condition)                                                  \
    do {                                                                  \
        if (!(condition)) {                                               \
            printf("%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++g_failures;                                                 \
        }                                                                 \
    } while (0)

/* The result points into info, so it is usable only until info is freed. A missing or empty string
   comes back as "" rather than NULL, which lets callers hand it straight to strcmp and printf. */
static const char* stringValue(void* info, const char* name) {
    char path[128];
    char* value = NULL;
    UINT length = 0;
    snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", name);
    if (!VerQueryValueA(info, path, (void**)&value, &length) || length == 0) return "";
    return value;
}

int main(int argc, char** argv) {
    const char* description = argc > 1 ? argv[1] : "";
    HMODULE dll = LoadLibraryA("zentap.dll");
    char path[MAX_PATH];
    DWORD handle = 0;
    DWORD size;
    void* info;
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT fixedLength = 0;

    CHECK(dll != NULL);
    if (dll == NULL) return 1;
    /* The path comes from the loaded module, so the version is read from the very file the DLL
       search picked. */
    CHECK(GetModuleFileNameA(dll, path, sizeof path) > 0);
    size = GetFileVersionInfoSizeA(path, &handle);
    CHECK(size > 0);
    if (size == 0) return 1;
    info = malloc(size);
    CHECK(GetFileVersionInfoA(path, 0, size, info));

    CHECK(VerQueryValueA(info, "\\", (void**)&fixed, &fixedLength) && fixedLength >= sizeof *fixed);
    if (fixed != NULL) {
        /* Each DWORD packs two 16-bit parts, the first in the high half: version 2.5.1 gives ms
           0x00020005 and ls 0x00010000. The zero low half of ls means that a nonzero fourth part
           in the resource fails the check. */
        const DWORD ms = ((DWORD)ZENTAP_VERSION_MAJOR << 16) | ZENTAP_VERSION_MINOR;
        const DWORD ls = (DWORD)ZENTAP_VERSION_PATCH << 16;
        CHECK(fixed->dwSignature == 0xFEEF04BD);
        CHECK(fixed->dwFileVersionMS == ms && fixed->dwFileVersionLS == ls);
        CHECK(fixed->dwProductVersionMS == ms && fixed->dwProductVersionLS == ls);
        CHECK(fixed->dwFileType == VFT_DLL);
    }
    CHECK(strcmp(stringValue(info, "FileVersion"), ZENTAP_VERSION_STRING) == 0);
    CHECK(strcmp(stringValue(info, "ProductVersion"), ZENTAP_VERSION_STRING) == 0);
    CHECK(strcmp(stringValue(info, "FileDescription"), description) == 0);
    CHECK(strcmp(stringValue(info, "OriginalFilename"), "zentap.dll") == 0);

    /* These strings still point into info, so printing has to come before the free. */
    printf("%s: version %s, \"%s\"\n", path, stringValue(info, "FileVersion"),
           stringValue(info, "FileDescription"));
    free(info);
    FreeLibrary(dll);
    return g_failures == 0 ? 0 : 1;
}
