// Small helpers the benchmark programs share: where the build folder is, and
// the "key value" figures that qv16sim writes with --stats.
#pragma once
#include <climits>
#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>

// The build folder: the benchmark program lives in <build>/bench/.
inline std::string bench_build_dir() {
    char    self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ".";
    self[n] = '\0';
    std::string path(self);
    path = path.substr(0, path.rfind('/'));   // bench/
    return path.substr(0, path.rfind('/'));
}

// The figures of a qv16sim --stats file; empty when it cannot be read.
inline std::map<std::string, double> bench_read_stats(const std::string& path) {
    std::map<std::string, double> stats;
    FILE*                         f = fopen(path.c_str(), "r");
    if (!f) return stats;
    char   key[128];
    double value;
    while (fscanf(f, "%127s %lf", key, &value) == 2) stats[key] = value;
    fclose(f);
    return stats;
}
