#pragma once
// A snapshot of what a web view shows, saved as PNG for a person to look at, with its
// pixels kept for checks; and the colours a page's computed style gives.

#include <cairo.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "main_loop.hpp"

namespace qm::shell::test {

struct Pixel {
    int r, g, b;
};

// A snapshot of what the web view shows, saved as PNG; keeps the pixels for checks.
class Screenshot {
  public:
    Screenshot(WebKitWebView* view, const std::filesystem::path& file) {
        struct Outcome {
            bool done = false;
            cairo_surface_t* surface = nullptr;
            std::string error;
            ~Outcome() {
                if (surface) cairo_surface_destroy(surface);
            }
        };
        // The snapshot may come after the wait for it has given up: the call keeps a share.
        auto outcome = std::make_shared<Outcome>();
        webkit_web_view_get_snapshot(
            view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                const std::unique_ptr<std::shared_ptr<Outcome>> share(
                    static_cast<std::shared_ptr<Outcome>*>(data));
                Outcome* out = share->get();
                GError* error = nullptr;
                out->surface =
                    webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (error) {
                    out->error = error->message;
                    g_error_free(error);
                }
                out->done = true;
            },
            new std::shared_ptr<Outcome>(outcome));
        if (!run_until([&] { return outcome->done; })) throw std::runtime_error("no snapshot");
        if (!outcome->surface) throw std::runtime_error("snapshot failed: " + outcome->error);

        // Copied into an image surface of known layout, whatever kind the view gave.
        width_ = static_cast<int>(cairo_image_surface_get_width(outcome->surface));
        height_ = static_cast<int>(cairo_image_surface_get_height(outcome->surface));
        image_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_);
        cairo_t* cr = cairo_create(image_);
        cairo_set_source_surface(cr, outcome->surface, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(image_);

        std::filesystem::create_directories(file.parent_path());
        if (cairo_surface_write_to_png(image_, file.c_str()) != CAIRO_STATUS_SUCCESS) {
            throw std::runtime_error("cannot write " + file.string());
        }
        std::cout << "screenshot: " << file.string() << " (" << width_ << "x" << height_ << ")\n";
    }
    ~Screenshot() { cairo_surface_destroy(image_); }
    Screenshot(const Screenshot&) = delete;
    Screenshot& operator=(const Screenshot&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    Pixel at(int x, int y) const {
        const unsigned char* row =
            cairo_image_surface_get_data(image_) + y * cairo_image_surface_get_stride(image_);
        const auto px = reinterpret_cast<const std::uint32_t*>(row)[x];
        return {static_cast<int>((px >> 16) & 0xff), static_cast<int>((px >> 8) & 0xff),
                static_cast<int>(px & 0xff)};
    }

  private:
    int width_ = 0, height_ = 0;
    cairo_surface_t* image_ = nullptr;
};

// "rgb(r, g, b)" as the page's computed style gives it.
inline std::optional<Pixel> parse_rgb(const std::string& css) {
    Pixel p{};
    if (std::sscanf(css.c_str(), "rgb(%d, %d, %d)", &p.r, &p.g, &p.b) != 3) return std::nullopt;
    return p;
}

inline bool close_to(Pixel a, Pixel b) {
    return std::abs(a.r - b.r) <= 3 && std::abs(a.g - b.g) <= 3 && std::abs(a.b - b.b) <= 3;
}

}  // namespace qm::shell::test
