// The station copies of the scripts beside a gang's script: a counter file
// named relatively is the original's, not a copy of it, so that every station
// takes its numbers from the one file and none is handed out twice. And the
// files a script writes, which an earlier run may have left beside it.
#include "production/production.h"
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

constexpr size_t SCRIPT_LINE_MAX = 255;   // characters of a script line, without its line end

static bool blank(char c) { return c == ' ' || c == '\t'; }

// The counter file's name on a `serial_file` line: its start and length in
// `line`, or false for any other line.
static bool counter_name(const std::string& line, size_t* start, size_t* length) {
    static const std::string word = "serial_file";
    size_t                   p    = 0;
    while (p < line.size() && blank(line[p])) ++p;
    if (p == 0 && !line.empty() && line[0] == '#') return false;   // a comment
    if (line.compare(p, word.size(), word) != 0) return false;
    p += word.size();
    if (p >= line.size() || !blank(line[p])) return false;
    while (p < line.size() && blank(line[p])) ++p;
    size_t end = p;
    if (p < line.size() && line[p] == '"') {
        end = line.find('"', p + 1);
        if (end == std::string::npos) return false;
        ++end;
    } else {
        while (end < line.size() && !blank(line[end]) && line[end] != '\r' && line[end] != '\n') ++end;
    }
    if (end == p) return false;
    *start  = p;
    *length = end - p;
    return true;
}

int gang_shared_counters(std::string* text, const std::string& script_dir, std::vector<std::string>* counters) {
    std::string out;
    int         changed = 0;
    for (size_t at = 0; at < text->size();) {
        size_t      nl   = text->find('\n', at);
        size_t      next = nl == std::string::npos ? text->size() : nl + 1;
        std::string line = text->substr(at, next - at);
        at               = next;
        size_t start, length;
        if (counter_name(line, &start, &length)) {
            std::string name   = line.substr(start, length);
            bool        quoted = name.front() == '"';
            if (quoted) name = name.substr(1, name.size() - 2);
            fs::path given(name);
            if (given.is_relative() && !given.has_root_directory()) {
                std::string path = (fs::path(script_dir) / given).lexically_normal().string();
                counters->push_back(path);
                if (path.find_first_of(" \t") != std::string::npos) path = "\"" + path + "\"";
                line.replace(start, length, path);
                size_t body = line.size();
                while (body > 0 && (line[body - 1] == '\n' || line[body - 1] == '\r')) --body;
                if (body > SCRIPT_LINE_MAX) return -1;
                ++changed;
            }
        }
        out += line;
    }
    if (changed) *text = out;
    return changed;
}

// The words of a script line as the console splits them: blanks between
// words, double quotes around blanks (dropped).
static std::vector<std::string> line_words(const std::string& line) {
    std::vector<std::string> words;
    std::string              word;
    bool                     quoted = false, in_word = false;
    for (char c : line) {
        if (c == '\r' || c == '\n') break;
        if (!quoted && blank(c)) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '"')
            quoted = !quoted;
        else
            word.push_back(c);
    }
    if (in_word) words.push_back(word);
    return words;
}

// The commands that write a file, and the word that names it.
// clang-format off
static const struct { const char* command; size_t word; const char* suffixes[2]; } WRITERS[] = {
    // command        word  files written: the name with each suffix
    {"read_file",     3,    {"",      nullptr}},
    {"pfl_file",      1,    {"",      nullptr}},
    {"log_file",      1,    {"",      nullptr}},
    {"serial_file",   1,    {".lock", ".tmp"}},
};
// clang-format on

void gang_written_files(const std::string& text, std::vector<std::string>* written) {
    for (size_t at = 0; at < text.size();) {
        size_t nl   = text.find('\n', at);
        size_t next = nl == std::string::npos ? text.size() : nl + 1;
        std::vector<std::string> words = line_words(text.substr(at, next - at));
        at                             = next;
        if (words.empty() || words[0][0] == '#') continue;
        for (const auto& row : WRITERS) {
            if (words[0] != row.command || words.size() <= row.word || words[row.word].empty()) continue;
            for (const char* suffix : row.suffixes)
                if (suffix) written->push_back(words[row.word] + suffix);
        }
    }
}
