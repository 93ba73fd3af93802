/*
 * Holds the list head and the initialised flag for the whole process. Descriptors are linked in
 * place, so the list allocates nothing and lookup walks it from the oldest entry.
 */
#include "api/registry.h"

#include "api/linked_list.h"

namespace {

RecordType* g_head = nullptr;
bool g_initialised = false;

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool namesMatch(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (asciiLower(*a) != asciiLower(*b)) return false;
    }
    // Equal only if both names ended together: "asf" against "asfx" leaves NUL against 'x'.
    return *a == *b;
}

}  // namespace

void Registry_append(RecordType* type) {
    // A second registration leaves the list unchanged.
    LinkedList_appendOnce(&g_head, type);
}

RecordType* Registry_find(const char* name) {
    if (name == nullptr) return nullptr;
    for (RecordType* type = g_head; type != nullptr; type = type->next) {
        if (type->name != nullptr && namesMatch(type->name, name)) return type;
    }
    return nullptr;
}

RecordType* Registry_head() { return g_head; }

// Descriptors keep their old next pointers, which appending them again sets to null.
void Registry_resetForTests() {
    g_head = nullptr;
    g_initialised = false;
}

bool Registry_isInitialised() { return g_initialised; }
void Registry_markInitialised() { g_initialised = true; }
