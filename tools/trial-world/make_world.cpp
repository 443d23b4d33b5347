// Makes the offline trial's Telegram world: reads the world's source (a scenario of the
// Telegram stand-in with a few notes of its own) and writes the scenario and the media
// files it names into a folder.
//
//   qm-trial-world <world source> <output folder>
//
// The notes, removed from what is written:
// - a profile photo {"file": "x.jpg"} of an account, user, group or channel becomes a
//   picture of the owner's initials;
// - a photo message's media {"draw": "<picture>"} is drawn here ("sunset", "cake" or
//   "tulips") and gets its width and height;
// - a voice message's media {"speak": "<Turkish text>"} is spoken by the reference
//   back-end's voice, encoded as Ogg Opus, and gets its duration.

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ogg_opus.hpp"
#include "speech_text.hpp"
#include "synthesizer.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
namespace bs = qm::backend_service;

struct Failure {
    std::string message;
};

struct Rgb {
    double r, g, b;
};

Rgb hex(unsigned value) {
    return {((value >> 16) & 0xff) / 255.0, ((value >> 8) & 0xff) / 255.0, (value & 0xff) / 255.0};
}

void set_colour(cairo_t* cr, Rgb c, double alpha = 1.0) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

void vertical_gradient(cairo_t* cr, double y0, double y1,
                       std::initializer_list<std::pair<double, Rgb>> stops) {
    cairo_pattern_t* pattern = cairo_pattern_create_linear(0, y0, 0, y1);
    for (const auto& [at, c] : stops) cairo_pattern_add_color_stop_rgb(pattern, at, c.r, c.g, c.b);
    cairo_set_source(cr, pattern);
    cairo_pattern_destroy(pattern);
}

// The Bosphorus at sunset: sky, sun, hills, the bridge and the sun's path on the water.
void draw_sunset(cairo_t* cr, int w, int h) {
    const double horizon = h * 0.62;
    vertical_gradient(cr, 0, horizon,
                      {{0, hex(0x2b2d6e)}, {0.55, hex(0xc8506a)}, {1, hex(0xffb347)}});
    cairo_rectangle(cr, 0, 0, w, horizon);
    cairo_fill(cr);
    set_colour(cr, hex(0xffe08a));
    cairo_arc(cr, w * 0.62, horizon - h * 0.02, h * 0.09, 0, 2 * M_PI);
    cairo_fill(cr);
    vertical_gradient(cr, horizon, h, {{0, hex(0x3b3f7a)}, {1, hex(0x141633)}});
    cairo_rectangle(cr, 0, horizon, w, h - horizon);
    cairo_fill(cr);
    set_colour(cr, hex(0xffc870), 0.55);
    for (int i = 0; i < 9; ++i) {
        const double y = horizon + 8 + i * (h - horizon) / 10.0;
        const double half = w * (0.07 - i * 0.005);
        cairo_rectangle(cr, w * 0.62 - half, y, 2 * half, 3 + i * 0.4);
        cairo_fill(cr);
    }
    set_colour(cr, hex(0x1d1b3a));
    cairo_move_to(cr, 0, horizon);
    cairo_curve_to(cr, w * 0.12, horizon - h * 0.10, w * 0.25, horizon - h * 0.05, w * 0.38,
                   horizon);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_move_to(cr, w * 0.78, horizon);
    cairo_curve_to(cr, w * 0.86, horizon - h * 0.12, w * 0.95, horizon - h * 0.08, w,
                   horizon - h * 0.06);
    cairo_line_to(cr, w, horizon);
    cairo_close_path(cr);
    cairo_fill(cr);
    // The bridge: two towers, the deck and the main cable.
    const double deck = horizon - h * 0.05;
    const double left = w * 0.14, right = w * 0.86, top = deck - h * 0.17;
    cairo_set_line_width(cr, w * 0.012);
    for (double x : {left, right}) {
        cairo_move_to(cr, x, horizon);
        cairo_line_to(cr, x, top);
    }
    cairo_stroke(cr);
    cairo_set_line_width(cr, h * 0.012);
    cairo_move_to(cr, 0, deck);
    cairo_line_to(cr, w, deck);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 2.5);
    cairo_move_to(cr, left, top);
    cairo_curve_to(cr, w * 0.38, deck + h * 0.02, w * 0.62, deck + h * 0.02, right, top);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 1.2);
    for (int i = 1; i < 16; ++i) {
        const double x = left + (right - left) * i / 16.0;
        const double t = (x - left) / (right - left);
        const double y = top + (deck - top) * (1 - std::pow(2 * t - 1, 2)) * 0.92;
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, x, deck);
    }
    cairo_stroke(cr);
}

// A birthday cake with candles on a plate.
void draw_cake(cairo_t* cr, int w, int h) {
    vertical_gradient(cr, 0, h, {{0, hex(0xfdf1e6)}, {1, hex(0xf3d9c4)}});
    cairo_paint(cr);
    const double cx = w / 2.0, base = h * 0.78, rx = w * 0.3, ry = h * 0.07;
    set_colour(cr, hex(0xffffff));
    cairo_save(cr);
    cairo_translate(cr, cx, base + ry * 0.6);
    cairo_scale(cr, rx * 1.35, ry * 1.4);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
    cairo_fill(cr);
    const Rgb layers[] = {hex(0xe88aa8), hex(0xfff4e0), hex(0xe88aa8)};
    const double layer = h * 0.11;
    for (int i = 0; i < 3; ++i) {
        const double bottom = base - i * layer;
        set_colour(cr, layers[i]);
        cairo_rectangle(cr, cx - rx, bottom - layer, 2 * rx, layer);
        cairo_fill(cr);
        cairo_save(cr);
        cairo_translate(cr, cx, bottom);
        cairo_scale(cr, rx, ry);
        cairo_arc(cr, 0, 0, 1, 0, M_PI);
        cairo_restore(cr);
        cairo_fill(cr);
    }
    const double top = base - 3 * layer;
    set_colour(cr, hex(0xfff8f0));
    cairo_save(cr);
    cairo_translate(cr, cx, top);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
    cairo_fill(cr);
    const Rgb sprinkles[] = {hex(0x4aa3df), hex(0xf5c542), hex(0x5cc27a), hex(0xd9534f)};
    for (int i = 0; i < 40; ++i) {
        const double a = i * 2.399963, r = std::sqrt((i + 0.5) / 40.0);
        set_colour(cr, sprinkles[i % 4]);
        cairo_arc(cr, cx + std::cos(a) * r * rx * 0.85, top + std::sin(a) * r * ry * 0.8, 3, 0,
                  2 * M_PI);
        cairo_fill(cr);
    }
    for (int i = 0; i < 5; ++i) {
        const double x = cx - rx * 0.6 + i * rx * 0.3;
        const double y = top - ry * 0.2 + ((i % 2) ? ry * 0.3 : 0);
        set_colour(cr, i % 2 ? hex(0x6fb3e0) : hex(0xf2a0c0));
        cairo_rectangle(cr, x - 5, y - h * 0.11, 10, h * 0.11);
        cairo_fill(cr);
        set_colour(cr, hex(0xffa726));
        cairo_save(cr);
        cairo_translate(cr, x, y - h * 0.13);
        cairo_scale(cr, 6, 11);
        cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
        cairo_restore(cr);
        cairo_fill(cr);
    }
}

// A tulip field in spring under a blue sky.
void draw_tulips(cairo_t* cr, int w, int h) {
    vertical_gradient(cr, 0, h * 0.45, {{0, hex(0x6cb6f0)}, {1, hex(0xd6ecfb)}});
    cairo_rectangle(cr, 0, 0, w, h * 0.45);
    cairo_fill(cr);
    vertical_gradient(cr, h * 0.45, h, {{0, hex(0x7cbf5a)}, {1, hex(0x3f7f2b)}});
    cairo_rectangle(cr, 0, h * 0.45, w, h * 0.55);
    cairo_fill(cr);
    const Rgb petals[] = {hex(0xe53935), hex(0xfdd835), hex(0xec407a), hex(0xff7043)};
    for (int row = 0; row < 6; ++row) {
        const double y = h * 0.5 + row * h * 0.085;
        const double size = 7 + row * 3.5;
        const int count = 22 - row * 2;
        for (int i = 0; i < count; ++i) {
            const double x = (i + 0.5 + (row % 2) * 0.5) * w / count;
            set_colour(cr, hex(0x2e6b1f));
            cairo_set_line_width(cr, 1 + row * 0.5);
            cairo_move_to(cr, x, y);
            cairo_line_to(cr, x, y + size * 2.2);
            cairo_stroke(cr);
            set_colour(cr, petals[(i + row) % 4]);
            // A cup of three pointed petals on its stem.
            cairo_move_to(cr, x - size * 0.8, y - size * 1.3);
            cairo_line_to(cr, x - size * 0.35, y - size * 0.75);
            cairo_line_to(cr, x, y - size * 1.5);
            cairo_line_to(cr, x + size * 0.35, y - size * 0.75);
            cairo_line_to(cr, x + size * 0.8, y - size * 1.3);
            cairo_curve_to(cr, x + size * 0.95, y - size * 0.2, x + size * 0.6, y + size * 0.5, x,
                           y + size * 0.5);
            cairo_curve_to(cr, x - size * 0.6, y + size * 0.5, x - size * 0.95, y - size * 0.2,
                           x - size * 0.8, y - size * 1.3);
            cairo_fill(cr);
        }
    }
}

// Initials on a colour chosen by the owner's key, like a profile picture.
void draw_initials(cairo_t* cr, int size, const std::string& initials, const std::string& key) {
    static const unsigned kColours[] = {0xe57373, 0x64b5f6, 0x81c784, 0xffb74d,
                                        0xba68c8, 0x4db6ac, 0xf06292, 0x7986cb};
    const std::size_t pick = std::hash<std::string>{}(key) % std::size(kColours);
    const Rgb light = hex(kColours[pick]);
    const Rgb dark{light.r * 0.7, light.g * 0.7, light.b * 0.7};
    vertical_gradient(cr, 0, size, {{0, light}, {1, dark}});
    cairo_paint(cr);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans Bold");
    pango_font_description_set_absolute_size(font, size * 0.38 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, initials.c_str(), -1);
    int text_w = 0, text_h = 0;
    pango_layout_get_pixel_size(layout, &text_w, &text_h);
    set_colour(cr, hex(0xffffff));
    cairo_move_to(cr, (size - text_w) / 2.0, (size - text_h) / 2.0);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

// Cairo's RGB24 pixels (0x00RRGGBB words) as the RGB bytes of a JPEG file.
void save_jpeg(cairo_surface_t* surface, const fs::path& file) {
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    std::vector<guchar> rgb(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (int x = 0; x < w; ++x) {
            guchar* out = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            out[0] = static_cast<guchar>(row[x] >> 16);
            out[1] = static_cast<guchar>(row[x] >> 8);
            out[2] = static_cast<guchar>(row[x]);
        }
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, w, h,
                                                 w * 3, nullptr, nullptr);
    GError* error = nullptr;
    const bool saved =
        gdk_pixbuf_save(pixbuf, file.c_str(), "jpeg", &error, "quality", "88", nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        Failure failure{"cannot write " + file.string() +
                        (error ? ": " + std::string(error->message) : "")};
        if (error) g_error_free(error);
        throw failure;
    }
}

void picture(const fs::path& file, int w, int h, const std::function<void(cairo_t*)>& draw) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(surface);
    draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    save_jpeg(surface, file);
    cairo_surface_destroy(surface);
}

// The first letters of the first two words, upper-cased the Turkish way (i → İ).
std::string initials_of(const std::string& name) {
    std::string out;
    std::istringstream words(name);
    std::string word;
    for (int taken = 0; taken < 2 && words >> word;) {
        gunichar first = g_utf8_get_char_validated(word.c_str(), -1);
        if (first == static_cast<gunichar>(-1) || first == static_cast<gunichar>(-2)) continue;
        first = first == 'i' ? 0x130 : g_unichar_toupper(first);
        char buffer[6] = {};
        out.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(first, buffer)));
        ++taken;
    }
    return out;
}

std::string name_of(const ordered_json& owner) {
    if (owner.contains("title")) return owner["title"].get<std::string>();
    std::string name = owner.value("first_name", "");
    if (owner.contains("last_name")) name += " " + owner["last_name"].get<std::string>();
    return name;
}

std::string file_of(const ordered_json& node, const std::string& where) {
    if (!node.contains("file") || !node["file"].is_string()) {
        throw Failure{where + ": no \"file\" to write"};
    }
    return node["file"].get<std::string>();
}

void profile_photos(ordered_json& world, const fs::path& out) {
    for (const char* kind : {"accounts", "users", "groups", "channels"}) {
        if (!world.contains(kind)) continue;
        for (ordered_json& owner : world[kind]) {
            if (!owner.contains("photo")) continue;
            const std::string key = owner.value("key", "");
            const std::string file = file_of(owner["photo"], std::string(kind) + " " + key);
            const std::string initials = initials_of(name_of(owner));
            picture(out / file, 320, 320,
                    [&](cairo_t* cr) { draw_initials(cr, 320, initials, key); });
        }
    }
}

void drawn_photo(ordered_json& media, const fs::path& out) {
    static const std::map<std::string, std::function<void(cairo_t*, int, int)>> kPictures = {
        {"sunset", draw_sunset}, {"cake", draw_cake}, {"tulips", draw_tulips}};
    const std::string name = media["draw"].get<std::string>();
    const auto found = kPictures.find(name);
    if (found == kPictures.end()) throw Failure{"no picture named \"" + name + "\""};
    const int w = name == "cake" ? 720 : 960, h = 720;
    picture(out / file_of(media, "photo " + name), w, h,
            [&](cairo_t* cr) { found->second(cr, w, h); });
    media.erase("draw");
    media["w"] = w;
    media["h"] = h;
}

void spoken_voice(ordered_json& media, const fs::path& out) {
    const std::string text = media["speak"].get<std::string>();
    auto synthesizer = bs::Synthesizer::instance();
    if (!synthesizer) throw Failure{synthesizer.error()};
    auto pcm = (*synthesizer)->speak(text, bs::delivery_for(0.5));
    if (!pcm) throw Failure{"cannot speak \"" + text + "\": " + pcm.error()};
    auto ogg = bs::encode_ogg_opus(pcm->samples, pcm->sample_rate);
    if (!ogg) throw Failure{"cannot encode \"" + text + "\": " + ogg.error()};
    const fs::path file = out / file_of(media, "voice");
    std::ofstream(file, std::ios::binary) << *ogg;
    media.erase("speak");
    media["duration"] =
        static_cast<int>(std::lround(static_cast<double>(pcm->samples.size()) / pcm->sample_rate));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <world source> <output folder>\n", argv[0]);
        return 2;
    }
    // espeak-ng sets up sound output even when it only renders to memory, and its sound
    // library then looks for a sound server, making folders in the user's configuration.
    // This tool plays nothing: name a server that does not exist.
    ::setenv("PULSE_SERVER", "unix:/nonexistent", 1);
    try {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) throw Failure{std::string("cannot read ") + argv[1]};
        ordered_json scenario = ordered_json::parse(in);
        const fs::path out = argv[2];
        fs::create_directories(out);
        ordered_json& world = scenario["world"];
        profile_photos(world, out);
        for (ordered_json& message : world["messages"]) {
            if (!message.contains("media")) continue;
            ordered_json& media = message["media"];
            if (media.contains("draw")) drawn_photo(media, out);
            if (media.contains("speak")) spoken_voice(media, out);
        }
        const fs::path written = out / "world.json";
        std::ofstream(written.string() + ".tmp", std::ios::binary) << scenario.dump(2) << "\n";
        fs::rename(written.string() + ".tmp", written);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "qm-trial-world: %s\n", failure.message.c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qm-trial-world: %s\n", e.what());
        return 1;
    }
    return 0;
}
