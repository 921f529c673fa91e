// A stand-in for the USB adapter on a pseudo-terminal, for the adapter-layer
// tests: answers text commands (echo plus one byte, then reply lines) and
// command batches (big-endian words) the way the adapter's firmware does,
// records every byte the host sent, and can fall silent, hang up or answer
// garbage on request.
#pragma once
#include "adapter/link_log.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// A fresh folder under /tmp, removed with everything in it at the end of its
// scope (by the process that made it, not by a forked child leaving).
struct TempFolder {
    std::string path;
    pid_t       owner = getpid();
    TempFolder() {
        char        templ[] = "/tmp/qv16-adapter-test.XXXXXX";
        const char* made    = mkdtemp(templ);
        path                = made ? made : "";
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path.empty() && getpid() == owner) std::filesystem::remove_all(path, ignored);
    }
};

// Every test program writes its link log into a folder of its own.
inline const std::string& test_tmp_folder() {
    static TempFolder folder;
    static const bool set = setenv("TMP", folder.path.c_str(), 1) == 0;
    (void)set;
    return folder.path;
}
static const std::string& tmp_folder_at_start = test_tmp_folder();

inline std::string read_file(const std::string& path) {
    std::ifstream     in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The whole link log of this test program (it only grows).
inline std::string link_log_text() {
    link_log_flush();
    return read_file(test_tmp_folder() + "/korjtaginterface.log");
}

// The log's lines from `from` on, with their "[%08ld]: " stamps removed.
inline std::vector<std::string> log_lines_since(size_t from) {
    std::string              text = link_log_text().substr(from);
    std::vector<std::string> lines;
    std::stringstream        s(text);
    for (std::string line; std::getline(s, line);) {
        if (line.size() >= 12 && line[0] == '[' && line[9] == ']') line = line.substr(12);
        lines.push_back(line);
    }
    return lines;
}

inline size_t count_lines_starting(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t n = 0;
    for (const auto& l : lines) n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
}

inline bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

inline uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

class FakeAdapter {
public:
    // Reply lines per text command (first word); default {"OK"}. The entry
    // "<silence>" stops the reply there.
    std::map<std::string, std::vector<std::string>>        text_replies;
    uint32_t                                               ir_capture = 0x91;
    uint32_t                                               pins_word  = 0;
    std::function<uint32_t(uint32_t bits, uint32_t value)> dr_reply   = [](uint32_t, uint32_t v) { return ~v; };
    long silent_after = -1;      // stops answering once this many bytes came in
    long hangup_after = -1;      // closes the line once this many bytes came in
    bool garbage      = false;   // batch reply words become 0xDEADBEEF
    bool reading      = true;    // false: reads nothing, so the host's writes back up

    FakeAdapter() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        path_ = ptsname(master_);
        // Holding the slave open keeps the master readable between the host's opens.
        hold_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~FakeAdapter() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (master_ >= 0) close(master_);
        if (hold_ >= 0) close(hold_);
    }
    const char* path() const { return path_.c_str(); }
    void        start() {
               thread_ = std::thread([this] { serve(); });
    }

    std::vector<uint8_t> received() {
        std::lock_guard<std::mutex> hold(lock_);
        return rx_;
    }
    size_t received_count() {
        std::lock_guard<std::mutex> hold(lock_);
        return rx_.size();
    }
    // The received bytes from `from` on, as big-endian words.
    std::vector<uint32_t> received_words(size_t from = 0) {
        std::vector<uint8_t>  b = received();
        std::vector<uint32_t> words;
        for (size_t i = from; i + 4 <= b.size(); i += 4) words.push_back(be32(&b[i]));
        return words;
    }
    std::string received_text(size_t from = 0) {
        std::vector<uint8_t> b = received();
        return std::string(b.begin() + long(from), b.end());
    }

    // What the host sent from `from` on, one entry per text command ("jtag_reset")
    // or batch command ("DR 16 0x2401", "SET 8 1", "WAIT 20000", "FILL"...).
    std::vector<std::string> transcript(size_t from = 0) {
        std::vector<uint8_t>                                         b = received();
        std::vector<std::string>                                     out;
        static const std::map<uint32_t, std::pair<const char*, int>> NAMES = {
            {0x00, {"FILL", 0}}, {0x01, {"IR", 2}},  {0x03, {"DR", 2}},  {0x04, {"PINS", 0}},
            {0x06, {"WAIT", 1}}, {0x07, {"SET", 2}}, {0x08, {"DR64", 3}}};
        size_t i = from;
        while (i < b.size()) {
            if (b[i] != 0x11) {
                size_t cr = i;
                while (cr < b.size() && b[cr] != '\r') ++cr;
                out.emplace_back(b.begin() + long(i), b.begin() + long(cr));
                i = cr + 1;
                continue;
            }
            if (i + 4 > b.size()) break;
            auto        it    = NAMES.find(b[i + 3]);
            std::string entry = it == NAMES.end() ? "?" : it->second.first;
            int         ops   = it == NAMES.end() ? 0 : it->second.second;
            bool        shift = entry == "IR" || entry == "DR" || entry == "DR64";
            i += 4;
            for (int k = 0; k < ops && i + 4 <= b.size(); ++k, i += 4) {
                char text[16];
                // Shift data in hex after the decimal bit count; other operands decimal.
                std::snprintf(text, sizeof text, shift && k > 0 ? " 0x%x" : " %u", be32(&b[i]));
                entry += text;
            }
            out.push_back(entry);
        }
        return out;
    }

private:
    int                  master_ = -1, hold_ = -1;
    std::string          path_;
    std::thread          thread_;
    std::atomic<bool>    stop_{false};
    std::mutex           lock_;
    std::vector<uint8_t> rx_;
    std::vector<uint8_t> pending_;
    bool                 silent_ = false;

    void send(const void* data, size_t n) {
        if (silent_ || master_ < 0) return;
        const uint8_t* p = static_cast<const uint8_t*>(data);
        while (n > 0) {
            ssize_t w = write(master_, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return;
            p += w;
            n -= size_t(w);
        }
    }
    void send_word(uint32_t w) {
        if (garbage) w = 0xDEADBEEF;
        uint8_t b[4] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
        send(b, 4);
    }
    void send_line(const std::string& line) {
        std::string s = line + "\r\n";
        send(s.data(), s.size());
    }

    void serve() {
        while (!stop_) {
            if (!reading || master_ < 0) {
                usleep(1000);
                continue;
            }
            pollfd pfd{master_, POLLIN, 0};
            if (poll(&pfd, 1, 20) <= 0) continue;
            uint8_t buf[65536];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) {
                usleep(1000);
                continue;
            }
            size_t total;
            {
                std::lock_guard<std::mutex> hold(lock_);
                rx_.insert(rx_.end(), buf, buf + n);
                total = rx_.size();
            }
            pending_.insert(pending_.end(), buf, buf + n);
            if (silent_after >= 0 && long(total) >= silent_after) silent_ = true;
            if (hangup_after >= 0 && long(total) >= hangup_after) {
                close(master_);
                close(hold_);
                master_ = hold_ = -1;
                return;
            }
            while (parse_one()) {}
        }
    }

    // Handles one complete command at the front of pending_; false when incomplete.
    bool parse_one() {
        if (pending_.empty()) return false;
        if (pending_[0] == 0x11) return parse_batch_command();
        auto cr = std::find(pending_.begin(), pending_.end(), '\r');
        if (cr == pending_.end()) return false;
        std::string line(pending_.begin(), cr);
        pending_.erase(pending_.begin(), cr + 1);
        std::string echo = line + "\r\n";
        send(echo.data(), echo.size());
        std::string              word  = line.substr(0, line.find(' '));
        auto                     it    = text_replies.find(word);
        std::vector<std::string> reply = it == text_replies.end() ? std::vector<std::string>{"OK"} : it->second;
        for (const auto& l : reply) {
            if (l == "<silence>") break;
            send_line(l);
        }
        return true;
    }

    bool parse_batch_command() {
        if (pending_.size() < 4) return false;
        uint32_t                             code     = pending_[3];
        static const std::map<uint32_t, int> OPERANDS = {{0x00, 0}, {0x01, 2}, {0x03, 2}, {0x04, 0},
                                                         {0x06, 1}, {0x07, 2}, {0x08, 3}};
        auto                                 it       = OPERANDS.find(code);
        int                                  ops      = it == OPERANDS.end() ? 0 : it->second;
        size_t                               need     = 4 * size_t(1 + ops);
        if (pending_.size() < need) return false;
        uint32_t op[3] = {};
        for (int i = 0; i < ops; ++i) op[i] = be32(&pending_[4 + 4 * size_t(i)]);
        pending_.erase(pending_.begin(), pending_.begin() + long(need));
        switch (code) {
        case 0x01: send_word(ir_capture); break;
        case 0x03: send_word(dr_reply(op[0], op[1])); break;
        case 0x04: send_word(pins_word); break;
        case 0x06: send_word(0); break;
        case 0x08:
            send_word(~op[1]);
            send_word(~op[2]);
            break;
        default: break;
        }
        return true;
    }
};
