// Orders a loaded program file for the target: the segment list sorted by
// address, with segments that touch joined into one. A file written out of
// order or record by record then programs and verifies as the few runs of
// bytes it really holds, each in one pass, whatever order the file gave.
// The list runs from the highest address down, the order a file written in
// address order always had: flash is written before RAM, so that the funclets
// that program flash (loaded at the start of RAM) never overwrite RAM bytes
// the file gives.
#include "files/files.h"
#include <cstdlib>
#include <cstring>

// A segment of the list and its place in the file, for a sort that keeps the
// file's order among segments at the same address.
struct Placed {
    const MemSegment* segment;
    uint32_t          place;
};

static int byAddress(const void* a, const void* b) {
    const Placed* x = static_cast<const Placed*>(a);
    const Placed* y = static_cast<const Placed*>(b);
    if (x->segment->address != y->segment->address) return x->segment->address < y->segment->address ? -1 : 1;
    return x->place < y->place ? -1 : x->place > y->place;
}

// The segments with bytes, by address; null when there are none or memory runs out.
static Placed* sortedSegments(uint32_t* count, int* failed) {
    uint32_t n = 0;
    for (const MemSegment* s = segment_list; s; s = s->next) n += s->length > 0;
    *count  = n;
    *failed = 0;
    if (n == 0) return nullptr;
    Placed* sorted = static_cast<Placed*>(malloc(n * sizeof(Placed)));
    if (!sorted) {
        *failed = 1;
        return nullptr;
    }
    uint32_t k = 0;
    for (const MemSegment* s = segment_list; s; s = s->next)
        if (s->length > 0) sorted[k] = Placed{s, n - 1 - k}, ++k;   // the list runs from the file's end
    qsort(sorted, n, sizeof(Placed), byAddress);
    return sorted;
}

// A run being joined: its bytes collect in `buffer` (SEGMENT_BUFFER_SIZE bytes).
struct Run {
    uint32_t address, length;
};

// Adds `s` to the run when it touches or overlaps it. Overlapping bytes must
// agree: 1 and the first address that does not in *at; else 0.
static int addToRun(Run* run, uint8_t* buffer, const MemSegment* s, uint32_t* at) {
    uint32_t offset = s->address - run->address;
    uint32_t shared = run->length > offset ? run->length - offset : 0;
    if (shared > s->length) shared = s->length;
    for (uint32_t i = 0; i < shared; ++i)
        if (buffer[offset + i] != s->data[i]) {
            *at = s->address + i;
            return 1;
        }
    memcpy(buffer + offset + shared, s->data + shared, s->length - shared);
    if (offset + s->length > run->length) run->length = offset + s->length;
    return 0;
}

// Puts a node holding a copy of the run at the head of *list. 0, or -1 out of memory.
static int prependRun(MemSegment** list, const Run& run, const uint8_t* buffer) {
    MemSegment* node = static_cast<MemSegment*>(calloc(1, sizeof(MemSegment)));
    uint8_t*    data = static_cast<uint8_t*>(malloc(run.length));
    if (!node || !data) {
        free(node);
        free(data);
        return -1;
    }
    memcpy(data, buffer, run.length);
    *node = MemSegment{*list, data, run.address, run.length};
    *list = node;
    return 0;
}

static void freeNodes(MemSegment* list) {
    while (list) {
        MemSegment* next = list->next;
        free(list->data);
        free(list);
        list = next;
    }
}

// Walks the sorted segments into runs, building the new list, the last run at
// its head; 0, 1 overlap, -1 memory.
static int joinSorted(const Placed* sorted, uint32_t n, uint8_t* buffer, MemSegment** joined, uint32_t* at) {
    Run run = {0, 0};
    for (uint32_t k = 0; k < n; ++k) {
        const MemSegment* s = sorted[k].segment;
        if (k > 0 && s->address > run.address + run.length) {
            if (prependRun(joined, run, buffer) != 0) return -1;
            run.length = 0;
        }
        if (run.length == 0) run.address = s->address;
        if (int r = addToRun(&run, buffer, s, at)) return r;
    }
    return n > 0 ? prependRun(joined, run, buffer) : 0;
}

int joinSegments(uint32_t* overlapAt) {
    uint32_t    n      = 0;
    int         failed = 0;
    Placed*     sorted = sortedSegments(&n, &failed);
    uint8_t*    buffer = static_cast<uint8_t*>(malloc(SEGMENT_BUFFER_SIZE));
    MemSegment* joined = nullptr;
    int         r      = failed || !buffer ? -1 : joinSorted(sorted, n, buffer, &joined, overlapAt);
    free(buffer);
    free(sorted);
    if (r != 0) {
        freeNodes(joined);
        return r;
    }
    freeSegmentList();
    segment_list = joined;
    return 0;
}
