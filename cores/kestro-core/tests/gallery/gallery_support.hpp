#pragma once

// What the gallery programs share: running a program without a shell, writing rectangles
// as JSON in pixels, and taking one screenshot of the window once it shows what a check
// expects.

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

#include "kestro_core/toolkit/context.hpp"

extern char** environ;

namespace gallery {

// Runs a program with an argument vector (no shell) and waits for it.
inline int run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string json_rect(kestro_core::toolkit::Rect r, float ppp) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "[%.2f, %.2f, %.2f, %.2f]", r.min.x * ppp, r.min.y * ppp,
                  r.max.x * ppp, r.max.y * ppp);
    return buf;
}

// Once the window has been ready for three frames in a row, calls `before` (to write what
// the check reads), takes an ImageMagick screenshot of the window into `path` beside the
// loop, and then closes the window. Call `update` in the first pass of every frame.
class WindowShot {
public:
    WindowShot() = default;
    ~WindowShot() {
        if (shooter_.joinable()) {
            shooter_.join();
        }
    }
    WindowShot(const WindowShot&) = delete;
    WindowShot& operator=(const WindowShot&) = delete;

    void update(kestro_core::toolkit::Context& ctx, bool ready, const std::string& path,
                const std::function<void()>& before) {
        ready_frames_ = ready ? ready_frames_ + 1 : 0;
        if (ready_frames_ < 3) {
            ctx.request_repaint_after(0.05);
        } else if (!shooting_.exchange(true)) {
            before();
            // The window shows the last frame now; the screenshot is taken beside the loop.
            shooter_ = std::thread([this, path, id = ctx.native_window().x11_window.value_or(0)] {
                run_program({"import", "-window", std::to_string(id), path});
                done_ = true;
            });
        }
        if (done_) {
            ctx.send_close();
        } else if (shooting_) {
            ctx.request_repaint_after(0.05);
        }
    }

private:
    int ready_frames_ = 0;
    std::thread shooter_;
    std::atomic<bool> shooting_{false};
    std::atomic<bool> done_{false};
};

} // namespace gallery
