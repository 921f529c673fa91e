// Whole files the same way on every system: one at a time, on the temporary
// that each system's output_replace_open makes, which takes the place of the
// target only when complete and on disk (file_put_in_place).
#include "platform/file_steps.h"
#include "platform/output_file.h"
#include <cerrno>
#include <string>

static struct {
    FILE*       stream;
    std::string target, temporary;   // no temporary: writing a character device itself
} replacing;

FILE* output_replace_begin(const char* path, int* status) {
    *status = OUTPUT_FAILED;
    if (replacing.stream) {
        errno = EBUSY;
        return nullptr;
    }
    std::string target, temporary;
    FILE*       f = output_replace_open(path, status, &target, &temporary);
    if (f) replacing = {f, target, temporary};
    return f;
}

int output_replace_end(FILE* stream, bool keep) {
    if (!stream || stream != replacing.stream) {
        errno = EINVAL;
        return -1;
    }
    replacing.stream = nullptr;
    bool direct      = replacing.temporary.empty();
    bool ok          = keep && fflush(stream) == 0 && !ferror(stream);
    // On disk before the rename, so that a crash leaves the old file or the
    // whole new one, never an empty one under the old name.
    if (ok && !direct && file_sync(stream) != 0) ok = false;
    int err = errno;
    if (fclose(stream) != 0) {
        ok  = false;
        err = errno;
    }
    if (direct) {
        errno = err;
        return ok ? 0 : -1;
    }
    return file_put_in_place(ok, err, replacing.temporary.c_str(), replacing.target.c_str(), EBUSY);
}
