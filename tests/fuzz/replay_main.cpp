// Replays fuzz inputs without a fuzzing engine: every file named on the command
// line, or found in a folder named there, is handed to the fuzz target once.
// This is how `make check` runs the corpus (with the ordinary compiler).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static bool replay_file(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t              chunk[4096];
    size_t               n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

static int replay(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        fprintf(stderr, "missing %s\n", path.c_str());
        return 1;
    }
    if (!S_ISDIR(st.st_mode)) return replay_file(path) ? 0 : 1;
    DIR* dir = opendir(path.c_str());
    if (!dir) return 1;
    int failed = 0, count = 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        failed += replay(path + "/" + e->d_name);
        count++;
    }
    closedir(dir);
    fprintf(stderr, "replayed %d inputs from %s\n", count, path.c_str());
    return failed;
}

int main(int argc, char** argv) {
    int failed = 0;
    for (int i = 1; i < argc; i++) failed += replay(argv[i]);
    return failed ? 1 : 0;
}
