// The process-wide registries (record types, muxer formats, byte protocols)
// are singly linked lists threaded through a `next` field of each static
// descriptor. This is their one append operation.
#ifndef ZENTAP_API_LINKED_LIST_H
#define ZENTAP_API_LINKED_LIST_H

// Links `item` at the tail of the list that starts at *head and sets its
// `next` to null. Null is ignored. An item already listed stays where it is:
// relinking it at the tail would cut off every item that stands behind it.
template <typename T>
void LinkedList_appendOnce(T** head, T* item) {
    if (item == nullptr) return;
    T** link = head;
    while (*link != nullptr) {
        if (*link == item) return;
        link = &(*link)->next;
    }
    item->next = nullptr;
    *link = item;
}

#endif
