// Reading a station's board record back for the gang's line: one JSON object
// per line, scanned key by key. Only what the gang needs is read (the event,
// the station, the serial); other values are stepped over, nested ones too.
#include "production/production.h"
#include <cstdio>
#include <cstring>
#include <string>

struct Cursor {
    const char* p;
};

static void skip_blanks(Cursor* c) {
    while (*c->p == ' ' || *c->p == '\t' || *c->p == '\r' || *c->p == '\n') ++c->p;
}

// A JSON string at the cursor into `out` (escapes kept as the two bytes after
// the backslash would read, \uXXXX as it stands): false when it is no string.
static bool read_string(Cursor* c, std::string* out) {
    if (*c->p != '"') return false;
    ++c->p;
    out->clear();
    while (*c->p && *c->p != '"') {
        if (*c->p == '\\') {
            ++c->p;
            if (!*c->p) return false;
        }
        out->push_back(*c->p++);
    }
    if (*c->p != '"') return false;
    ++c->p;
    return true;
}

// Any other value: a number or literal as its text, an object or array
// stepped over whole (strings inside it included).
static bool read_other(Cursor* c, std::string* out) {
    out->clear();
    int         depth = 0;
    std::string ignored;
    for (;;) {
        char ch = *c->p;
        if (!ch) return depth == 0 && !out->empty();
        if (ch == '"') {
            if (depth == 0 || !read_string(c, &ignored)) return false;
            continue;
        }
        if (depth == 0 && (ch == ',' || ch == '}' || ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'))
            return !out->empty();
        if (ch == '{' || ch == '[') ++depth;
        if (ch == '}' || ch == ']') --depth;
        out->push_back(ch);
        ++c->p;
    }
}

int gang_board_serial(const char* line, const char* station, char* serial, size_t size) {
    Cursor c{line};
    skip_blanks(&c);
    if (*c.p++ != '{') return 0;
    bool        board = false, ours = false;
    std::string key, value, found;
    for (;;) {
        skip_blanks(&c);
        if (*c.p == '}') break;
        if (!read_string(&c, &key)) return 0;
        skip_blanks(&c);
        if (*c.p++ != ':') return 0;
        skip_blanks(&c);
        bool text = *c.p == '"';
        if (text ? !read_string(&c, &value) : !read_other(&c, &value)) return 0;
        if (key == "event") board = text && value == "board";
        if (key == "station") ours = text && value == station;
        if (key == "serial") found = (!text && value == "null") ? "" : value;
        skip_blanks(&c);
        if (*c.p == ',') {
            ++c.p;
            continue;
        }
        if (*c.p != '}') return 0;
        break;
    }
    if (!board || !ours) return 0;
    std::snprintf(serial, size, "%s", found.c_str());
    return 1;
}
