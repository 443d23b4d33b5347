// window-probe: starts a desktop program and watches it from outside, as a person in
// front of the screen would: when its first window appears, when that window first
// shows what it settles on, and how much memory its whole process tree holds a given
// time after the start. Works for any X11 program (ours and others alike), so that
// start-up and memory can be compared side by side.
//
//   window-probe [--pss-at S] [--click X,Y@S] [--scroll X,Y,N] [--shot FILE]
//                [--first-shot FILE] [--tolerance F] [--timeline] [--frames DIR]
//                -- PROGRAM [ARG]...
//
// --shot saves the picture at the PSS time, --first-shot the first-paint picture,
// --frames every distinct picture into DIR (named by its time); --timeline prints the
// start on the monotonic clock and every distinct picture's time and difference from
// the settled one.
//
// Prints one JSON line (S: seconds after the start):
//   {"mapped": S, "first_paint": S, "pss_kib": N, "own_kib": N,
//    "processes": [{"pid", "name", "pss_kib", "uss_kib"}], "frames": N, "clicked": S,
//    "click_change": F,
//    "scroll": {"steps", "changes", "first_change", "moving", "longest_still"}}
//
// How the figures are taken:
// - mapped: the first moment a viewable top-level window of at least 200 x 200 pixels
//   belongs to the program's process tree (its _NET_WM_PID), polled every few ms.
// - first_paint: from the mapping on, the window's pixels are read every few ms and
//   every distinct picture is kept with its time. The picture the window shows at the
//   end of the watch (just before the click, else at the PSS time) is the
//   settled screen; the first paint is the time of the earliest picture from which on
//   every picture differs from the settled one in at most a fraction F of its pixels
//   (default 0.01: a blinking caret or a focus ring may come and go, a blank window,
//   a loading spinner or half a screen may not).
// - pss_kib: the sum of Pss in /proc/<pid>/smaps_rollup over the program and all of
//   its descendants at the PSS time.
// - processes: each process of the tree with its PSS and its USS (the pages it alone
//   maps), at the same time.
// - own_kib: at the same time, the physical pages that the tree maps, each counted once
//   (see own_kib below): the tree's PSS as it would be with no other program sharing
//   its libraries, and never less than pss_kib.
// - clicked: with --click X,Y@S, the time of the left click at X,Y (window pixels): at S or
//   later, as soon as the window shows something (not one colour all over) and its
//   picture has not changed for half a second (the screen has settled: no spinner
//   turns, nothing is still coming in).
// - click_change: the fraction of pixels that differ between the settled screen and the
//   final one, after the click (0 when nothing happened on the screen).
// - scroll: with --scroll X,Y,N, after everything above: once the picture holds still,
//   N notches of the mouse wheel (up) at X,Y, one every 16 ms; how often the picture
//   changed, when it first did, for how long it moved, and the longest pause between
//   two changes (see scroll_figures).
// The program is ended (its whole tree) after the measurement.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void sleep_seconds(double s) {
    if (s <= 0) return;
    timespec ts{static_cast<time_t>(s), static_cast<long>((s - static_cast<time_t>(s)) * 1e9)};
    nanosleep(&ts, nullptr);
}

struct Click {
    int x = 0, y = 0;
    double at = 0;
};

struct Options {
    double pss_at = 10.0;
    double tolerance = 0.01;
    std::optional<Click> click;
    struct Scroll {
        int x = 0, y = 0, steps = 0;
    };
    std::optional<Scroll> scroll;
    std::string shot, first_shot, frames_dir;
    bool timeline = false;
    std::vector<char*> command;
};

// ---- the process tree ------------------------------------------------------------

std::map<pid_t, pid_t> parents() {
    std::map<pid_t, pid_t> out;
    DIR* proc = opendir("/proc");
    if (!proc) return out;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 1));
        char state = 0;
        long ppid = 0;
        if (rest >> state >> ppid) out[static_cast<pid_t>(pid)] = static_cast<pid_t>(ppid);
    }
    closedir(proc);
    return out;
}

std::vector<pid_t> process_tree(pid_t root) {
    const auto parent_of = parents();
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& [pid, ppid] : parent_of) {
            if (ppid == tree[i]) tree.push_back(pid);
        }
    }
    return tree;
}

std::string read_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

struct Memory {
    long pss_kib = 0;
    long uss_kib = 0;  // pages of this process alone (Private_Clean + Private_Dirty)
};

Memory memory_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    Memory m;
    while (std::getline(in, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon);
        const long kib = std::strtol(line.c_str() + colon + 1, nullptr, 10);
        if (key == "Pss") m.pss_kib = kib;
        if (key == "Private_Clean" || key == "Private_Dirty") m.uss_kib += kib;
    }
    return m;
}

// The tree's own memory: every physical page that some process of the tree maps,
// counted once however many of them map it. This is what the tree's PSS would be if no
// process outside the tree shared a page with it; unlike PSS it does not shrink while
// other programs happen to use the same libraries. Needs root (page frame numbers).
long own_kib(const std::vector<pid_t>& tree) {
    std::set<std::uint64_t> frames;
    std::vector<std::uint64_t> entries;
    for (pid_t pid : tree) {
        const std::string base = "/proc/" + std::to_string(pid);
        std::ifstream smaps(base + "/smaps");
        FILE* pagemap = std::fopen((base + "/pagemap").c_str(), "rb");
        if (!pagemap) continue;
        std::string line;
        std::uint64_t from = 0, to = 0;
        while (std::getline(smaps, line)) {
            unsigned long long a = 0, b = 0;
            if (std::sscanf(line.c_str(), "%llx-%llx ", &a, &b) == 2) {
                from = a;
                to = b;
                continue;
            }
            // Only ranges that hold pages at all are read.
            if (line.rfind("Rss:", 0) != 0 || std::strtol(line.c_str() + 4, nullptr, 10) == 0) {
                continue;
            }
            constexpr std::uint64_t kPage = 4096, kChunk = 1 << 16;
            for (std::uint64_t page = from / kPage; page < to / kPage; page += kChunk) {
                const std::uint64_t n = std::min(kChunk, to / kPage - page);
                entries.resize(n);
                if (fseeko(pagemap, static_cast<off_t>(page * 8), SEEK_SET) != 0) break;
                const std::size_t got = std::fread(entries.data(), 8, n, pagemap);
                for (std::size_t i = 0; i < got; ++i) {
                    const std::uint64_t pfn = entries[i] & ((1ULL << 55) - 1);
                    if ((entries[i] >> 63) && pfn) frames.insert(pfn);
                }
            }
        }
        std::fclose(pagemap);
    }
    return static_cast<long>(frames.size() * 4);
}

// ---- the screen ------------------------------------------------------------------

int ignore_x_errors(Display*, XErrorEvent*) {
    return 0;
}

std::optional<pid_t> window_pid(Display* dpy, Window w) {
    static const Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) != Success ||
        !data) {
        return std::nullopt;
    }
    std::optional<pid_t> pid;
    if (format == 32 && count == 1) pid = static_cast<pid_t>(*reinterpret_cast<long*>(data));
    XFree(data);
    return pid;
}

// The largest viewable top-level window of the tree, if any.
std::optional<Window> find_window(Display* dpy, const std::set<pid_t>& tree) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_return, &parent, &children, &n)) {
        return std::nullopt;
    }
    std::optional<Window> best;
    long best_area = 0;
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(dpy, children[i], &attrs)) continue;
        if (attrs.map_state != IsViewable || attrs.width < 200 || attrs.height < 200) continue;
        const auto pid = window_pid(dpy, children[i]);
        if (!pid || !tree.count(*pid)) continue;
        const long area = static_cast<long>(attrs.width) * attrs.height;
        if (area > best_area) {
            best = children[i];
            best_area = area;
        }
    }
    if (children) XFree(children);
    return best;
}

struct Frame {
    double t = 0;
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB
};

std::optional<Frame> grab(Display* dpy, Window w, double t) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy, w, &attrs) || attrs.map_state != IsViewable) {
        return std::nullopt;
    }
    XImage* image = XGetImage(dpy, w, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    Frame frame{t, attrs.width, attrs.height, {}};
    frame.pixels.resize(static_cast<std::size_t>(attrs.width) * attrs.height);
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                        image->red_mask == 0xff0000 && image->blue_mask == 0xff;
    for (int y = 0; y < attrs.height; ++y) {
        std::uint32_t* out = frame.pixels.data() + static_cast<std::size_t>(y) * attrs.width;
        if (direct) {
            std::memcpy(out, image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line,
                        static_cast<std::size_t>(attrs.width) * 4);
            for (int x = 0; x < attrs.width; ++x) out[x] &= 0xffffff;
        } else {
            for (int x = 0; x < attrs.width; ++x) {
                out[x] = static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffff;
            }
        }
    }
    XDestroyImage(image);
    return frame;
}

// A window that shows nothing yet: one colour all over.
bool blank(const Frame& frame) {
    return std::all_of(frame.pixels.begin(), frame.pixels.end(),
                       [&](std::uint32_t p) { return p == frame.pixels.front(); });
}

// The fraction of pixels in which two pictures differ (1 when their sizes differ).
double difference(const Frame& a, const Frame& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 1.0;
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) differ += a.pixels[i] != b.pixels[i];
    return static_cast<double>(differ) / static_cast<double>(a.pixels.size());
}

bool save_png(const Frame& frame, const std::string& path) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, frame.width, frame.height);
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < frame.height; ++y) {
        std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride,
                    frame.pixels.data() + static_cast<std::size_t>(y) * frame.width,
                    static_cast<std::size_t>(frame.width) * 4);
    }
    cairo_surface_mark_dirty(surface);
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

void click(Display* dpy, Window w, const Click& c) {
    int root_x = 0, root_y = 0;
    Window child = 0;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), c.x, c.y, &root_x, &root_y, &child);
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), root_x, root_y, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XFlush(dpy);
}

// Waits (until the deadline) for the picture to hold still for half a second, then turns
// the mouse wheel up `steps` times, one notch every 16 ms, at x,y, and watches the picture:
// how many times it changed while it moved, and the longest time it stood still between
// the first and the last change. A smooth scroll changes about every frame.
std::string scroll_figures(Display* dpy, Window w, int x, int y, int steps, double deadline) {
    std::optional<Frame> previous;
    double still_since = now_seconds();
    while (now_seconds() < deadline) {
        auto frame = grab(dpy, w, now_seconds());
        if (!frame) return "null";
        if (!previous || frame->pixels != previous->pixels) {
            still_since = frame->t;
            previous = std::move(frame);
        } else if (frame->t - still_since >= 0.5) {
            break;
        }
        sleep_seconds(0.004);
    }
    if (!previous) return "null";
    int root_x = 0, root_y = 0;
    Window child = 0;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), x, y, &root_x, &root_y, &child);
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), root_x, root_y, CurrentTime);
    const double begin = now_seconds();
    std::vector<double> changes;
    int sent = 0;
    while (true) {
        const double t = now_seconds();
        if (sent < steps && t >= begin + sent * 0.016) {
            XTestFakeButtonEvent(dpy, 4, True, CurrentTime);
            XTestFakeButtonEvent(dpy, 4, False, CurrentTime);
            XFlush(dpy);
            ++sent;
        }
        const double quiet_from = changes.empty() ? begin : changes.back();
        if (sent == steps && t - std::max(quiet_from, begin + steps * 0.016) > 0.3) break;
        if (auto frame = grab(dpy, w, t)) {
            if (frame->pixels != previous->pixels) {
                changes.push_back(t);
                previous = std::move(frame);
            }
        }
        sleep_seconds(0.002);
    }
    double longest = 0;
    for (std::size_t i = 1; i < changes.size(); ++i) {
        longest = std::max(longest, changes[i] - changes[i - 1]);
    }
    char buf[160];
    std::snprintf(
        buf, sizeof buf,
        "{\"steps\":%d,\"changes\":%zu,\"first_change\":%s,\"moving\":%s,"
        "\"longest_still\":%.3f}",
        steps, changes.size(),
        changes.empty() ? "null" : std::to_string(changes.front() - begin).c_str(),
        changes.empty() ? "null" : std::to_string(changes.back() - changes.front()).c_str(),
        longest);
    return buf;
}

// ---- the run ---------------------------------------------------------------------

bool parse_options(int argc, char** argv, Options& options) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--timeline") {
            options.timeline = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        if (arg == "--pss-at") {
            options.pss_at = std::stod(value);
        } else if (arg == "--tolerance") {
            options.tolerance = std::stod(value);
        } else if (arg == "--shot") {
            options.shot = value;
        } else if (arg == "--first-shot") {
            options.first_shot = value;
        } else if (arg == "--frames") {
            options.frames_dir = value;
        } else if (arg == "--scroll") {
            Options::Scroll sc;
            if (std::sscanf(value.c_str(), "%d,%d,%d", &sc.x, &sc.y, &sc.steps) != 3) return false;
            options.scroll = sc;
        } else if (arg == "--click") {
            Click c;
            if (std::sscanf(value.c_str(), "%d,%d@%lf", &c.x, &c.y, &c.at) != 3) return false;
            options.click = c;
        } else {
            return false;
        }
    }
    for (; i < argc; ++i) options.command.push_back(argv[i]);
    options.command.push_back(nullptr);
    return options.command.size() > 1;
}

void end_tree(pid_t root) {
    const auto tree = process_tree(root);
    for (pid_t pid : tree) kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(root, nullptr, WNOHANG) == root) break;
        sleep_seconds(0.01);
    }
    for (pid_t pid : tree) kill(pid, SIGKILL);
    waitpid(root, nullptr, WNOHANG);
}

std::string json_text(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
    return out + "\"";
}

std::string json_seconds(std::optional<double> s) {
    if (!s) return "null";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", *s);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::fprintf(
            stderr,
            "usage: window-probe [--pss-at S] [--click X,Y@S] [--scroll X,Y,N] [--shot FILE] "
            "[--first-shot FILE] [--tolerance F] [--timeline] [--frames DIR] -- PROGRAM "
            "[ARG]...\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "window-probe: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignore_x_errors);

    const double start = now_seconds();
    if (options.timeline) std::fprintf(stderr, "start at %.3f s of the monotonic clock\n", start);
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        execvp(options.command[0], options.command.data());
        std::perror("window-probe: exec");
        _exit(127);
    }
    if (child < 0) {
        std::perror("window-probe: fork");
        return 1;
    }

    constexpr double kPoll = 0.004;
    constexpr double kStill = 0.5;  // how long the picture holds before the click
    constexpr std::size_t kMaxFrames = 250;
    std::optional<double> mapped, clicked;
    std::optional<Window> window;
    std::vector<Frame> frames;  // every distinct picture until the watch ends
    bool watching = true;
    double last_tree_scan = -1;
    std::set<pid_t> tree;
    for (;;) {
        const double t = now_seconds() - start;
        if (t >= options.pss_at) break;
        if (waitpid(child, nullptr, WNOHANG) == child) {
            std::fprintf(stderr, "window-probe: the program ended early\n");
            return 1;
        }
        if (!window) {
            if (t - last_tree_scan > 0.05) {
                const auto pids = process_tree(child);
                tree = std::set<pid_t>(pids.begin(), pids.end());
                last_tree_scan = t;
            }
            window = find_window(dpy, tree);
            if (window) mapped = t;
        }
        if (window && watching) {
            if (auto frame = grab(dpy, *window, t)) {
                if (frames.empty() || frames.back().pixels != frame->pixels) {
                    // Past the limit the latest picture takes the last place.
                    if (frames.size() == kMaxFrames) frames.pop_back();
                    frames.push_back(std::move(*frame));
                }
            }
            if (options.click && t >= options.click->at && !frames.empty() &&
                t - frames.back().t >= kStill && !blank(frames.back())) {
                click(dpy, *window, *options.click);
                clicked = t;
                watching = false;
            }
        }
        sleep_seconds(watching ? kPoll : std::min(0.02, options.pss_at - t));
    }

    // Memory first, while nothing else touches the program.
    const auto pids = process_tree(child);
    const long own = own_kib(pids);
    long total = 0;
    std::string processes;
    for (pid_t pid : pids) {
        const std::string name = read_line("/proc/" + std::to_string(pid) + "/comm");
        if (name.empty()) continue;  // ended meanwhile
        const Memory m = memory_of(pid);
        total += m.pss_kib;
        if (!processes.empty()) processes += ",";
        processes += "{\"pid\":" + std::to_string(pid) + ",\"name\":" + json_text(name) +
                     ",\"pss_kib\":" + std::to_string(m.pss_kib) +
                     ",\"uss_kib\":" + std::to_string(m.uss_kib) + "}";
    }

    std::optional<double> first_paint;
    double click_change = 0;
    if (!frames.empty()) {
        const Frame& settled = frames.back();
        std::size_t first = frames.size() - 1;
        while (first > 0 && difference(frames[first - 1], settled) <= options.tolerance) --first;
        for (const Frame& frame : frames) {
            if (options.timeline) {
                std::fprintf(stderr, "frame %.3f s: %.4f of the pixels differ from the last\n",
                             frame.t, difference(frame, settled));
            }
            if (!options.frames_dir.empty()) {
                char name[32];
                std::snprintf(name, sizeof name, "/%06.3f.png", frame.t);
                save_png(frame, options.frames_dir + name);
            }
        }
        first_paint = frames[first].t;
        if (!options.first_shot.empty()) save_png(frames[first], options.first_shot);
        std::optional<Frame> last;
        if (window) last = grab(dpy, *window, now_seconds() - start);
        if (last) {
            click_change = difference(*last, settled);
            if (!options.shot.empty()) save_png(*last, options.shot);
        }
    }
    // The wheel last, after every figure above has been taken.
    std::string scrolled = "null";
    if (options.scroll && window) {
        scrolled = scroll_figures(dpy, *window, options.scroll->x, options.scroll->y,
                                  options.scroll->steps, now_seconds() + 10);
    }
    end_tree(child);
    XCloseDisplay(dpy);

    std::printf(
        "{\"mapped\":%s,\"first_paint\":%s,\"pss_kib\":%ld,\"own_kib\":%ld,\"processes\":[%s],"
        "\"frames\":%zu,\"clicked\":%s,\"click_change\":%.4f,\"scroll\":%s}\n",
        json_seconds(mapped).c_str(), json_seconds(first_paint).c_str(), total, own,
        processes.c_str(), frames.size(), json_seconds(clicked).c_str(), click_change,
        scrolled.c_str());
    return 0;
}
