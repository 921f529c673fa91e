// Files that several runs on one PC share at the same time: a file of lines
// that each run appends whole lines to, and a small file that is read and
// replaced under an exclusive lock (the serial number counter). Also the
// host's name, which tells the runs of several PCs apart in a shared file.
#pragma once
#include <cstddef>

// ---- appending whole lines ------------------------------------------------------

struct AppendFile;   // an open file that is only ever appended to

// Opens `path` for appending, creating it when missing; never truncates it.
// Null when it does not open (errno says why), also at once for a FIFO that
// no one reads. Not inherited by child processes.
AppendFile* append_file_open(const char* path);
// Appends the `size` bytes at the file's end as one piece: under an exclusive
// lock on the whole file, so that the pieces of several processes never mix.
// The lock is waited for as file_lock_take waits (`wait_ms`, a request ends
// the wait: ETIMEDOUT, EINTR), and nothing is written then. When not all of
// it can be written (a full disk) the file is cut back to its length before,
// so no half piece is left. 0, or -1 (errno says why).
int  append_file_write(AppendFile* file, const char* data, size_t size, int wait_ms);
void append_file_close(AppendFile* file);

// ---- exclusive lock and replacement ----------------------------------------------

struct FileLock;   // an exclusive lock held on a lock file

// How long a lock is waited for: LOCK_WAIT_ENDLESS waits until it frees (or a
// request ends the wait); LOCK_NOTICE_MS is how long a wait goes on before the
// user is told what it waits for.
constexpr int LOCK_WAIT_ENDLESS = -1;
constexpr int LOCK_NOTICE_MS    = 1000;

// Takes an exclusive lock on the file at `path` (created when missing, never
// removed), waiting up to `wait_ms` (or LOCK_WAIT_ENDLESS) while another
// process holds it. A request to stop (Ctrl-C, SIGTERM, SIGHUP of
// platform/interrupt.h) ends the wait at once; the request stays pending for
// the caller. The lock ends with file_lock_release or with the process,
// however it ends. Null when the lock file cannot be created or locked (errno
// says why: ETIMEDOUT when `wait_ms` passed, EINTR when a request came).
FileLock* file_lock_take(const char* path, int wait_ms);
void      file_lock_release(FileLock* lock);

// The file that `path` leads to, symbolic links followed, into `target`
// (`size` bytes): a file replaced by renaming keeps its lock and its temporary
// beside that file, so that every path that leads to it shares them. 0; -1
// with errno (ENAMETOOLONG when it does not fit; ENOENT and the like when there
// is no such file).
int file_resolve(const char* path, char* target, size_t size);
// Whether the file at `path` may be replaced by file_replace so that every
// name of it sees the new contents: 0; -1 with errno EMLINK when it has more
// than one hard link (a rename gives only this name the new file), EACCES when
// this user may not write it, or why it cannot be looked at.
int file_replaceable(const char* path);

// Replaces the file at `path` by the `size` bytes at once: writes them to
// `temp_path` (created or emptied), has them reach the disk, and renames it
// over `path`, keeping the old file's permissions where the system has them.
// At every moment `path` holds either its old or its new contents, whole. 0,
// or -1 (errno says why; `path` is then unchanged).
int file_replace(const char* path, const char* temp_path, const char* data, size_t size);

// ---- the host and the run ----------------------------------------------------------

// This computer's name ("" when it has none); a static buffer.
const char* host_name();
// A new identity for a run: 128 bits from the system's random source, as 32
// lower-case hex digits and a terminator. Two runs, on one PC or on many,
// never share one in practice; should the random source fail, the time, the
// process and the host are mixed in instead.
void run_identity(char hex[33]);
