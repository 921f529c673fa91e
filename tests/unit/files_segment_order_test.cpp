// Ordering a loaded program file: segments sorted by address (highest first,
// as in the list of a file in address order) and joined where they touch or
// overlap, differing overlaps refused, empty segments dropped.
#include "files/files.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Runs joinSegments on the global segment_list. load() replaces the list with the segments of a
// case, the join works on it in place, and listed() copies the nodes back into plain values that
// compare with ==, order included. One test goes through lists that can be joined, the other
// through an overlap whose bytes differ. The list outlives a test, so both tests free it at the
// end.
struct Segment {
    uint32_t             address;
    std::vector<uint8_t> bytes;
    bool                 operator==(const Segment&) const = default;
};
using Segments = std::vector<Segment>;

void PrintTo(const Segment& s, std::ostream* os) {
    *os << "{0x" << std::hex << s.address << ", " << std::dec << s.bytes.size() << " bytes}";
}

// Builds the list as a reader does: every segment in file order, each new node at the head.
void load(const Segments& file) {
    freeSegmentList();
    for (const Segment& s : file) {
        // calloc leaves data null for an empty segment, for which the malloc below is skipped.
        MemSegment* node = static_cast<MemSegment*>(calloc(1, sizeof(MemSegment)));
        node->address    = s.address;
        node->length     = uint32_t(s.bytes.size());
        if (!s.bytes.empty()) {
            node->data = static_cast<uint8_t*>(malloc(s.bytes.size()));
            memcpy(node->data, s.bytes.data(), s.bytes.size());
        }
        // Inserting at the head reverses the file order: the records 0x8020, 0x8010, 0x8000 stand
        // in the list as 0x8000, 0x8010, 0x8020 before the join.
        node->next   = segment_list;
        segment_list = node;
    }
}

Segments listed() {
    Segments out;
    // A node with null data has length 0, so the range copied from it is empty.
    for (MemSegment* s = segment_list; s; s = s->next)
        out.push_back({s->address, std::vector<uint8_t>(s->data, s->data + s->length)});
    return out;
}

std::vector<uint8_t> counting(size_t n, uint8_t first) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = uint8_t(first + i);
    return v;
}

TEST(JoinSegments, FilesInAnyOrderBecomeTheRunsTheyHoldHighestFirst) {
    struct Case {
        const char* what;
        Segments    file, joined;
    };
    // clang-format off
    const Case cases[] = {
        {"descending records", {{0x8020, counting(16, 0x20)}, {0x8010, counting(16, 0x10)}, {0x8000, counting(16, 0)}},
         {{0x8000, counting(48, 0)}}},
        {"gaps stay apart", {{0x9000, {1, 2}}, {0x8000, {3}}, {0x8002, {4}}},
         {{0x9000, {1, 2}}, {0x8002, {4}}, {0x8000, {3}}}},
        {"RAM after flash", {{0x1C00, {5}}, {0x3000, {6}}, {0x8000, {7}}},
         {{0x8000, {7}}, {0x3000, {6}}, {0x1C00, {5}}}},
        {"overlap with the same bytes", {{0x8000, counting(8, 0)}, {0x8004, counting(8, 4)}},
         {{0x8000, counting(12, 0)}}},
        {"one inside another", {{0x8000, counting(8, 0)}, {0x8002, counting(2, 2)}}, {{0x8000, counting(8, 0)}}},
        {"empty segments dropped", {{0x8000, {}}, {0x8004, {9}}, {0x8005, {}}}, {{0x8004, {9}}}},
        {"up to the end of the space", {{0xFFFE, {0xFE, 0xFF}}, {0xFFF0, counting(14, 0xF0)}},
         {{0xFFF0, counting(16, 0xF0)}}},
        {"nothing", {}, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        load(c.file);
        uint32_t at = 0xDEAD;
        EXPECT_EQ(joinSegments(&at), 0) << c.what;
        EXPECT_EQ(listed(), c.joined) << c.what;
    }
    freeSegmentList();
}

TEST(JoinSegments, DifferentBytesForOneAddressAreRefusedAndTheListKept) {
    // The segments share 0x8006 and 0x8007. Both hold 6 at the first, but 7 stands against 0x55 at
    // the second, so 0x8007 is the address reported.
    load({{0x8000, counting(8, 0)}, {0x8006, {6, 0x55, 8}}});
    // Taken after load(), so the comparison below also fails if a refused join has only reordered
    // the nodes.
    Segments before = listed();
    uint32_t at     = 0;
    EXPECT_EQ(joinSegments(&at), 1);
    EXPECT_EQ(at, 0x8007u);
    EXPECT_EQ(listed(), before);
    freeSegmentList();
}

}   // namespace
